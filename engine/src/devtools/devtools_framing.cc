#include "src/devtools/devtools_framing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "src/base/engine_log.h"

namespace dzengine {

MessageFramer::MessageFramer(size_t initial_capacity, size_t max_message_bytes)
    : initial_capacity_(initial_capacity ? initial_capacity : 4096),
      max_message_bytes_(std::max<size_t>(max_message_bytes, 1)),
      buffer_(initial_capacity_) {
  // Kept so that dropping a message for want of memory needs none.
  discarded_prefix_.reserve(kDroppedPrefixBytes);
  discarded_tail_.reserve(2 * kDroppedTailBytes);
}

char* MessageFramer::WritePointer(size_t min_bytes) {
  min_bytes = std::max<size_t>(min_bytes, 1);
  if (buffer_.size() - end_ >= min_bytes)
    return buffer_.data() + end_;
  if (start_ > 0) {
    // Move the partial message to the front (it is usually short next to the buffer).
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    scanned_ -= start_;
    end_ -= start_;
    start_ = 0;
    if (buffer_.size() - end_ >= min_bytes)
      return buffer_.data() + end_;
  }
  // The partial message is shorter than the limit (Commit sees to it), so one read past the
  // limit is the most the buffer ever needs.
  const size_t wanted = end_ + min_bytes;
  const size_t most = std::max(wanted, max_message_bytes_ + min_bytes);
  size_t capacity = std::max<size_t>(buffer_.size(), 1);
  while (capacity < wanted)
    capacity = capacity > most / 2 ? most : capacity * 2;
  try {
    buffer_.resize(capacity);
  } catch (const std::bad_alloc&) {
    StartDiscarding("no memory for it");
  }
  return buffer_.data() + end_;
}

void MessageFramer::StartDiscarding(const char* reason) {
  if (!discarding_) {
    discarding_ = true;
    discarded_ = 0;
    discard_reason_ = reason;
    discarded_prefix_.assign(buffer_.data() + start_, std::min(kDroppedPrefixBytes, end_ - start_));
    discarded_tail_.clear();
  }
  KeepTail(buffer_.data() + start_, end_ - start_);
  discarded_ += end_ - start_;
  start_ = scanned_ = end_ = 0;
}

void MessageFramer::KeepTail(const char* data, size_t size) {
  if (size >= kDroppedTailBytes) {
    discarded_tail_.assign(data + size - kDroppedTailBytes, kDroppedTailBytes);
    return;
  }
  // Within the room reserved at the start: no allocation.
  if (discarded_tail_.size() + size > 2 * kDroppedTailBytes)
    discarded_tail_.erase(0, discarded_tail_.size() + size - kDroppedTailBytes);
  discarded_tail_.append(data, size);
}

void MessageFramer::Commit(size_t bytes,
                           const MessageCallback& on_message,
                           const DropCallback& on_dropped) {
  end_ += bytes;
  while (scanned_ < end_) {
    const char* base = buffer_.data();
    const void* nul = std::memchr(base + scanned_, '\0', end_ - scanned_);
    if (!nul) {
      scanned_ = end_;
      break;
    }
    const size_t nul_at = static_cast<size_t>(static_cast<const char*>(nul) - base);
    if (discarding_) {
      const size_t size = discarded_ + (nul_at - start_);
      KeepTail(base + start_, nul_at - start_);
      if (discarded_tail_.size() > kDroppedTailBytes)
        discarded_tail_.erase(0, discarded_tail_.size() - kDroppedTailBytes);
      LogDebug(fmt::format("devtools: dropped a message of {} bytes ({})", size, discard_reason_));
      discarding_ = false;
      discarded_ = 0;
      if (on_dropped)
        on_dropped(discarded_prefix_, discarded_tail_, size, discard_reason_);
      discarded_prefix_.clear();
      discarded_tail_.clear();
    } else if (nul_at > start_) {
      on_message(base + start_, nul_at - start_);
    }
    start_ = nul_at + 1;
    scanned_ = start_;
  }
  if (discarding_ && start_ < end_) {
    // The middle of a dropped message: only its last bytes are kept.
    KeepTail(buffer_.data() + start_, end_ - start_);
    discarded_ += end_ - start_;
    start_ = scanned_ = end_ = 0;
  }
  if (start_ == end_) {
    start_ = scanned_ = end_ = 0;
    if (buffer_.size() > kShrinkAboveBytes) {
      // Give back what one very large message needed.
      try {
        std::vector<char>(initial_capacity_).swap(buffer_);
      } catch (const std::bad_alloc&) {
      }
    }
  } else if (end_ - start_ >= max_message_bytes_) {
    StartDiscarding("too long");
  }
}

}  // namespace dzengine

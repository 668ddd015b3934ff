#include "src/devtools_framing.h"

#include <fmt/format.h>

#include <cstring>

#include "src/engine_log.h"

namespace dzengine {

MessageFramer::MessageFramer(size_t initial_capacity)
    : initial_capacity_(initial_capacity ? initial_capacity : 4096), buffer_(initial_capacity_) {}

char* MessageFramer::WritePointer(size_t min_bytes) {
  if (buffer_.size() - end_ < min_bytes) {
    if (start_ > 0) {
      // Move the partial message to the front (it is usually short next to the buffer).
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      scanned_ -= start_;
      end_ -= start_;
      start_ = 0;
    }
    size_t capacity = buffer_.size();
    while (capacity - end_ < min_bytes)
      capacity *= 2;
    if (capacity != buffer_.size())
      buffer_.resize(capacity);
  }
  return buffer_.data() + end_;
}

void MessageFramer::Commit(size_t bytes,
                           const std::function<void(const char*, size_t)>& on_message) {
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
      LogDebug(fmt::format("devtools: dropped a message of {} bytes (too long)",
                           discarded_ + (nul_at - start_)));
      discarding_ = false;
      discarded_ = 0;
    } else if (nul_at > start_) {
      on_message(base + start_, nul_at - start_);
    }
    start_ = nul_at + 1;
    scanned_ = start_;
  }
  if (start_ == end_) {
    start_ = scanned_ = end_ = 0;
    if (buffer_.size() > kShrinkAboveBytes) {
      // Give back what one very large message needed.
      std::vector<char>(initial_capacity_).swap(buffer_);
    }
  } else if (end_ - start_ > kMaxMessageBytes) {
    // Too long to keep: forget what is here and skip up to the next NUL.
    discarding_ = true;
    discarded_ += end_ - start_;
    start_ = scanned_ = end_ = 0;
  }
}

}  // namespace dzengine

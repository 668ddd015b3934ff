// Splitting the DevTools pipe's byte stream into messages: each message is followed by a NUL.
#pragma once

#include <cstddef>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace dzengine {

// Collects bytes read from the pipe and hands out every complete message in place, without
// copying it. Not thread safe: used by the transport thread alone.
//
// A message longer than the framer's limit, or one it has no memory for, is not kept: its
// bytes are skipped up to its NUL and the stream goes on with the next message. Its first and
// last bytes (enough to tell a reply's id, an event's method and session, and what the event
// was about) are handed to the drop callback, so that whoever waited for it can be told. The
// buffer never grows beyond the limit plus one read.
class MessageFramer {
 public:
  // Chromium's messages are far smaller (a page's own messages are capped well below it, see
  // render_side_messages.h); a 32-bit process cannot afford many times this much at once.
  static constexpr size_t kMaxMessageBytes = 128u * 1024 * 1024;
  // How much of a dropped message's start and end is kept for the drop callback.
  static constexpr size_t kDroppedPrefixBytes = 512;
  static constexpr size_t kDroppedTailBytes = 256;

  // A complete message: data, size without the NUL. The data is valid only during the call.
  using MessageCallback = std::function<void(const char*, size_t)>;
  // A message that was not kept: its first and last bytes, its whole size and why.
  using DropCallback = std::function<
      void(const std::string& prefix, const std::string& tail, size_t size, const char* reason)>;

  explicit MessageFramer(size_t initial_capacity = 256 * 1024,
                         size_t max_message_bytes = kMaxMessageBytes);

  // Room for at least |min_bytes| more bytes to be read into; the buffer grows or compacts.
  // When it cannot grow (no memory), the message being collected is dropped and the room
  // already there is offered (at least one byte).
  char* WritePointer(size_t min_bytes);
  size_t WritableBytes() const { return buffer_.size() - end_; }
  // |bytes| were written at WritePointer(); every message now complete goes to |on_message|, in
  // order, and every message dropped since the last call ends at |on_dropped| (may be empty).
  void Commit(size_t bytes,
              const MessageCallback& on_message,
              const DropCallback& on_dropped = nullptr);

  size_t buffered_bytes() const { return end_ - start_; }
  // A new limit, for the messages that start from now on (at least 1).
  void set_max_message_bytes(size_t bytes) { max_message_bytes_ = std::max<size_t>(bytes, 1); }
  size_t max_message_bytes() const { return max_message_bytes_; }

 private:
  static constexpr size_t kShrinkAboveBytes = 8u * 1024 * 1024;

  // Forgets the message being collected and skips the rest of it.
  void StartDiscarding(const char* reason);
  // Keeps the last kDroppedTailBytes of the dropped message's bytes seen so far.
  void KeepTail(const char* data, size_t size);

  const size_t initial_capacity_;
  size_t max_message_bytes_;
  std::vector<char> buffer_;
  size_t start_ = 0;    // first byte of the message being collected
  size_t scanned_ = 0;  // bytes before this hold no NUL
  size_t end_ = 0;      // end of the data
  bool discarding_ = false;
  size_t discarded_ = 0;
  std::string discarded_prefix_;
  std::string discarded_tail_;
  const char* discard_reason_ = "";
};

}  // namespace dzengine

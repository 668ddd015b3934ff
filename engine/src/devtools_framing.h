// Splitting the DevTools pipe's byte stream into messages: each message is followed by a NUL.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace dzengine {

// Collects bytes read from the pipe and hands out every complete message in place, without
// copying it. Not thread safe: used by the transport thread alone.
class MessageFramer {
 public:
  // A message longer than this is dropped (logged), and the stream goes on after its NUL.
  static constexpr size_t kMaxMessageBytes = 256u * 1024 * 1024;

  explicit MessageFramer(size_t initial_capacity = 256 * 1024);

  // Room for at least |min_bytes| more bytes to be read into; the buffer grows or compacts.
  char* WritePointer(size_t min_bytes);
  size_t WritableBytes() const { return buffer_.size() - end_; }
  // |bytes| were written at WritePointer(); every message now complete goes to |on_message|
  // (data, size without the NUL), in order. The data is valid only during the call.
  void Commit(size_t bytes, const std::function<void(const char*, size_t)>& on_message);

  size_t buffered_bytes() const { return end_ - start_; }

 private:
  static constexpr size_t kShrinkAboveBytes = 8u * 1024 * 1024;

  size_t initial_capacity_;
  std::vector<char> buffer_;
  size_t start_ = 0;    // first byte of the message being collected
  size_t scanned_ = 0;  // bytes before this hold no NUL
  size_t end_ = 0;      // end of the data
  bool discarding_ = false;
  size_t discarded_ = 0;
};

}  // namespace dzengine

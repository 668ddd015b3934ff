// One streamed answer's body: the resource handler's side pushes the pieces it produces (IO
// thread), a connection of the stream server takes them and sends them to Chromium.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace dzengine {

// One answer's body, produced on the IO thread and consumed by a connection of the server.
class ResponseStream {
 public:
  // |head| is the status line and headers up to and including the blank line (the server adds
  // nothing). |chunked| frames the body with chunked transfer encoding (a length is unknown).
  // |on_drained| runs on the server's thread when the queue has emptied below the low-water mark
  // after a Push reported it full. |on_done| runs once on the server's thread when the
  // connection ends: true when the whole body was sent, false when Chromium went away or the
  // stream failed.
  ResponseStream(std::string head,
                 bool chunked,
                 std::function<void()> on_drained,
                 std::function<void(bool)> on_done);

  // Producer side (any thread). Push returns false when the queue is above the high-water mark:
  // wait for on_drained before pushing more. Pushing after Finish or Abort is ignored.
  bool Push(std::string data);
  void Finish();
  // Ends the connection without completing the body, so that Chromium sees the load fail.
  void Abort();

  // Consumer side (the server's connection thread).
  const std::string& head() const { return head_; }
  bool chunked() const { return chunked_; }
  enum class Next { kData, kFinished, kAborted, kTimeout };
  // Waits up to |timeout_ms| for data, then moves the queued pieces to |pieces| (replacing what
  // it held) until they hold |max_bytes| or more (always at least one piece).
  Next Take(std::vector<std::string>* pieces, size_t max_bytes, unsigned timeout_ms);
  void Done(bool completed);

  static constexpr size_t kHighWater = 4 * 1024 * 1024;
  static constexpr size_t kLowWater = 1024 * 1024;

 private:
  const std::string head_;
  const bool chunked_;
  std::function<void()> on_drained_;
  std::function<void(bool)> on_done_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  size_t queued_ = 0;
  bool finished_ = false;
  bool aborted_ = false;
  bool wants_drain_ = false;
  bool done_ = false;
};

}  // namespace dzengine

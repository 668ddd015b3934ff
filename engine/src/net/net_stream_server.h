// Streams large resource-handler answers to Chromium.
//
// The protocol can only answer an intercepted request with its whole body in one message, as
// base64 text, which is slow for big bodies and limited in size. A big answer is served instead
// by this small HTTP server on the loopback interface of this process: the request chain
// registers the answer's head and a body stream under a one-time token, and continues Chromium's
// request at the token's address (the page still sees its own URL). The server sends the body
// as the resource handler produces it.
//
// Security: the server listens on 127.0.0.1 only and serves nothing but registered tokens; each
// token is 128 random bits, serves one request and is dropped when its request ends. A
// connection may carry several answers one after the other (keep-alive). The server starts on
// first use.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace dzengine {

// The Chromium switches that let every page load the stream server's answers, to be passed when
// Chromium starts: Chromium refuses loads from the loopback interface for pages of other address
// spaces (its local network access rules), so the server's address is declared a public one.
// Starts the server; empty when it cannot run. Until these switches have been handed to
// Chromium, big answers are sent whole instead of streamed.
std::vector<std::wstring> StreamServerChromiumSwitches();
// True when streaming may be used (the switches were taken).
bool StreamServerUsable();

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

class StreamServer {
 public:
  // The running server, started on first call; null when it cannot listen (logged once).
  static StreamServer* Get();

  // Registers |stream| and returns the address Chromium is to load it from.
  std::string Register(std::shared_ptr<ResponseStream> stream, std::string* token);
  // Forgets a token that was not claimed (its request ended first). Any thread.
  void Unregister(const std::string& token);
  // Tokens registered and not yet claimed (for tests).
  size_t PendingCount();
  int port() const { return port_; }

  // Implementation (public for the server's threads).
  std::shared_ptr<ResponseStream> Claim(const std::string& token);
  void AcceptLoop();

 private:
  StreamServer() = default;
  bool Listen();

  uintptr_t listener_ = ~uintptr_t(0);
  int port_ = 0;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<ResponseStream>> tokens_;
};

}  // namespace dzengine

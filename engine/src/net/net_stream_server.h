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
// token is 128 random bits, serves one request and is dropped when its request ends. Tokens
// never appear in the log.
//
// Load: any local program can connect, so what one that floods the port can take is bounded.
// One thread (the loop) accepts connections and reads request heads for all of them; a request
// that names a registered token goes to one of at most kMaxServingThreads threads, which sends
// its answer and hands the connection back to the loop for the next request (keep-alive). The
// loop holds at most kMaxConnections connections. A new connection must name a registered token
// within kTokenDeadlineMs; when the table is full, the oldest connection that has not named one
// is closed first. A connection that has named one (Chromium's) may wait kIdleMs for its next
// request. The server starts on first use and lives as long as the process.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/net/net_response_stream.h"
#include "src/net/net_stream_connection.h"

namespace dzengine {

// The Chromium switches that let every page load the stream server's answers, to be passed when
// Chromium starts: Chromium refuses loads from the loopback interface for pages of other address
// spaces (its local network access rules), so the server's address is declared a public one.
// Starts the server; empty when it cannot run. Until these switches have been handed to
// Chromium, big answers are sent whole instead of streamed.
std::vector<std::wstring> StreamServerChromiumSwitches();
// True when streaming may be used (the switches were taken).
bool StreamServerUsable();

class StreamServer {
 public:
  static constexpr size_t kMaxConnections = 256;
  static constexpr size_t kMaxServingThreads = 16;
  static constexpr DWORD kTokenDeadlineMs = 2000;
  static constexpr DWORD kIdleMs = 60000;

  // The running server, started on first call; null when it cannot listen (logged once).
  static StreamServer* Get();

  // Registers |stream| and returns the address Chromium is to load it from.
  std::string Register(std::shared_ptr<ResponseStream> stream, std::string* token);
  // Forgets a token that was not claimed (its request ended first). Any thread.
  void Unregister(const std::string& token);
  // Tokens registered and not yet claimed (for tests).
  size_t PendingCount();
  // Connections held (waiting for a request or being served) and serving threads (for tests).
  size_t ConnectionCount();
  size_t ServingThreadCount();
  int port() const { return port_; }

 private:
  struct Connection;
  struct Job {
    uintptr_t socket = 0;
    RequestHead head;
    std::string rest;  // what came after the head
    std::shared_ptr<ResponseStream> stream;
  };

  StreamServer() = default;
  bool Listen();
  bool IsRegistered(const std::string& token);
  std::shared_ptr<ResponseStream> Claim(const std::string& token);

  // The loop's thread.
  void LoopMain();
  // Accepts what waits, up to a batch; makes room when the table is full.
  void AcceptSome(std::vector<Connection>* connections, DWORD now);
  // Reads what |connection| sent; false when it is done with (closed, refused or handed on).
  bool ReadFrom(Connection* connection);
  void CloseIdle(uintptr_t socket);
  void Wake();

  // Serving threads.
  void Serve(Job job);
  void ServingMain();
  // A served connection goes back to the loop for its next request (any thread).
  void GiveBack(uintptr_t socket);

  uintptr_t listener_ = ~uintptr_t(0);
  uintptr_t wake_ = ~uintptr_t(0);  // a datagram socket the loop also waits on
  int port_ = 0;
  int wake_port_ = 0;

  // Only on the loop's thread.
  uint64_t next_order_ = 1;
  uint64_t refused_ = 0;  // connections closed for naming no stream, since the last log line
  bool accept_failed_ = false;
  std::atomic<size_t> loop_connections_{0};

  std::mutex mutex_;  // guards everything below
  std::unordered_map<std::string, std::shared_ptr<ResponseStream>> tokens_;
  std::condition_variable jobs_cv_;
  std::deque<Job> jobs_;
  size_t serving_threads_ = 0;
  size_t idle_serving_threads_ = 0;
  size_t serving_connections_ = 0;  // queued in jobs_ or being served
  std::vector<uintptr_t> given_back_;
};

}  // namespace dzengine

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

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/net/net_response_stream.h"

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

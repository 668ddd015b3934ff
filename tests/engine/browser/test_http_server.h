// A small HTTP/1.1 server on 127.0.0.1 for the browser tests: fixed or computed responses by
// path, one thread per connection, every connection closed after its response.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace browser_test {

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  DWORD delay_ms = 0;  // waits this long before answering (cut short by Stop)
};

class TestHttpServer {
 public:
  using Handler = std::function<HttpResponse(const std::string& path)>;

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Listens on an ephemeral loopback port. False when it could not.
  bool Start();
  // Stops listening and waits for the connections to end.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;

  // |path| (without the query) answers |response|, or what |handler| computes.
  void Serve(const std::string& path, HttpResponse response);
  void Serve(const std::string& path, Handler handler);
  void ServePage(const std::string& path, const std::string& html) {
    HttpResponse response;
    response.body = html;
    Serve(path, response);
  }
  // How many requests for |path| (without the query) came so far.
  int RequestCount(const std::string& path) const;

  // A loopback port nothing listens on (connections to it are refused).
  static int ClosedPort();

 private:
  void AcceptLoop();
  void Handle(SOCKET client);

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, int> counts_;
  std::vector<std::thread> connections_;
  std::vector<SOCKET> open_sockets_;
};

}  // namespace browser_test

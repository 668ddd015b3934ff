// A small HTTP/1.1 server on 127.0.0.1 for the feature tests: fixed responses by path, a thread
// per connection, "Connection: close".
#pragma once

#include <winsock2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace features_test {

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::string extra_headers;  // "Name: value\r\n" lines
};

class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Listens on a free loopback port. False when that failed.
  bool Start();
  void Stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>"; with |host| another name for the same server (e.g.
  // "localhost", which makes a cross-site frame).
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const;

  void Set(const std::string& path, HttpResponse response);
  void SetHtml(const std::string& path, const std::string& html);
  int RequestCount(const std::string& path);

 private:
  void Serve();
  void HandleClient(SOCKET client);

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;  // only touched by thread_
  std::mutex mutex_;
  std::map<std::string, HttpResponse> responses_;
  std::map<std::string, int> counts_;
};

}  // namespace features_test

// A small HTTP/1.1 server on the loopback interface for the network tests: one thread accepts,
// one thread per connection answers, every answer closes its connection. Requests are recorded.
// Also serves as a forward proxy that demands credentials (see ProxyMode).
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nettest {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: "/path?q" (or "http://host/path" through a proxy)
  std::string path;    // without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The body is sent in pieces of this size with this pause between them (0: at once).
  size_t piece_size = 0;
  DWORD piece_pause_ms = 0;
};

class TestServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  TestServer();
  // Stops accepting, cuts the connections still open and waits (bounded) for their threads.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Answers requests whose path equals |path|; others get 404.
  void Route(const std::string& path, Handler handler);
  // Answers every request (routes are tried first).
  void Fallback(Handler handler);

  bool Start();
  int port() const { return port_; }
  std::string Url(const std::string& path) const;

  std::vector<HttpRequest> Requests();
  // The requests whose path is |path|.
  std::vector<HttpRequest> RequestsFor(const std::string& path);
  // Waits until a request for |path| has arrived (up to |timeout_ms|).
  bool WaitForRequest(const std::string& path, DWORD timeout_ms);
  void ClearRequests();

  // What the server's threads share; they keep it alive after the server object is gone.
  struct State;

 private:
  std::shared_ptr<State> state_;
  int port_ = 0;
};

// Response helpers.
HttpResponse TextResponse(const std::string& content_type,
                          const std::string& body,
                          int status = 200);
std::string ReasonOf(int status);

// A forward proxy that wants Basic credentials |user|:|password| (407 without them) and then
// answers every request itself with "proxied <method> <target>".
TestServer::Handler ProxyHandler(const std::string& user,
                                 const std::string& password,
                                 const std::string& realm);

std::string Base64(const std::string& data);

// A loopback port nobody listens on (bound and released again).
int UnusedLoopbackPort();

}  // namespace nettest

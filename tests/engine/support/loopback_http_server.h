// A small HTTP/1.1 server on the loopback interface for the engine tests: one thread accepts,
// one thread per connection answers, every answer closes its connection. Requests are recorded.
// Pages are served by path (Serve, ServePage) or computed from the whole request (Route,
// Fallback); it also serves as a forward proxy that demands credentials (ProxyHandler).
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testhttp {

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
  std::string reason;  // "" : the usual text of the status
  // Sent as Content-Type unless empty or |headers| name one.
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  DWORD delay_ms = 0;  // waits this long before answering (cut short when the server stops)
  // The body is sent in pieces of this size with this pause between them (0: at once).
  size_t piece_size = 0;
  DWORD piece_pause_ms = 0;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // Computes the answer from the request target ("/path?query").
  using TargetHandler = std::function<HttpResponse(const std::string& target)>;

  LoopbackHttpServer();
  // Stops (see Stop).
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Listens on a free loopback port. False when it could not.
  bool Start();
  // Stops accepting, cuts the connections still open and waits (bounded) for their threads.
  void Stop();
  int port() const { return port_; }
  // "http://<host>:<port><path>"; another |host| (e.g. "localhost") names the same server under
  // another site.
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const;

  // Answers requests whose path equals |path|; others get 404.
  void Route(const std::string& path, Handler handler);
  // Answers every request that no route takes.
  void Fallback(Handler handler);

  // Pages: |path| answers |response| (or what |handler| computes) with "Cache-Control: no-store"
  // and, unless it names another, the content type "text/html; charset=utf-8".
  void Serve(const std::string& path, HttpResponse response);
  void Serve(const std::string& path, TargetHandler handler);
  void ServePage(const std::string& path, const std::string& html);

  std::vector<HttpRequest> Requests();
  // The requests whose path is |path|.
  std::vector<HttpRequest> RequestsFor(const std::string& path);
  int RequestCount(const std::string& path) { return static_cast<int>(RequestsFor(path).size()); }
  // Waits until a request for |path| has arrived (up to |timeout_ms|).
  bool WaitForRequest(const std::string& path, DWORD timeout_ms);
  void ClearRequests();

  // A loopback port nothing listens on (connections to it are refused).
  static int ClosedPort();

  // What the server's threads share; they keep it alive after the server object is gone.
  struct State;

 private:
  std::shared_ptr<State> state_;
  int port_ = 0;
};

// The usual text of an HTTP status ("OK", "Not Found", ...).
std::string ReasonOf(int status);
HttpResponse TextResponse(const std::string& content_type,
                          const std::string& body,
                          int status = 200);

// A forward proxy that wants Basic credentials |user|:|password| (407 without them) and then
// answers every request itself with "proxied <method> <target>".
LoopbackHttpServer::Handler ProxyHandler(const std::string& user,
                                         const std::string& password,
                                         const std::string& realm);

std::string Base64(const std::string& data);

}  // namespace testhttp

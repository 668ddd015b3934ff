/*
 * Serves canned HTTP responses on the loopback address and counts the requests for each path.
 * Start opens the socket and launches a thread for Serve, which gives each accepted connection its
 * own worker; HandleClient reads one request head there, looks up the path, answers, and the
 * connection closes. The response table and the counts are shared under mutex_, so a test can
 * change answers while the server runs. Stop raises stopping_ and joins the serving thread, which
 * first joins its workers.
 */
#include "test_http_server.h"

#include <ws2tcpip.h>

#include <cstring>

namespace features_test {

TestHttpServer::TestHttpServer() {
  WSADATA data;
  // Winsock counts startups per process, so several servers can coexist as long as each one pairs
  // this with WSACleanup.
  WSAStartup(MAKEWORD(2, 2), &data);
}

TestHttpServer::~TestHttpServer() {
  // The threads still use sockets, so they must have ended before WSACleanup.
  Stop();
  WSACleanup();
}

bool TestHttpServer::Start() {
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener_ == INVALID_SOCKET)
    return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one, so Url is
  // usable only after Start has succeeded.
  address.sin_port = 0;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 16) != 0) {
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
    return false;
  }
  int length = sizeof(address);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void TestHttpServer::Stop() {
  // Makes a second Stop, or one without a successful Start, do nothing.
  if (listener_ == INVALID_SOCKET)
    return;
  // Raised before the socket closes, so that a select or accept failing because of the close leads
  // back to a loop test that ends the thread.
  stopping_ = true;
  closesocket(listener_);
  listener_ = INVALID_SOCKET;
  if (thread_.joinable())
    thread_.join();
}

std::string TestHttpServer::Url(const std::string& path, const std::string& host) const {
  return "http://" + host + ":" + std::to_string(port_) + path;
}

void TestHttpServer::Set(const std::string& path, HttpResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  responses_[path] = std::move(response);
}

void TestHttpServer::SetHtml(const std::string& path, const std::string& html) {
  HttpResponse response;
  response.body = html;
  Set(path, std::move(response));
}

int TestHttpServer::RequestCount(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A path not requested yet is inserted with 0. Paths are counted without their query string.
  return counts_[path];
}

void TestHttpServer::Serve() {
  while (!stopping_) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener_, &set);
    // A tenth of a second, which bounds how long an idle loop takes to notice stopping_.
    timeval timeout = {0, 100000};
    if (select(0, &set, nullptr, nullptr, &timeout) <= 0)
      continue;
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET)
      continue;
    // One thread per connection: Chromium keeps spare connections open without a request.
    workers_.emplace_back([this, client] {
      HandleClient(client);
      closesocket(client);
    });
  }
  // Only this thread touches workers_, so the vector needs no lock.
  for (auto& worker : workers_)
    worker.join();
  workers_.clear();
}

void TestHttpServer::HandleClient(SOCKET client) {
  DWORD timeout_ms = 500;
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof(timeout_ms));
  std::string request;
  char buffer[4096];
  // Idle connections are given up after a few silent half seconds, or at once when stopping.
  int idle = 0;
  // The blank line that ends the head may arrive split over several reads, so the whole text so
  // far is searched. A request body is not waited for.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const int got = recv(client, buffer, sizeof(buffer), 0);
    if (got == 0 || (got < 0 && WSAGetLastError() != WSAETIMEDOUT))
      return;
    if (got < 0) {
      // The 21st silent timeout gives up, after about 10.5 seconds in all.
      if (stopping_ || ++idle > 20)
        return;
      continue;
    }
    request.append(buffer, static_cast<size_t>(got));
  }
  const size_t first_space = request.find(' ');
  // Without a first space, npos + 1 wraps to 0 and this search finds nothing either, so the check
  // below catches both cases.
  const size_t second_space = request.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos)
    return;
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, giving "/a?x=1", which is then cut to
  // "/a".
  std::string path = request.substr(first_space + 1, second_space - first_space - 1);
  const size_t query = path.find('?');
  if (query != std::string::npos)
    path.erase(query);
  HttpResponse response;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_[path]++;
    auto it = responses_.find(path);
    if (it != responses_.end()) {
      // Copied so that the lock is not held during a slow send.
      response = it->second;
      found = true;
    }
  }
  if (!found) {
    response.status = 404;
    response.content_type = "text/plain";
    response.body = "not found";
  }
  // extra_headers goes in right before the closing blank line, so each header in it must bring its
  // own "\r\n".
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + (response.status == 200 ? " OK" : " Other") +
      "\r\n" + "Content-Type: " + response.content_type + "\r\n" +
      "Content-Length: " + std::to_string(response.body.size()) + "\r\n" +
      "Cache-Control: no-store\r\nConnection: close\r\n" + response.extra_headers + "\r\n";
  const std::string whole = head + response.body;
  size_t sent = 0;
  // send may take only part of the data, so the rest is offered again from where it stopped.
  while (sent < whole.size()) {
    const int n = send(client, whole.data() + sent, static_cast<int>(whole.size() - sent), 0);
    if (n <= 0)
      return;
    sent += static_cast<size_t>(n);
  }
  shutdown(client, SD_SEND);
}

}  // namespace features_test

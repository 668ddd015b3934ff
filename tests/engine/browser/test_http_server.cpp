#include "test_http_server.h"

#include <ws2tcpip.h>

#include <cstdio>

namespace browser_test {
namespace {

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

struct WinsockInit {
  WinsockInit() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};

void EnsureWinsock() {
  // A function's static is constructed once even when threads race here, so the constructor and
  // the static ClosedPort can both call this.
  static WinsockInit init;
}

}  // namespace

TestHttpServer::TestHttpServer() {
  EnsureWinsock();
}

TestHttpServer::~TestHttpServer() {
  Stop();
}

bool TestHttpServer::Start() {
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener_ == INVALID_SOCKET)
    return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 64) != 0) {
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
    return false;
  }
  int length = sizeof(address);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because AcceptLoop uses listener_ at once.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TestHttpServer::Stop() {
  // Only the first call does the work, so the destructor may follow an explicit Stop.
  if (stopping_.exchange(true))
    return;
  if (listener_ != INVALID_SOCKET) {
    // Closing the listener makes the blocked accept fail, which ends AcceptLoop. Joining that
    // thread next ensures that no connection is added while the list is taken down.
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
  }
  if (accept_thread_.joinable())
    accept_thread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (SOCKET s : open_sockets_)
      shutdown(s, SD_BOTH);
    // The threads are moved out and joined without the lock, because Handle takes the mutex before
    // it ends and would otherwise deadlock with Stop. The sockets are only shut down here; Handle
    // closes them.
    connections.swap(connections_);
  }
  for (auto& thread : connections) {
    if (thread.joinable())
      thread.join();
  }
}

std::string TestHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::Serve(const std::string& path, HttpResponse response) {
  Serve(path, [response](const std::string&) { return response; });
}

void TestHttpServer::Serve(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[path] = std::move(handler);
}

int TestHttpServer::RequestCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Paths are counted without their query, and also when no handler exists and the answer is 404.
  auto found = counts_.find(path);
  return found == counts_.end() ? 0 : found->second;
}

// Binds a port without listening on it and lets it go, so connections to it are refused unless
// another program takes it meanwhile.
int TestHttpServer::ClosedPort() {
  EnsureWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  int length = sizeof(address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(s);
  return ntohs(address.sin_port);
}

void TestHttpServer::AcceptLoop() {
  while (!stopping_.load()) {
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET)
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_.load()) {
      closesocket(client);
      return;
    }
    // Listed under the lock before its thread starts, so Handle finds the entry when it removes
    // it.
    open_sockets_.push_back(client);
    connections_.emplace_back([this, client] { Handle(client); });
  }
}

void TestHttpServer::Handle(SOCKET client) {
  // Short receive timeouts, so that an idle connection (Chromium opens spare ones) notices Stop.
  DWORD timeout_ms = 100;
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof(timeout_ms));
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
         !stopping_.load()) {
    const int got = recv(client, buffer, sizeof(buffer), 0);
    // A timeout only means that no data came within 100 ms; the loop then looks at stopping_
    // again.
    if (got == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT)
      continue;
    if (got <= 0)
      break;
    request.append(buffer, got);
  }
  if (request.find("\r\n\r\n") == std::string::npos) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removed from the list before closing, so Stop cannot shut down a handle that is already
    // closed.
    for (auto it = open_sockets_.begin(); it != open_sockets_.end(); ++it) {
      if (*it == client) {
        open_sockets_.erase(it);
        break;
      }
    }
    closesocket(client);
    return;
  }
  std::string path = "/";
  const size_t first_space = request.find(' ');
  if (first_space != std::string::npos) {
    const size_t second_space = request.find(' ', first_space + 1);
    // "GET /green.html?again HTTP/1.1" gives "/green.html?again". The part before the question
    // mark selects the handler, which receives the full text.
    path = request.substr(first_space + 1, second_space - first_space - 1);
  }
  const std::string full_path = path;
  const size_t query = path.find('?');
  if (query != std::string::npos)
    path.erase(query);
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[path];
    auto found = handlers_.find(path);
    // The handler is copied under the lock and called without it, so a slow one does not hold up
    // other connections and it may use the server itself.
    if (found != handlers_.end())
      handler = found->second;
  }
  HttpResponse response;
  if (handler) {
    response = handler(full_path);
  } else {
    response.status = 404;
    response.body = "<html><body>not found</body></html>";
  }
  // Sleeps in steps of 20 ms so that Stop need not wait out a long delay; 50 ms becomes three
  // steps.
  for (DWORD waited = 0; waited < response.delay_ms && !stopping_.load(); waited += 20)
    Sleep(20);
  if (!stopping_.load()) {
    char head[512];
    snprintf(head, sizeof(head),
             "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %u\r\nCache-Control: "
             "no-store\r\nConnection: close\r\n\r\n",
             response.status, Reason(response.status), response.content_type.c_str(),
             static_cast<unsigned>(response.body.size()));
    std::string out = head + response.body;
    size_t sent = 0;
    while (sent < out.size()) {
      // send may take only part of the data, so the loop continues from the first unsent byte.
      const int n = send(client, out.data() + sent, static_cast<int>(out.size() - sent), 0);
      if (n <= 0)
        break;
      sent += n;
    }
  }
  shutdown(client, SD_SEND);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = open_sockets_.begin(); it != open_sockets_.end(); ++it) {
      if (*it == client) {
        open_sockets_.erase(it);
        break;
      }
    }
  }
  closesocket(client);
}

}  // namespace browser_test

#include "engine/support/loopback_http_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

namespace testhttp {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Loops because send may take less than it is given. The cap of 1 << 20 bytes per call also keeps
// a large size within the int that send expects.
bool SendAll(SOCKET s, const char* data, size_t size) {
  while (size > 0) {
    const int sent = send(s, data, static_cast<int>(size > (1 << 20) ? (1 << 20) : size), 0);
    if (sent <= 0)
      return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

struct ThreadStart {
  std::function<void()> body;
};

DWORD WINAPI ThreadMain(LPVOID param) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
  start->body();
  return 0;
}

void EnsureWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// The new thread owns start once CreateThread succeeds; on failure it is freed here and null is
// returned. The caller closes the handle.
HANDLE StartThread(std::function<void()> body) {
  auto* start = new ThreadStart{std::move(body)};
  HANDLE thread = CreateThread(nullptr, 0, ThreadMain, start, 0, nullptr);
  if (!thread)
    delete start;
  return thread;
}

}  // namespace

std::string ReasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 403:
      return "Forbidden";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

HttpResponse TextResponse(const std::string& content_type, const std::string& body, int status) {
  HttpResponse response;
  response.status = status;
  response.content_type = content_type;
  response.body = body;
  return response;
}

// Three bytes form 24 bits, cut into four indexes of 6 bits: "Man" is 0x4D616E, which gives 19,
// 22, 5 and 46, so "TWFu".
std::string Base64(const std::string& data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v =
        (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left, padded with zero bits and = signs: "M" gives "TQ==" and "Ma" gives
  // "TWE=".
  if (i < data.size()) {
    unsigned v = (unsigned char)data[i] << 16;
    if (i + 1 < data.size())
      v |= (unsigned char)data[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Binds to port 0 so that the system picks a free port, reads its number and closes the socket
// without ever listening. Nothing holds the port afterwards.
int LoopbackHttpServer::ClosedPort() {
  EnsureWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(s);
  return ntohs(address.sin_port);
}

LoopbackHttpServer::Handler ProxyHandler(const std::string& user,
                                         const std::string& password,
                                         const std::string& realm) {
  const std::string expected = "Basic " + Base64(user + ":" + password);
  return [expected, realm](const HttpRequest& request) {
    if (request.Header("proxy-authorization") != expected) {
      HttpResponse response = TextResponse("text/html", "<html>proxy says no</html>", 407);
      response.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"" + realm + "\"");
      return response;
    }
    return TextResponse("text/html", "<html><body>proxied " + request.method + " " +
                                         request.target + "</body></html>");
  };
}

// Held by shared pointer by the server and by each of its threads, so it stays valid for a thread
// that is still running when Stop gives up waiting. The mutex guards routes, fallback and
// requests; the flag and the counter are atomic because they are read without it.
struct LoopbackHttpServer::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, Handler> routes;
  Handler fallback;
  std::vector<HttpRequest> requests;
  SOCKET listener = INVALID_SOCKET;
  std::atomic<bool> stopping{false};
  std::atomic<int> active{0};  // threads still running (the accepting one included)
};

namespace {

// Waits until |s| can be read, checking |state->stopping| every 50 ms, for up to |timeout_ms|.
bool WaitReadable(LoopbackHttpServer::State* state, SOCKET s, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  while (!state->stopping) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval slice = {0, 50000};
    const int ready = select(0, &readable, nullptr, nullptr, &slice);
    if (ready != 0)
      return ready > 0;
    // The unsigned difference stays right when the tick count wraps. With INFINITE, the largest
    // DWORD, it can't be exceeded and the wait has no limit.
    if (GetTickCount() - start > timeout_ms)
      return false;
  }
  return false;
}

bool ReadRequest(LoopbackHttpServer::State* state, SOCKET s, HttpRequest* request) {
  std::string data;
  char buffer[65536];
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!WaitReadable(state, s, 30000))
      return false;
    const int got = recv(s, buffer, sizeof(buffer), 0);
    if (got <= 0)
      return false;
    data.append(buffer, static_cast<size_t>(got));
  }
  // Keeps the line break of the last header, so each header line ends in one for the loop below.
  // What arrived after the blank line is already the start of the body.
  const std::string head = data.substr(0, end + 2);
  request->body = data.substr(end + 4);
  size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const size_t a = line.find(' ');
  const size_t b = line.find(' ', a + 1);
  if (a == std::string::npos || b == std::string::npos)
    return false;
  request->method = line.substr(0, a);
  request->target = line.substr(a + 1, b - a - 1);
  std::string path = request->target;
  // A client that uses this server as a proxy sends the absolute URL. Host and query are cut off,
  // so a target ending in /a?b=1 gives the path /a, while target keeps it all.
  if (path.compare(0, 7, "http://") == 0) {
    const size_t slash = path.find('/', 7);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  request->path = path.substr(0, path.find('?'));
  size_t pos = line_end + 2;
  while (pos < head.size()) {
    const size_t next = head.find("\r\n", pos);
    const std::string header = head.substr(pos, next - pos);
    pos = next + 2;
    const size_t colon = header.find(':');
    if (colon == std::string::npos)
      continue;
    std::string value = header.substr(colon + 1);
    while (!value.empty() && value.front() == ' ')
      value.erase(0, 1);
    // A repeated header overwrites the earlier one.
    request->headers[Lower(header.substr(0, colon))] = value;
  }
  const std::string length = request->Header("content-length");
  const size_t wanted =
      length.empty() ? 0 : static_cast<size_t>(_strtoi64(length.c_str(), nullptr, 10));
  while (request->body.size() < wanted) {
    if (!WaitReadable(state, s, 30000))
      return false;
    const int got = recv(s, buffer, sizeof(buffer), 0);
    if (got <= 0)
      return false;
    request->body.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

void ServeConnection(const std::shared_ptr<LoopbackHttpServer::State>& state, SOCKET s) {
  HttpRequest request;
  if (!ReadRequest(state.get(), s, &request) || state->stopping)
    return;
  // Copied under the lock and called without it, so a handler may itself use the server's methods
  // that take the mutex. The request is logged before it is answered, so WaitForRequest can return
  // while a delayed answer is still pending.
  LoopbackHttpServer::Handler handler;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->requests.push_back(request);
    auto it = state->routes.find(request.path);
    handler = it != state->routes.end() ? it->second : state->fallback;
  }
  state->cv.notify_all();
  HttpResponse response = handler ? handler(request) : TextResponse("text/plain", "no route", 404);
  // Sleeps in steps of 20 ms to notice stopping, so a delay is rounded up: 50 becomes 60.
  for (DWORD waited = 0; waited < response.delay_ms && !state->stopping; waited += 20)
    Sleep(20);
  if (state->stopping)
    return;
  const std::string reason = response.reason.empty() ? ReasonOf(response.status) : response.reason;
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason + "\r\n";
  // A Content-Type among the response's own headers wins over content_type, so the two don't both
  // go out.
  bool typed = false;
  for (const auto& header : response.headers) {
    head += header.first + ": " + header.second + "\r\n";
    typed = typed || Lower(header.first) == "content-type";
  }
  if (!typed && !response.content_type.empty())
    head += "Content-Type: " + response.content_type + "\r\n";
  head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  bool ok = SendAll(s, head.data(), head.size());
  if (ok && response.piece_size == 0) {
    ok = SendAll(s, response.body.data(), response.body.size());
  } else if (ok) {
    // A body of 10 bytes with a piece_size of 4 goes out as 4, 4 and 2. Stopping in between leaves
    // it shorter than its Content-Length.
    for (size_t pos = 0; ok && pos < response.body.size() && !state->stopping;
         pos += response.piece_size) {
      const size_t n = std::min(response.piece_size, response.body.size() - pos);
      ok = SendAll(s, response.body.data() + pos, n);
      if (response.piece_pause_ms)
        Sleep(response.piece_pause_ms);
    }
  }
  shutdown(s, SD_SEND);
  // Let the peer read everything before the socket goes.
  char buffer[1024];
  // Reads until the peer closes its side; closing with unread input could reset the connection and
  // cost the peer the end of the answer. A peer that stays silent is given 10 seconds.
  while (WaitReadable(state.get(), s, 10000) && recv(s, buffer, sizeof(buffer), 0) > 0) {
  }
}

void AcceptLoop(const std::shared_ptr<LoopbackHttpServer::State>& state) {
  while (!state->stopping) {
    if (!WaitReadable(state.get(), state->listener, INFINITE))
      continue;
    SOCKET s = accept(state->listener, nullptr, nullptr);
    if (s == INVALID_SOCKET)
      continue;
    // Counted before the thread exists, so Stop can't see 0 while a connection is about to be
    // served; the failure branch takes it back.
    ++state->active;
    HANDLE thread = StartThread([state, s] {
      ServeConnection(state, s);
      closesocket(s);
      --state->active;
    });
    if (thread) {
      CloseHandle(thread);
    } else {
      closesocket(s);
      --state->active;
    }
  }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() : state_(std::make_shared<State>()) {
  EnsureWinsock();
}

LoopbackHttpServer::~LoopbackHttpServer() {
  Stop();
}

// Waits up to 10 seconds for the threads. The listener is closed only when none is left, as the
// accepting thread may still be using it; resetting it lets the destructor call this again without
// closing it twice.
void LoopbackHttpServer::Stop() {
  state_->stopping = true;
  // Every thread looks at |stopping| at least every 50 ms.
  const DWORD start = GetTickCount();
  while (state_->active.load() > 0 && GetTickCount() - start < 10000)
    Sleep(10);
  if (state_->active.load() == 0 && state_->listener != INVALID_SOCKET) {
    closesocket(state_->listener);
    state_->listener = INVALID_SOCKET;
  }
}

void LoopbackHttpServer::Route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->routes[path] = std::move(handler);
}

void LoopbackHttpServer::Fallback(Handler handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->fallback = std::move(handler);
}

bool LoopbackHttpServer::Start() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return false;
  // The port is left 0, so the system chooses one and getsockname tells which.
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(s, SOMAXCONN) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(s);
    return false;
  }
  // Stored before the thread starts, because AcceptLoop reads it without the lock.
  state_->listener = s;
  port_ = ntohs(address.sin_port);
  std::shared_ptr<State> state = state_;
  ++state->active;
  HANDLE thread = StartThread([state] {
    AcceptLoop(state);
    --state->active;
  });
  if (!thread) {
    --state->active;
    return false;
  }
  CloseHandle(thread);
  return true;
}

std::string LoopbackHttpServer::Url(const std::string& path, const std::string& host) const {
  return "http://" + host + ":" + std::to_string(port_) + path;
}

namespace {

// A page answer: never cached, HTML unless it says otherwise.
HttpResponse AsPage(HttpResponse response) {
  if (response.content_type.empty())
    response.content_type = "text/html; charset=utf-8";
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

}  // namespace

void LoopbackHttpServer::Serve(const std::string& path, HttpResponse response) {
  response = AsPage(std::move(response));
  Route(path, [response](const HttpRequest&) { return response; });
}

void LoopbackHttpServer::Serve(const std::string& path, TargetHandler handler) {
  // The route is found by the path without its query, but the handler gets the full target and can
  // tell queries apart.
  Route(path, [handler](const HttpRequest& request) { return AsPage(handler(request.target)); });
}

void LoopbackHttpServer::ServePage(const std::string& path, const std::string& html) {
  HttpResponse response;
  response.body = html;
  Serve(path, std::move(response));
}

std::vector<HttpRequest> LoopbackHttpServer::Requests() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->requests;
}

std::vector<HttpRequest> LoopbackHttpServer::RequestsFor(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<HttpRequest> out;
  for (const auto& request : state_->requests) {
    if (request.path == path)
      out.push_back(request);
  }
  return out;
}

// A request already in the log counts, so this returns at once for a path asked for earlier; call
// ClearRequests first to wait for a new one. Returns false on timeout.
bool LoopbackHttpServer::WaitForRequest(const std::string& path, DWORD timeout_ms) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (const auto& request : state_->requests) {
      if (request.path == path)
        return true;
    }
    return false;
  });
}

void LoopbackHttpServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->requests.clear();
}

}  // namespace testhttp

#include "src/net/net_stream_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <ntsecapi.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "src/base/engine_log.h"
#include "src/platform/win32_thread.h"

namespace dzengine {
namespace {

constexpr char kPathPrefix[] = "/dz-stream/";
constexpr size_t kTokenChars = 32;
// A request line longer than this names no token of ours.
constexpr size_t kMaxRequestLine = 1024;
constexpr size_t kMaxRequestHead = 64 * 1024;
// Connections accepted in one turn of the loop before it reads again: a connection that has
// sent its request is read before many newer ones can push it out of a full table.
constexpr int kAcceptBatch = 32;
// How long a serving thread without work stays for the next answer.
constexpr auto kServingThreadIdle = std::chrono::seconds(30);
constexpr DWORD kRefusalLogIntervalMs = 10000;

std::string RandomToken() {
  unsigned char bytes[16] = {};
  if (!RtlGenRandom(bytes, sizeof(bytes))) {
    // Not expected; the token must still never repeat within the process.
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    memcpy(bytes, &now, sizeof(now));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The token a request target names ("/dz-stream/<token>"); empty when it names none.
std::string TokenOf(const std::string& target) {
  const size_t prefix = sizeof(kPathPrefix) - 1;
  if (target.size() != prefix + kTokenChars || target.compare(0, prefix, kPathPrefix) != 0)
    return std::string();
  return target.substr(prefix);
}

bool PrepareSocket(SOCKET s) {
  u_long non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0)
    return false;
  BOOL no_delay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
             sizeof(no_delay));
  // Room for a whole piece of the body, so that a send seldom has to wait.
  int send_buffer = 4 * 1024 * 1024;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&send_buffer),
             sizeof(send_buffer));
  return true;
}

// An abortive close: Chromium sees the body cut short.
void AbortiveClose(SOCKET s) {
  linger hard = {1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
  closesocket(s);
}

void GracefulClose(SOCKET s) {
  shutdown(s, SD_SEND);
  closesocket(s);
}

// Answers a request for something the server does not have, without waiting, and closes.
void Refuse(SOCKET s) {
  static const char kNotFound[] =
      "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  send(s, kNotFound, static_cast<int>(sizeof(kNotFound) - 1), 0);
  GracefulClose(s);
}

std::atomic<bool>& SwitchesTaken() {
  static std::atomic<bool> taken{false};
  return taken;
}

}  // namespace

std::vector<std::wstring> StreamServerChromiumSwitches() {
  StreamServer* server = StreamServer::Get();
  if (!server)
    return {};
  SwitchesTaken() = true;
  return {L"--ip-address-space-overrides=127.0.0.1:" + std::to_wstring(server->port()) +
          L"=public"};
}

bool StreamServerUsable() {
  return SwitchesTaken().load() && StreamServer::Get() != nullptr;
}

// A connection in the loop's table: waiting for (the rest of) a request head.
struct StreamServer::Connection {
  SOCKET socket = INVALID_SOCKET;
  uint64_t order = 0;  // when it came into the table; the oldest goes first when it is full
  DWORD since = 0;
  DWORD limit_ms = 0;        // how long it may take to send its request head
  bool named_token = false;  // it has been served before (it is Chromium's)
  bool line_checked = false;
  std::string received;
};

StreamServer* StreamServer::Get() {
  static StreamServer* server = [] {
    auto* candidate = new StreamServer();  // lives to the end of the process
    if (!candidate->Listen()) {
      delete candidate;
      return static_cast<StreamServer*>(nullptr);
    }
    return candidate;
  }();
  return server;
}

bool StreamServer::Listen() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    LogDebug("net: stream server: Winsock is not available; big answers are sent whole");
    return false;
  }
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKET wake = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  int length = sizeof(address);
  sockaddr_in wake_address = address;
  int wake_length = sizeof(wake_address);
  u_long non_blocking = 1;
  const bool ok =
      s != INVALID_SOCKET && wake != INVALID_SOCKET &&
      bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      listen(s, SOMAXCONN) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      ioctlsocket(s, FIONBIO, &non_blocking) == 0 &&
      bind(wake, reinterpret_cast<sockaddr*>(&wake_address), sizeof(wake_address)) == 0 &&
      getsockname(wake, reinterpret_cast<sockaddr*>(&wake_address), &wake_length) == 0 &&
      ioctlsocket(wake, FIONBIO, &non_blocking) == 0;
  if (!ok) {
    LogDebug(
        fmt::format("net: stream server: cannot listen on the loopback ({})", WSAGetLastError()));
    if (s != INVALID_SOCKET)
      closesocket(s);
    if (wake != INVALID_SOCKET)
      closesocket(wake);
    return false;
  }
  listener_ = static_cast<uintptr_t>(s);
  wake_ = static_cast<uintptr_t>(wake);
  port_ = ntohs(address.sin_port);
  wake_port_ = ntohs(wake_address.sin_port);
  Win32Thread thread;
  if (!thread.Start([this] { LoopMain(); })) {
    closesocket(s);
    closesocket(wake);
    return false;
  }
  thread.Detach();
  LogDebug(fmt::format("net: stream server listening on 127.0.0.1:{}", port_));
  return true;
}

// The loop -----------------------------------------------------------------------------------

void StreamServer::LoopMain() {
  const SOCKET listener = static_cast<SOCKET>(listener_);
  const SOCKET wake = static_cast<SOCKET>(wake_);
  std::vector<Connection> connections;
  std::vector<Connection> kept;
  std::vector<WSAPOLLFD> polled;
  std::vector<uintptr_t> returned;
  DWORD last_refusal_log = GetTickCount();
  bool poll_failed = false;
  while (true) {
    DWORD now = GetTickCount();
    DWORD wait_ms = 1000;
    polled.clear();
    polled.push_back(WSAPOLLFD{listener, POLLRDNORM, 0});
    polled.push_back(WSAPOLLFD{wake, POLLRDNORM, 0});
    for (const Connection& c : connections) {
      polled.push_back(WSAPOLLFD{c.socket, POLLRDNORM, 0});
      const DWORD used = now - c.since;
      wait_ms = std::min(wait_ms, used >= c.limit_ms ? 0 : c.limit_ms - used);
    }
    if (WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), static_cast<INT>(wait_ms)) < 0) {
      if (!poll_failed)
        LogDebug(fmt::format("net: stream server: waiting failed ({})", WSAGetLastError()));
      poll_failed = true;
      Sleep(50);
      continue;
    }
    now = GetTickCount();

    kept.clear();
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      if (polled[i + 2].revents != 0 && !ReadFrom(&c))
        continue;
      if (now - c.since >= c.limit_ms) {
        CloseIdle(c.socket);
        if (!c.named_token)
          ++refused_;
        continue;
      }
      kept.push_back(std::move(c));
    }
    connections.swap(kept);

    if (polled[1].revents != 0) {
      char drained[64];
      while (recv(wake, drained, sizeof(drained), 0) > 0) {
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      returned.swap(given_back_);
    }
    for (uintptr_t s : returned) {
      Connection c;
      c.socket = static_cast<SOCKET>(s);
      c.order = next_order_++;
      c.since = now;
      c.limit_ms = kIdleMs;
      c.named_token = true;
      connections.push_back(std::move(c));
    }
    returned.clear();

    if (polled[0].revents != 0)
      AcceptSome(&connections, now);
    loop_connections_.store(connections.size());

    if (refused_ > 0 && now - last_refusal_log >= kRefusalLogIntervalMs) {
      LogDebug(fmt::format(
          "net: stream server: {} connection(s) closed that named no stream in time or asked for "
          "one it does not have ({} held now)",
          refused_, connections.size()));
      refused_ = 0;
      last_refusal_log = now;
    }
  }
}

void StreamServer::AcceptSome(std::vector<Connection>* connections, DWORD now) {
  const SOCKET listener = static_cast<SOCKET>(listener_);
  for (int i = 0; i < kAcceptBatch; ++i) {
    const SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) {
      const int error = WSAGetLastError();
      if (error == WSAECONNRESET || error == WSAEINTR)
        continue;
      if (error != WSAEWOULDBLOCK && !accept_failed_) {
        LogDebug(fmt::format("net: stream server: accept failed ({})", error));
        accept_failed_ = true;
      }
      return;
    }
    if (!PrepareSocket(s)) {
      closesocket(s);
      continue;
    }
    size_t serving = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      serving = serving_connections_ + given_back_.size();
    }
    if (connections->size() + serving >= kMaxConnections) {
      // Room for the newcomer: the oldest connection that has not named a stream goes first,
      // then the oldest idle one (Chromium opens another when it needs one).
      auto victim = connections->end();
      for (auto it = connections->begin(); it != connections->end(); ++it) {
        if (victim == connections->end() || it->named_token < victim->named_token ||
            (it->named_token == victim->named_token && it->order < victim->order))
          victim = it;
      }
      if (victim == connections->end()) {
        closesocket(s);  // every connection is being served
        ++refused_;
        continue;
      }
      if (!victim->named_token)
        ++refused_;
      CloseIdle(victim->socket);
      connections->erase(victim);
    }
    Connection c;
    c.socket = s;
    c.order = next_order_++;
    c.since = now;
    c.limit_ms = kTokenDeadlineMs;
    connections->push_back(std::move(c));
  }
}

bool StreamServer::ReadFrom(Connection* c) {
  char buffer[8192];
  while (true) {
    const int got = recv(c->socket, buffer, sizeof(buffer), 0);
    if (got < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
      return true;
    if (got <= 0) {
      CloseIdle(c->socket);  // closed by the peer, or failed
      return false;
    }
    c->received.append(buffer, static_cast<size_t>(got));
    if (!c->line_checked) {
      // The request line alone tells whether the connection asks for something we have.
      const size_t line_end = c->received.find("\r\n");
      if (line_end == std::string::npos && c->received.size() <= kMaxRequestLine)
        continue;
      if (line_end == std::string::npos ||
          !IsRegistered(TokenOf(RequestTarget(c->received.substr(0, line_end))))) {
        Refuse(c->socket);
        ++refused_;
        return false;
      }
      c->line_checked = true;
    }
    const size_t head_end = c->received.find("\r\n\r\n");
    if (head_end == std::string::npos) {
      if (c->received.size() <= kMaxRequestHead)
        continue;
      Refuse(c->socket);
      return false;
    }
    Job job;
    if (ParseRequestHead(c->received.substr(0, head_end), &job.head))
      job.stream = Claim(TokenOf(job.head.target));
    if (!job.stream) {
      // Its token ended (its request was cancelled) while the head came in.
      Refuse(c->socket);
      return false;
    }
    job.socket = static_cast<uintptr_t>(c->socket);
    job.rest = c->received.substr(head_end + 4);
    Serve(std::move(job));
    return false;
  }
}

void StreamServer::CloseIdle(uintptr_t socket) {
  closesocket(static_cast<SOCKET>(socket));
}

void StreamServer::Wake() {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(wake_port_));
  const char byte = 'w';
  sendto(static_cast<SOCKET>(wake_), &byte, 1, 0, reinterpret_cast<sockaddr*>(&address),
         sizeof(address));
}

// Serving threads ------------------------------------------------------------------------------

void StreamServer::Serve(Job job) {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    ++serving_connections_;
    if (jobs_.size() > idle_serving_threads_ && serving_threads_ < kMaxServingThreads) {
      ++serving_threads_;
      start = true;
    }
  }
  jobs_cv_.notify_one();
  if (!start)
    return;
  Win32Thread thread;
  if (thread.Start([this] { ServingMain(); })) {
    thread.Detach();
    return;
  }
  LogDebug("net: stream server: a serving thread could not be started");
  std::deque<Job> orphaned;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --serving_threads_;
    if (serving_threads_ == 0) {
      orphaned.swap(jobs_);
      serving_connections_ -= orphaned.size();
    }
  }
  for (Job& lost : orphaned) {
    lost.stream->Done(false);
    AbortiveClose(static_cast<SOCKET>(lost.socket));
  }
}

void StreamServer::ServingMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    ++idle_serving_threads_;
    const bool has_work =
        jobs_cv_.wait_for(lock, kServingThreadIdle, [this] { return !jobs_.empty(); });
    --idle_serving_threads_;
    if (!has_work) {
      --serving_threads_;
      return;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    const SOCKET s = static_cast<SOCKET>(job.socket);
    const bool completed = SendStream(s, job.head, std::move(job.rest), *job.stream);
    job.stream->Done(completed);
    job.stream.reset();
    bool keep = false;
    if (!completed)
      AbortiveClose(s);
    else if (job.head.close)
      GracefulClose(s);
    else
      keep = true;  // Chromium keeps the connection for its next request
    lock.lock();
    --serving_connections_;
    if (keep) {
      given_back_.push_back(job.socket);
      lock.unlock();
      Wake();
      lock.lock();
    }
  }
}

// Tokens ---------------------------------------------------------------------------------------

std::string StreamServer::Register(std::shared_ptr<ResponseStream> stream, std::string* token) {
  std::string id = RandomToken();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tokens_[id] = std::move(stream);
  }
  if (token)
    *token = id;
  return fmt::format("http://127.0.0.1:{}{}{}", port_, kPathPrefix, id);
}

void StreamServer::Unregister(const std::string& token) {
  std::shared_ptr<ResponseStream> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tokens_.find(token);
    if (it == tokens_.end())
      return;
    released = std::move(it->second);
    tokens_.erase(it);
  }
}

size_t StreamServer::PendingCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tokens_.size();
}

size_t StreamServer::ConnectionCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return loop_connections_.load() + serving_connections_ + given_back_.size();
}

size_t StreamServer::ServingThreadCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return serving_threads_;
}

bool StreamServer::IsRegistered(const std::string& token) {
  if (token.empty())
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return tokens_.count(token) != 0;
}

std::shared_ptr<ResponseStream> StreamServer::Claim(const std::string& token) {
  if (token.empty())
    return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tokens_.find(token);
  if (it == tokens_.end())
    return nullptr;
  std::shared_ptr<ResponseStream> stream = std::move(it->second);
  tokens_.erase(it);
  return stream;
}

}  // namespace dzengine

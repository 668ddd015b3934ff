#include "src/net/net_stream_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <ntsecapi.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "src/base/engine_log.h"
#include "src/net/net_stream_connection.h"
#include "src/platform/win32_thread.h"

namespace dzengine {
namespace {

constexpr char kPathPrefix[] = "/dz-stream/";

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

void ServeConnection(StreamServer* server, SOCKET s) {
  u_long non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    LogDebug(fmt::format("net: stream server: a connection cannot be made non-blocking ({})",
                         WSAGetLastError()));
    closesocket(s);
    return;
  }
  BOOL no_delay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
             sizeof(no_delay));
  // Room for a whole piece of the body, so that a send seldom has to wait.
  int send_buffer = 4 * 1024 * 1024;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&send_buffer),
             sizeof(send_buffer));

  // One answer after the other on the same connection (Chromium keeps it for the next one).
  while (true) {
    RequestHead head;
    std::string rest;
    if (!ReadRequestHead(s, &head, &rest))
      break;  // closed, or idle for too long
    std::shared_ptr<ResponseStream> stream;
    if (head.target.compare(0, sizeof(kPathPrefix) - 1, kPathPrefix) == 0)
      stream = server->Claim(head.target.substr(sizeof(kPathPrefix) - 1));
    if (!stream) {
      static const std::string kNotFound =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      std::vector<WSABUF> buffers = {BufferOf(kNotFound)};
      SendGathered(s, &buffers);
      break;
    }
    const bool completed = SendStream(s, head, std::move(rest), *stream);
    stream->Done(completed);
    if (completed && head.close)
      break;
    if (!completed) {
      // An abortive close: Chromium sees the body cut short.
      linger hard = {1, 0};
      setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
      closesocket(s);
      return;
    }
  }
  shutdown(s, SD_SEND);
  closesocket(s);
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

// StreamServer --------------------------------------------------------------------------------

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
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    LogDebug(fmt::format("net: stream server: socket failed ({})", WSAGetLastError()));
    return false;
  }
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int length = sizeof(address);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(s, SOMAXCONN) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    LogDebug(
        fmt::format("net: stream server: cannot listen on the loopback ({})", WSAGetLastError()));
    closesocket(s);
    return false;
  }
  listener_ = static_cast<uintptr_t>(s);
  port_ = ntohs(address.sin_port);
  Win32Thread thread;
  if (!thread.Start([this] { AcceptLoop(); })) {
    closesocket(s);
    return false;
  }
  thread.Detach();
  LogDebug(fmt::format("net: stream server listening on 127.0.0.1:{}", port_));
  return true;
}

void StreamServer::AcceptLoop() {
  const SOCKET listener = static_cast<SOCKET>(listener_);
  while (true) {
    SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) {
      const int error = WSAGetLastError();
      if (error == WSAEINTR || error == WSAECONNRESET || error == WSAEWOULDBLOCK)
        continue;
      LogDebug(fmt::format("net: stream server: accept failed ({}); stopped", error));
      return;
    }
    Win32Thread thread;
    if (!thread.Start([this, s] { ServeConnection(this, s); })) {
      closesocket(s);
      continue;
    }
    thread.Detach();
  }
}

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

std::shared_ptr<ResponseStream> StreamServer::Claim(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tokens_.find(token);
  if (it == tokens_.end())
    return nullptr;
  std::shared_ptr<ResponseStream> stream = std::move(it->second);
  tokens_.erase(it);
  return stream;
}

}  // namespace dzengine

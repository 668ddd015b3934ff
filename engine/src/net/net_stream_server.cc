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
#include "src/platform/win32_thread.h"

namespace dzengine {
namespace {

constexpr char kPathPrefix[] = "/dz-stream/";
constexpr int kMaxRequestHead = 64 * 1024;
constexpr DWORD kSocketTimeoutMs = 60000;
constexpr unsigned kPollMs = 200;
// What one send call hands the socket at most (the rest of the queue waits for the next call).
constexpr size_t kSendBytesPerCall = 2 * 1024 * 1024;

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

// The connection's sockets do not block: every wait is a select with a time limit, so that a
// peer that goes away (or stops reading) never holds a connection thread for good.
enum class Ready { kReady, kTimeout, kError };

Ready WaitReady(SOCKET s, bool for_write, unsigned timeout_ms) {
  fd_set wanted;
  fd_set failed;
  FD_ZERO(&wanted);
  FD_ZERO(&failed);
  FD_SET(s, &wanted);
  FD_SET(s, &failed);
  timeval limit = {static_cast<long>(timeout_ms / 1000),
                   static_cast<long>(timeout_ms % 1000) * 1000};
  const int ready =
      select(0, for_write ? nullptr : &wanted, for_write ? &wanted : nullptr, &failed, &limit);
  if (ready < 0 || FD_ISSET(s, &failed))
    return Ready::kError;
  return ready == 0 ? Ready::kTimeout : Ready::kReady;
}

// recv that waits up to kSocketTimeoutMs for data: >0 bytes, 0 closed, <0 failed or timed out.
int Receive(SOCKET s, char* buffer, int size) {
  const DWORD start = GetTickCount();
  while (true) {
    // Waits first: on a kept-alive connection the next request is seldom there already.
    const DWORD waited = GetTickCount() - start;
    if (waited >= kSocketTimeoutMs)
      return -1;
    if (WaitReady(s, false, kSocketTimeoutMs - waited) == Ready::kError)
      return -1;
    const int got = recv(s, buffer, size, 0);
    if (got >= 0)
      return got;
    if (WSAGetLastError() != WSAEWOULDBLOCK)
      return -1;
  }
}

// True when the peer has closed its side (or the socket failed) while we wait to send.
bool PeerClosed(SOCKET s) {
  const Ready ready = WaitReady(s, false, 0);
  if (ready != Ready::kReady)
    return ready == Ready::kError;
  char byte;
  const int got = recv(s, &byte, 1, MSG_PEEK);
  return got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
}

// Sends every buffer of |buffers| in order with as few calls as the socket allows (no copies).
// Fails when the peer goes away or takes nothing for kSocketTimeoutMs. The buffers are used up.
bool SendGathered(SOCKET s, std::vector<WSABUF>* buffers) {
  size_t first = 0;
  DWORD last_progress = GetTickCount();
  while (first < buffers->size()) {
    // Winsock takes a bounded number of buffers a call.
    const DWORD count = static_cast<DWORD>(std::min<size_t>(buffers->size() - first, 64));
    DWORD sent = 0;
    if (WSASend(s, buffers->data() + first, count, &sent, 0, nullptr, nullptr) != 0) {
      if (WSAGetLastError() != WSAEWOULDBLOCK)
        return false;
      if (GetTickCount() - last_progress >= kSocketTimeoutMs)
        return false;
      // A peer that resets makes the socket writable and the next send fail; one that only
      // stops reading is looked at when a wait ends without room.
      const Ready ready = WaitReady(s, true, kPollMs);
      if (ready == Ready::kError || (ready == Ready::kTimeout && PeerClosed(s)))
        return false;
      continue;
    }
    if (sent == 0)
      return false;
    last_progress = GetTickCount();
    // Skips what went out; a buffer sent in part goes on from where it stopped.
    while (first < buffers->size() && sent >= (*buffers)[first].len) {
      sent -= (*buffers)[first].len;
      ++first;
    }
    if (first < buffers->size() && sent > 0) {
      (*buffers)[first].buf += sent;
      (*buffers)[first].len -= sent;
    }
  }
  buffers->clear();
  return true;
}

WSABUF BufferOf(const std::string& data) {
  WSABUF buffer;
  buffer.buf = const_cast<char*>(data.data());
  buffer.len = static_cast<ULONG>(data.size());
  return buffer;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct RequestHead {
  std::string target;
  int64_t content_length = 0;
  bool chunked = false;
  bool close = false;  // the client wants the connection closed after the answer
};

// Reads the request head; |rest| keeps what arrived after it.
bool ReadRequestHead(SOCKET s, RequestHead* head, std::string* rest) {
  std::string data;
  char buffer[8192];
  size_t end = std::string::npos;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > static_cast<size_t>(kMaxRequestHead))
      return false;
    const int got = Receive(s, buffer, sizeof(buffer));
    if (got <= 0)
      return false;
    data.append(buffer, static_cast<size_t>(got));
  }
  *rest = data.substr(end + 4);
  const std::string text = data.substr(0, end + 2);
  const size_t line_end = text.find("\r\n");
  const std::string request_line = text.substr(0, line_end);
  const size_t first_space = request_line.find(' ');
  const size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos)
    return false;
  head->target = request_line.substr(first_space + 1, second_space - first_space - 1);
  head->close = request_line.compare(second_space + 1, std::string::npos, "HTTP/1.0") == 0;
  size_t pos = line_end + 2;
  while (pos < text.size()) {
    const size_t next = text.find("\r\n", pos);
    const std::string line = text.substr(pos, next - pos);
    pos = next + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    const std::string name = LowerAscii(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ')
      value.erase(0, 1);
    if (name == "content-length")
      head->content_length = _strtoi64(value.c_str(), nullptr, 10);
    else if (name == "transfer-encoding" && LowerAscii(value).find("chunked") != std::string::npos)
      head->chunked = true;
    else if (name == "connection" && LowerAscii(value).find("close") != std::string::npos)
      head->close = true;
  }
  return true;
}

// Reads and drops the request body, so that closing the socket later does not reset it.
bool DrainRequestBody(SOCKET s, const RequestHead& head, std::string rest) {
  char buffer[65536];
  if (head.chunked) {
    while (rest.find("0\r\n\r\n") == std::string::npos) {
      const int got = Receive(s, buffer, sizeof(buffer));
      if (got <= 0)
        return false;
      rest.append(buffer, static_cast<size_t>(got));
      if (rest.size() > 16)
        rest.erase(0, rest.size() - 16);
    }
    return true;
  }
  int64_t remaining = head.content_length - static_cast<int64_t>(rest.size());
  while (remaining > 0) {
    const int want = remaining > int64_t(sizeof(buffer)) ? int(sizeof(buffer)) : int(remaining);
    const int got = Receive(s, buffer, want);
    if (got <= 0)
      return false;
    remaining -= got;
  }
  return true;
}

// Sends one answer: false when the connection can no longer be used. The head goes out with the
// first data, and whatever the queue holds goes out in one call, framed without copies.
bool SendStream(SOCKET s, const RequestHead& head, std::string rest, ResponseStream& stream) {
  if (!DrainRequestBody(s, head, std::move(rest)))
    return false;
  static const std::string kCrLf = "\r\n";
  static const std::string kLastChunk = "0\r\n\r\n";
  std::vector<std::string> pieces;
  std::vector<std::string> size_lines;
  std::vector<WSABUF> buffers;
  bool head_sent = false;
  while (true) {
    const ResponseStream::Next next =
        stream.Take(&pieces, kSendBytesPerCall, head_sent ? kPollMs : 0);
    if (next == ResponseStream::Next::kAborted)
      return false;
    if (!head_sent) {
      // The status line and headers do not wait for the body.
      buffers.push_back(BufferOf(stream.head()));
      head_sent = true;
    }
    if (next == ResponseStream::Next::kTimeout) {
      if (!buffers.empty() && !SendGathered(s, &buffers))
        return false;
      if (PeerClosed(s))
        return false;
      continue;
    }
    if (next == ResponseStream::Next::kFinished) {
      if (stream.chunked())
        buffers.push_back(BufferOf(kLastChunk));
      return SendGathered(s, &buffers);
    }
    size_lines.resize(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i].empty())
        continue;
      if (stream.chunked()) {
        char size_line[32];
        snprintf(size_line, sizeof(size_line), "%zx\r\n", pieces[i].size());
        size_lines[i] = size_line;
        buffers.push_back(BufferOf(size_lines[i]));
      }
      buffers.push_back(BufferOf(pieces[i]));
      if (stream.chunked())
        buffers.push_back(BufferOf(kCrLf));
    }
    if (!SendGathered(s, &buffers))
      return false;
  }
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

// ResponseStream ------------------------------------------------------------------------------

ResponseStream::ResponseStream(std::string head,
                               bool chunked,
                               std::function<void()> on_drained,
                               std::function<void(bool)> on_done)
    : head_(std::move(head)),
      chunked_(chunked),
      on_drained_(std::move(on_drained)),
      on_done_(std::move(on_done)) {}

bool ResponseStream::Push(std::string data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_ || aborted_ || done_)
    return true;
  if (!data.empty()) {
    queued_ += data.size();
    queue_.push_back(std::move(data));
    cv_.notify_all();
  }
  if (queued_ >= kHighWater) {
    wants_drain_ = true;
    return false;
  }
  return true;
}

void ResponseStream::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  cv_.notify_all();
}

void ResponseStream::Abort() {
  std::lock_guard<std::mutex> lock(mutex_);
  aborted_ = true;
  cv_.notify_all();
}

ResponseStream::Next ResponseStream::Take(std::vector<std::string>* pieces,
                                          size_t max_bytes,
                                          unsigned timeout_ms) {
  pieces->clear();
  std::function<void()> drained;
  Next next = Next::kTimeout;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                 [&] { return aborted_ || finished_ || !queue_.empty(); });
    if (aborted_) {
      next = Next::kAborted;
    } else if (!queue_.empty()) {
      size_t taken = 0;
      while (!queue_.empty() && (pieces->empty() || taken < max_bytes)) {
        taken += queue_.front().size();
        pieces->push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      queued_ -= taken;
      if (wants_drain_ && queued_ < kLowWater) {
        wants_drain_ = false;
        drained = on_drained_;
      }
      next = Next::kData;
    } else if (finished_) {
      next = Next::kFinished;
    }
  }
  if (drained)
    drained();
  return next;
}

void ResponseStream::Done(bool completed) {
  std::function<void(bool)> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_)
      return;
    done_ = true;
    done = std::move(on_done_);
    on_drained_ = nullptr;
    queue_.clear();
    queued_ = 0;
  }
  if (done)
    done(completed);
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

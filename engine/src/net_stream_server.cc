/*
 * Serves response bodies to Chromium over HTTP on a loopback port while they are still being
 * produced. A producer hands a ResponseStream to Register and gets a one-time URL; the request for
 * that URL claims the stream, and the connection's thread takes pieces from it and sends them
 * until it is finished or aborted. Push and Take meet in a queue under the stream's mutex, with
 * high and low marks that pause and resume the producer. The token map has a mutex of its own.
 * StreamServerUsable stays false until the Chromium switches have been taken.
 */
#include "src/net_stream_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <ntsecapi.h>

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "src/engine_log.h"
#include "src/win32_thread.h"

namespace dzengine {
namespace {

constexpr char kPathPrefix[] = "/dz-stream/";
constexpr int kMaxRequestHead = 64 * 1024;
constexpr DWORD kSocketTimeoutMs = 60000;
constexpr unsigned kPollMs = 200;

// Two hexadecimal digits per byte, high half first: 0xa7 becomes "a7", so a token has 32
// characters.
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

bool SendAll(SOCKET s, const char* data, size_t size) {
  while (size > 0) {
    // send takes an int length, so a large buffer goes out in steps of at most 1 MiB: 2.5 MiB is
    // offered as 1, 1 and 0.5. A step may also be accepted in part, hence the advance by |sent|.
    const int chunk = size > (1 << 20) ? (1 << 20) : static_cast<int>(size);
    const int sent = send(s, data, chunk, 0);
    if (sent <= 0)
      return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool SendAll(SOCKET s, const std::string& data) {
  return SendAll(s, data.data(), data.size());
}

// True when the peer has closed its side (or the socket failed) while we wait to send.
bool PeerClosed(SOCKET s) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval zero = {0, 0};
  // A zero timeout makes this a poll that never blocks.
  const int ready = select(0, &readable, nullptr, nullptr, &zero);
  if (ready < 0)
    return true;
  if (ready == 0)
    return false;
  char byte;
  // An orderly close reads as 0 bytes, an error as a negative result. Peeking leaves a real byte
  // in place for the next request to be read.
  const int got = recv(s, &byte, 1, MSG_PEEK);
  return got <= 0;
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
    // Checked before each read, so a head can pass the limit by up to one buffer before it is
    // refused.
    if (data.size() > static_cast<size_t>(kMaxRequestHead))
      return false;
    const int got = recv(s, buffer, sizeof(buffer), 0);
    if (got <= 0)
      return false;
    data.append(buffer, static_cast<size_t>(got));
  }
  *rest = data.substr(end + 4);
  // Keeps the line break of the last header, so each line in |text| ends in one and the searches
  // below always find it.
  const std::string text = data.substr(0, end + 2);
  const size_t line_end = text.find("\r\n");
  const std::string request_line = text.substr(0, line_end);
  // For "GET /dz-stream/ab HTTP/1.1" the spaces are at 3 and 17, so the target is the 13
  // characters from 4. Without a first space the second search starts at 0, finds nothing either,
  // and the request is refused.
  const size_t first_space = request_line.find(' ');
  const size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos)
    return false;
  head->target = request_line.substr(first_space + 1, second_space - first_space - 1);
  // HTTP/1.0 closes after the answer by default; a Connection header below can turn closing on but
  // not off.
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
      const int got = recv(s, buffer, sizeof(buffer), 0);
      if (got <= 0)
        return false;
      rest.append(buffer, static_cast<size_t>(got));
      // A short tail is enough to recognize a terminator split between two reads, and it keeps a
      // long upload from piling up in memory.
      if (rest.size() > 16)
        rest.erase(0, rest.size() - 16);
    }
    return true;
  }
  // Part of the body may have arrived with the head: with a length of 100 and 30 bytes in |rest|,
  // 70 are still to be read. Zero or less reads nothing.
  int64_t remaining = head.content_length - static_cast<int64_t>(rest.size());
  while (remaining > 0) {
    const int want = remaining > int64_t(sizeof(buffer)) ? int(sizeof(buffer)) : int(remaining);
    const int got = recv(s, buffer, want, 0);
    if (got <= 0)
      return false;
    remaining -= got;
  }
  return true;
}

// Sends one answer: false when the connection can no longer be used.
bool SendStream(SOCKET s, const RequestHead& head, std::string rest, ResponseStream& stream) {
  // The body is drained before anything is sent. A failure at either step makes the caller close
  // the connection abortively.
  if (!DrainRequestBody(s, head, std::move(rest)) || !SendAll(s, stream.head()))
    return false;
  std::string data;
  while (true) {
    const ResponseStream::Next next = stream.Take(&data, kPollMs);
    // Nothing to send yet. Without this look at the socket, a client that left would go unnoticed
    // until the next piece was sent.
    if (next == ResponseStream::Next::kTimeout) {
      if (PeerClosed(s))
        return false;
      continue;
    }
    if (next == ResponseStream::Next::kAborted)
      return false;
    // A chunked body needs its zero-size chunk to end it; otherwise the head alone has to tell the
    // client where the body ends.
    if (next == ResponseStream::Next::kFinished)
      return !stream.chunked() || SendAll(s, std::string("0\r\n\r\n"));
    if (stream.chunked()) {
      char size_line[32];
      // The chunk size is hexadecimal: 300 bytes are framed as "12c", a line break, the data and
      // another line break. Push drops empty pieces, so a zero size, which would end the body
      // early, cannot occur here.
      snprintf(size_line, sizeof(size_line), "%zx\r\n", data.size());
      data.insert(0, size_line);
      data += "\r\n";
    }
    if (!SendAll(s, data))
      return false;
  }
}

// Owns the socket and closes it on each way out. The receive timeout also bounds how long a kept
// connection may sit idle between requests.
void ServeConnection(StreamServer* server, SOCKET s) {
  DWORD timeout = kSocketTimeoutMs;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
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
    // Unknown, withdrawn and already used tokens all end here, as Claim hands a stream out once.
    if (!stream) {
      SendAll(s, std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                             "Connection: close\r\n\r\n"));
      break;
    }
    const bool completed = SendStream(s, head, std::move(rest), *stream);
    // Called for success and failure alike, so the producer's on_done callback learns how the
    // answer ended.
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
  // The order matters: while the switches have not been taken, this returns false without starting
  // the server.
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

// False means the data was queued but the producer should wait for on_drained before pushing more.
// On a stream that has ended the data is dropped and the result is true, since no drain call would
// come to wake a waiting producer.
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

// Pieces already queued are still delivered; Take reports the end once the queue is empty.
void ResponseStream::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  cv_.notify_all();
}

// Unlike Finish, this takes effect ahead of anything still queued.
void ResponseStream::Abort() {
  std::lock_guard<std::mutex> lock(mutex_);
  aborted_ = true;
  cv_.notify_all();
}

ResponseStream::Next ResponseStream::Take(std::string* data, unsigned timeout_ms) {
  std::function<void()> drained;
  Next next = Next::kTimeout;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                 [&] { return aborted_ || finished_ || !queue_.empty(); });
    if (aborted_) {
      next = Next::kAborted;
    } else if (!queue_.empty()) {
      // Small pieces are sent together.
      *data = std::move(queue_.front());
      queue_.pop_front();
      // The size is tested before each append, so the result can exceed 256 KiB: 200 KiB followed
      // by 100 KiB gives 300 KiB.
      while (!queue_.empty() && data->size() < 256 * 1024) {
        *data += queue_.front();
        queue_.pop_front();
      }
      queued_ = 0;
      for (const auto& piece : queue_)
        queued_ += piece.size();
      // Asked for once per pause: the flag is cleared here and set again by a later Push that
      // reaches the high mark.
      if (wants_drain_ && queued_ < kLowWater) {
        wants_drain_ = false;
        drained = on_drained_;
      }
      next = Next::kData;
    } else if (finished_) {
      next = Next::kFinished;
    }
  }
  // Called after the lock is released, because the callback may push more data, which takes the
  // same mutex.
  if (drained)
    drained();
  return next;
}

// Only the first call counts. It empties the queue, lets go of both callbacks and what they
// captured, and runs on_done outside the lock.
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
  // Started on first use. If listening fails, null is kept and later calls do not try again.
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
  // Port 0 lets the system choose a free port; getsockname below writes the chosen one back into
  // |address|.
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
  // Both fields are set before the accept thread starts, as that thread reads listener_.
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
      // These errors concern a single attempt or connection, so the loop goes on; any other ends
      // the accept thread.
      if (error == WSAEINTR || error == WSAECONNRESET || error == WSAEWOULDBLOCK)
        continue;
      LogDebug(fmt::format("net: stream server: accept failed ({}); stopped", error));
      return;
    }
    Win32Thread thread;
    if (!thread.Start([this, s] { ServeConnection(this, s); })) {
      // The connection thread would have closed the socket; without one it has to be closed here.
      closesocket(s);
      continue;
    }
    thread.Detach();
  }
}

// The map shares ownership of the stream until its URL is requested or Unregister is called.
// |token| may be null when the caller will not withdraw it.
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
  // Declared outside the locked block, so if this is the last reference the stream is destroyed
  // after the mutex is released.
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

// Removes the entry as it hands the stream over, so two connections can never send the same
// stream.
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

#include "src/net/net_stream_connection.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace dzengine {
namespace {

constexpr DWORD kSocketTimeoutMs = 60000;
constexpr unsigned kPollMs = 200;
// What one send call hands the socket at most (the rest of the queue waits for the next call).
constexpr size_t kSendBytesPerCall = 2 * 1024 * 1024;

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

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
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

}  // namespace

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

std::string RequestTarget(const std::string& request_line) {
  const size_t first_space = request_line.find(' ');
  const size_t second_space =
      first_space == std::string::npos ? first_space : request_line.find(' ', first_space + 1);
  if (second_space == std::string::npos)
    return std::string();
  return request_line.substr(first_space + 1, second_space - first_space - 1);
}

bool ParseRequestHead(const std::string& text, RequestHead* head) {
  const size_t line_end = std::min(text.find("\r\n"), text.size());
  const std::string request_line = text.substr(0, line_end);
  head->target = RequestTarget(request_line);
  if (head->target.empty())
    return false;
  const size_t version = request_line.rfind(' ');
  head->close = request_line.compare(version + 1, std::string::npos, "HTTP/1.0") == 0;
  size_t pos = line_end + 2;
  while (pos < text.size()) {
    size_t next = text.find("\r\n", pos);
    if (next == std::string::npos)
      next = text.size();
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

}  // namespace dzengine

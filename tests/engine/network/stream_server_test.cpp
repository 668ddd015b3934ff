// The stream server under load: what a program that connects without naming a stream can hold,
// and that the answers Chromium asks for are served meanwhile.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "net_test_env.h"
#include "src/net/net_stream_server.h"

namespace {

const bool kEngine = (nettest::UseEngineThreadsOnly(), true);

using dzengine::ResponseStream;
using dzengine::StreamServer;

SOCKET Connect(int port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  if (s != INVALID_SOCKET &&
      connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Waits up to |timeout_ms| for the server to close |s| (reading what it sends until then): true
// when it did.
bool ClosedByServer(SOCKET s, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < timeout_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval limit = {0, 50 * 1000};
    if (select(0, &readable, nullptr, nullptr, &limit) > 0) {
      char buffer[4096];
      if (recv(s, buffer, sizeof(buffer), 0) <= 0)
        return true;
    }
  }
  return false;
}

// Reads one answer with a Content-Length from |s|; its body, or "" when none came in time.
std::string ReadAnswer(SOCKET s, DWORD timeout_ms = 20000) {
  std::string data;
  char buffer[65536];
  const DWORD start = GetTickCount();
  size_t head_end = std::string::npos;
  size_t length = 0;
  while (GetTickCount() - start < timeout_ms) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const size_t at = data.find("Content-Length: ");
        if (at == std::string::npos || at > head_end)
          return "";
        length = strtoul(data.c_str() + at + 16, nullptr, 10);
      }
    }
    if (head_end != std::string::npos && data.size() >= head_end + 4 + length)
      return data.substr(head_end + 4, length);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval limit = {0, 100 * 1000};
    if (select(0, &readable, nullptr, nullptr, &limit) <= 0)
      continue;
    const int got = recv(s, buffer, sizeof(buffer), 0);
    if (got <= 0)
      return "";
    data.append(buffer, static_cast<size_t>(got));
  }
  return "";
}

std::string Pattern(size_t size, int seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 13 + seed + i / 509) & 0xFF);
  return out;
}

// A registered answer of |body|, pushed at once or left for the test to push. Its path on the
// server (what a request line names).
struct Registered {
  std::shared_ptr<ResponseStream> stream;
  std::string path;
  std::shared_ptr<std::atomic<int>> done = std::make_shared<std::atomic<int>>(0);
};

Registered Register(const std::string& body, bool push_now = true) {
  Registered out;
  auto done = out.done;
  out.stream = std::make_shared<ResponseStream>(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", false,
      [] {}, [done](bool completed) { done->store(completed ? 1 : -1); });
  const std::string url = StreamServer::Get()->Register(out.stream, nullptr);
  out.path = url.substr(url.find('/', 7));
  if (push_now) {
    out.stream->Push(body);
    out.stream->Finish();
  }
  return out;
}

bool Ask(SOCKET s, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  return send(s, request.data(), static_cast<int>(request.size()), 0) ==
         static_cast<int>(request.size());
}

struct Sockets {
  std::vector<SOCKET> list;
  ~Sockets() {
    for (SOCKET s : list)
      closesocket(s);
  }
};

TEST(StreamServerTest, AConnectionThatNamesNoStreamIsClosedWithinItsDeadline) {
  StreamServer* server = StreamServer::Get();
  ASSERT_NE(server, nullptr);
  struct Case {
    const char* what;
    std::string sends;
    DWORD closed_within_ms;
  } cases[] = {
      {"silent", "", StreamServer::kTokenDeadlineMs + 1500},
      {"half a request line", "GET /dz-str", StreamServer::kTokenDeadlineMs + 1500},
      // A request line naming nothing registered is answered at once.
      {"an unknown token", "GET /dz-stream/00000000000000000000000000000000 HTTP/1.1\r\n", 1000},
      {"another path", "GET / HTTP/1.1\r\n", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sockets held;
    const SOCKET s = Connect(server->port());
    ASSERT_NE(s, INVALID_SOCKET);
    held.list.push_back(s);
    if (!c.sends.empty())
      send(s, c.sends.data(), static_cast<int>(c.sends.size()), 0);
    const DWORD start = GetTickCount();
    EXPECT_TRUE(ClosedByServer(s, c.closed_within_ms + 3000));
    EXPECT_LE(GetTickCount() - start, c.closed_within_ms);
  }
}

TEST(StreamServerTest, AFullTableClosesTheOldestConnectionWithoutATokenFirst) {
  StreamServer* server = StreamServer::Get();
  ASSERT_NE(server, nullptr);
  // Chromium's connection: served once and kept for the next answer.
  Sockets held;
  const SOCKET served = Connect(server->port());
  ASSERT_NE(served, INVALID_SOCKET);
  held.list.push_back(served);
  const std::string first = Pattern(100000, 1);
  ASSERT_TRUE(Ask(served, Register(first).path));
  ASSERT_TRUE(ReadAnswer(served) == first);

  // A flood of silent connections, one more than the table holds.
  const DWORD flood_start = GetTickCount();
  for (size_t i = 0; i <= StreamServer::kMaxConnections; ++i) {
    const SOCKET s = Connect(server->port());
    ASSERT_NE(s, INVALID_SOCKET) << i;
    held.list.push_back(s);
  }
  const DWORD flooded_in = GetTickCount() - flood_start;
  EXPECT_TRUE(nettest::WaitUntil(
      [&] { return server->ConnectionCount() <= StreamServer::kMaxConnections; }, 5000));
  if (flooded_in < StreamServer::kTokenDeadlineMs / 2) {
    // Made room before its deadline could: the oldest silent one went first.
    EXPECT_TRUE(ClosedByServer(held.list[1], StreamServer::kTokenDeadlineMs / 2));
  } else {
    std::printf("[ INFO ] the flood took %lu ms: the order of closing is not seen\n",
                static_cast<unsigned long>(flooded_in));
  }
  // The served connection was kept and serves again.
  const std::string second = Pattern(300000, 2);
  ASSERT_TRUE(Ask(served, Register(second).path));
  EXPECT_TRUE(ReadAnswer(served) == second);
  // Once their deadline has passed the silent ones are gone.
  EXPECT_TRUE(ClosedByServer(held.list.back(), StreamServer::kTokenDeadlineMs + 3000));
}

TEST(StreamServerTest, AnswersAreServedWhileThousandsOfSilentConnectionsCome) {
  StreamServer* server = StreamServer::Get();
  ASSERT_NE(server, nullptr);
  Sockets flood;
  for (int i = 0; i < 1500; ++i) {
    const SOCKET s = Connect(server->port());
    if (s != INVALID_SOCKET)
      flood.list.push_back(s);
  }
  EXPECT_GT(flood.list.size(), StreamServer::kMaxConnections);
  EXPECT_LE(server->ConnectionCount(), StreamServer::kMaxConnections);
  const std::string body = Pattern(1024 * 1024, 3);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Sockets fetch;
    const SOCKET s = Connect(server->port());
    ASSERT_NE(s, INVALID_SOCKET);
    fetch.list.push_back(s);
    Registered answer = Register(body);
    ASSERT_TRUE(Ask(s, answer.path));
    EXPECT_TRUE(ReadAnswer(s) == body);
    EXPECT_TRUE(nettest::WaitUntil([&] { return answer.done->load() == 1; }, 5000));
  }
}

TEST(StreamServerTest, MoreAnswersThanServingThreadsWaitTheirTurnAndAllArrive) {
  StreamServer* server = StreamServer::Get();
  ASSERT_NE(server, nullptr);
  const size_t count = StreamServer::kMaxServingThreads + 6;
  Sockets held;
  std::vector<Registered> answers;
  std::vector<std::string> bodies;
  for (size_t i = 0; i < count; ++i) {
    bodies.push_back(Pattern(200000 + i, static_cast<int>(i)));
    answers.push_back(Register(bodies.back(), false));  // nothing to send yet
    const SOCKET s = Connect(server->port());
    ASSERT_NE(s, INVALID_SOCKET);
    held.list.push_back(s);
    ASSERT_TRUE(Ask(s, answers.back().path));
  }
  // Every serving thread is taken by an answer that has no byte yet; the others wait.
  EXPECT_TRUE(nettest::WaitUntil(
      [&] { return server->ServingThreadCount() == StreamServer::kMaxServingThreads; }, 10000));
  Sleep(300);
  EXPECT_LE(server->ServingThreadCount(), StreamServer::kMaxServingThreads);
  for (size_t i = 0; i < count; ++i) {
    answers[i].stream->Push(bodies[i]);
    answers[i].stream->Finish();
  }
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ReadAnswer(held.list[i]) == bodies[i]);
  }
  EXPECT_LE(server->ServingThreadCount(), StreamServer::kMaxServingThreads);
}

}  // namespace

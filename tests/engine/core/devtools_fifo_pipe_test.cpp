// DevToolsConnection over the ends the launcher under Wine hands it: FIFOs, read through a
// synchronous handle, written through an overlapped one and a synchronous one beside it.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/wait.h"
#include "src/chromium/wine_chromium_launcher.h"
#include "src/devtools/devtools_connection.h"
#include "src/threads/engine_threads.h"

namespace {

using dzengine::CallbackThread;
using dzengine::DevToolsConnection;
using dzengine::DevToolsPipe;
using dzengine::DevToolsResponse;
using dzengine::Json;
using Status = DevToolsResponse::Status;

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text)
    out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// Two FIFOs in a fresh directory: "to-engine" (the peer writes, the engine reads) and
// "from-engine". The peer's ends are synchronous handles.
class FifoPair {
 public:
  FifoPair() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir_ = std::wstring(temp) + L"dz-fifo-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount());
    CreateDirectoryW(dir_.c_str(), nullptr);
    const std::wstring unix_dir = dzengine::ToUnixPath(dir_);
    // (Wine tells nothing of a FIFO's attributes: a plain file marks that both are there.)
    dzengine::RunShellDetached(L"cd " + dzengine::ShellQuote(unix_dir) +
                               L" && mkfifo to-engine from-engine && : >made");
    ok_ = testwait::WaitUntil(
        [&] { return GetFileAttributesW(Path(L"made").c_str()) != INVALID_FILE_ATTRIBUTES; }, 10000,
        10);
    if (!ok_)
      return;
    // The engine's read end first: Wine opens a FIFO for writing as for reading too, so the
    // peer's write end never waits for a reader, but a reader must exist for the end of data.
    engine_read_ = Open(L"to-engine", GENERIC_READ, 0);
    peer_write_ = Open(L"to-engine", GENERIC_WRITE, 0);
    peer_read_ = Open(L"from-engine", GENERIC_READ, 0);
    engine_write_ = Open(L"from-engine", GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    engine_fast_write_ = Open(L"from-engine", GENERIC_WRITE, 0);
    ok_ = engine_read_ != INVALID_HANDLE_VALUE && peer_write_ != INVALID_HANDLE_VALUE &&
          peer_read_ != INVALID_HANDLE_VALUE && engine_write_ != INVALID_HANDLE_VALUE &&
          engine_fast_write_ != INVALID_HANDLE_VALUE;
  }
  ~FifoPair() {
    ClosePeerWrite();
    if (peer_read_ != INVALID_HANDLE_VALUE)
      CloseHandle(peer_read_);
    DeleteFileW(Path(L"to-engine").c_str());
    DeleteFileW(Path(L"from-engine").c_str());
    DeleteFileW(Path(L"made").c_str());
    RemoveDirectoryW(dir_.c_str());
  }

  bool ok() const { return ok_; }
  std::string where() const {
    return Narrow(dir_) + " (" + Narrow(dzengine::ToUnixPath(dir_)) + ")";
  }
  // The engine's ends, handed over once.
  DevToolsPipe TakeEnginePipe(size_t fast_write_room) {
    DevToolsPipe pipe;
    pipe.read = engine_read_;
    pipe.interrupt_read = dzengine::FifoReadInterrupt(Path(L"to-engine"));
    pipe.write = engine_write_;
    pipe.fast_write = engine_fast_write_;
    pipe.fast_write_room = fast_write_room;
    engine_read_ = engine_write_ = engine_fast_write_ = INVALID_HANDLE_VALUE;
    return pipe;
  }
  HANDLE peer_read() const { return peer_read_; }
  bool Send(const std::string& text) {
    const std::string framed = text + std::string(1, '\0');
    DWORD written = 0;
    return WriteFile(peer_write_, framed.data(), static_cast<DWORD>(framed.size()), &written,
                     nullptr) &&
           written == framed.size();
  }
  void ClosePeerWrite() {
    if (peer_write_ != INVALID_HANDLE_VALUE)
      CloseHandle(peer_write_);
    peer_write_ = INVALID_HANDLE_VALUE;
  }

 private:
  std::wstring Path(const wchar_t* name) const { return dir_ + L"\\" + name; }
  HANDLE Open(const wchar_t* name, DWORD access, DWORD flags) const {
    return CreateFileW(Path(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
  }

  std::wstring dir_;
  bool ok_ = false;
  HANDLE engine_read_ = INVALID_HANDLE_VALUE;
  HANDLE engine_write_ = INVALID_HANDLE_VALUE;
  HANDLE engine_fast_write_ = INVALID_HANDLE_VALUE;
  HANDLE peer_read_ = INVALID_HANDLE_VALUE;
  HANDLE peer_write_ = INVALID_HANDLE_VALUE;
};

// Plays Chromium: answers every command it reads with {"id": <its id>, "result": {}}.
class Answerer {
 public:
  explicit Answerer(FifoPair* fifos) : fifos_(fifos), thread_([this] { Run(); }) {}
  ~Answerer() { thread_.join(); }  // ends when the engine's write ends close
  int answered() const { return answered_.load(); }

 private:
  void Run() {
    std::string buffer;
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(fifos_->peer_read(), chunk, sizeof(chunk), &read, nullptr) && read > 0) {
      buffer.append(chunk, read);
      size_t nul;
      while ((nul = buffer.find('\0')) != std::string::npos) {
        const Json command = Json::parse(buffer.substr(0, nul), nullptr, false);
        buffer.erase(0, nul + 1);
        if (command.is_object() && command.contains("id")) {
          fifos_->Send(Json{{"id", command["id"]}, {"result", Json::object()}}.dump());
          ++answered_;
        }
      }
    }
  }
  FifoPair* fifos_;
  std::atomic<int> answered_{0};
  std::thread thread_;
};

class DevToolsFifoPipeTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!dzengine::IsUnderWine())
      GTEST_SKIP() << "FIFOs are Wine's";
    ASSERT_TRUE(fifos_.ok()) << "no FIFOs in " << fifos_.where();
    ASSERT_TRUE(dzengine::StartEngineThreads());
  }
  void TearDown() override {
    if (dzengine::IsUnderWine())
      dzengine::StopEngineThreads();
  }
  FifoPair fifos_;
};

// Commands and their replies through both write ends and the synchronous read end; a burst that
// is larger than the room given to the synchronous write end takes the overlapped one part of the
// time, and every command still gets its own reply.
TEST_F(DevToolsFifoPipeTest, CommandsAndRepliesFlowBothWays) {
  auto connection = DevToolsConnection::Create(fifos_.TakeEnginePipe(1024));
  ASSERT_TRUE(connection->Start());
  {
    Answerer answerer(&fifos_);
    EXPECT_TRUE(connection->SendCommandSync("One", nullptr, "", 10000).ok());
    constexpr int kBurst = 2000;
    std::atomic<int> ok{0};
    for (int i = 0; i < kBurst; ++i) {
      connection->SendCommand("Burst", {{"text", std::string(i % 7 * 100, 'x')}}, "",
                              CallbackThread::kTransport, [&](DevToolsResponse response) {
                                if (response.ok())
                                  ++ok;
                              });
    }
    EXPECT_TRUE(testwait::WaitUntil([&] { return ok.load() == kBurst; }, 30000, 5));
    EXPECT_EQ(ok.load(), kBurst);
    // Close stops the read that waits for Chromium (no reply is due), then closes the write
    // ends, which ends the answerer.
    connection->Close(10000);
    EXPECT_FALSE(connection->IsConnected());
  }  // the answerer has seen the end of the engine's commands: both write ends are closed
}

// Close while the read waits for data that never comes: the interrupt ends it, Close returns
// well within its time, and a command waiting for its reply is answered as lost.
TEST_F(DevToolsFifoPipeTest, CloseEndsAReadThatWaitsForChromium) {
  auto connection = DevToolsConnection::Create(fifos_.TakeEnginePipe(4096));
  ASSERT_TRUE(connection->Start());
  std::atomic<int> status{-1};
  connection->SendCommand("NeverAnswered", nullptr, "", CallbackThread::kTransport,
                          [&](DevToolsResponse r) { status = static_cast<int>(r.status); });
  const DWORD start = GetTickCount();
  connection->Close(20000);
  EXPECT_LT(GetTickCount() - start, 10000u);  // not the Close timeout: the read was interrupted
  EXPECT_TRUE(testwait::WaitUntil([&] { return status.load() != -1; }, 10000, 5));
  EXPECT_EQ(status, static_cast<int>(Status::kConnectionLost));
}

// The peer's end of data still ends the connection by itself.
TEST_F(DevToolsFifoPipeTest, ThePeersEndOfDataClosesTheConnection) {
  auto connection = DevToolsConnection::Create(fifos_.TakeEnginePipe(4096));
  ASSERT_TRUE(connection->Start());
  fifos_.ClosePeerWrite();
  EXPECT_TRUE(connection->WaitUntilClosed(10000));
  connection->Close(5000);
}

// A peer that reads nothing: the synchronous write end takes only what the room allows, after
// which the writes go overlapped and the stall limit ends the connection - no sender waits for
// ever on a write that cannot finish.
TEST_F(DevToolsFifoPipeTest, APeerThatReadsNothingNeverBlocksASenderForEver) {
  auto connection = DevToolsConnection::Create(fifos_.TakeEnginePipe(4096));
  connection->SetWriteStallLimit(300);
  ASSERT_TRUE(connection->Start());
  std::atomic<bool> done{false};
  std::atomic<int> lost{0};
  std::thread sender([&] {
    // 200 KB in all, more than the FIFO holds.
    for (int i = 0; i < 2000 && connection->IsConnected(); ++i) {
      connection->SendCommand("Fill", {{"text", std::string(100, 'f')}}, "",
                              CallbackThread::kTransport, [&](DevToolsResponse r) {
                                if (r.status == Status::kConnectionLost)
                                  ++lost;
                              });
    }
    done = true;
  });
  EXPECT_TRUE(testwait::WaitUntil([&] { return done.load(); }, 30000, 5));
  if (!done.load()) {
    // A write that blocks for ever: unblock it so that the test can end, then fail.
    Answerer drain(&fifos_);
    connection->Close(5000);
    sender.join();
    FAIL() << "a write waited for ever";
  }
  sender.join();
  EXPECT_TRUE(connection->WaitUntilClosed(10000));
  EXPECT_GT(lost.load(), 0);
  connection->Close(5000);
}

}  // namespace

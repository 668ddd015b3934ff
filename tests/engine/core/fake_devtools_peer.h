// The Chromium end of a DevTools pipe, played by the test over two anonymous pipes.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace testing_devtools {

class FakeDevToolsPeer {
 public:
  // Makes the pipes; the engine's ends are engine_read() and engine_write(), opened for
  // overlapped I/O as the engine wants them. With |read_commands| false nobody reads what the
  // engine writes, so its writes fill the pipe and then wait.
  explicit FakeDevToolsPeer(bool read_commands = true) {
    static std::atomic<int> counter{0};
    const std::wstring base = L"\\\\.\\pipe\\dz-engine-test-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    MakePipe(base + L"-to-engine", PIPE_ACCESS_INBOUND, GENERIC_WRITE, &engine_read_, &peer_write_);
    MakePipe(base + L"-from-engine", PIPE_ACCESS_OUTBOUND, GENERIC_READ, &engine_write_,
             &peer_read_);
    if (read_commands)
      reader_ = std::thread([this] { ReadLoop(); });
  }
  ~FakeDevToolsPeer() {
    ClosePeerWrite();
    // The reader ends when the engine closes its write end; that is the test's job.
    if (reader_.joinable())
      reader_.join();
    CloseHandle(peer_read_);
  }

  HANDLE engine_read() const { return engine_read_; }
  HANDLE engine_write() const { return engine_write_; }

  // The next command the engine sent, waiting up to |timeout_ms|; null on timeout.
  nlohmann::json NextCommand(DWORD timeout_ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [this] { return !commands_.empty(); }))
      return nullptr;
    nlohmann::json command = std::move(commands_.front());
    commands_.pop_front();
    return command;
  }

  // Writes bytes as they are (frames included by the caller).
  bool SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (peer_write_ == INVALID_HANDLE_VALUE)
      return false;
    DWORD written = 0;
    size_t done = 0;
    while (done < bytes.size()) {
      if (!WriteFile(peer_write_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                     &written, nullptr))
        return false;
      done += written;
    }
    return true;
  }
  bool Send(const nlohmann::json& message) {
    return SendRaw(message.dump() + std::string(1, '\0'));
  }
  bool Reply(const nlohmann::json& command, nlohmann::json result) {
    return Send({{"id", command["id"]}, {"result", std::move(result)}});
  }

  // Ends the stream the engine reads: the engine sees Chromium go away.
  void ClosePeerWrite() {
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (peer_write_ != INVALID_HANDLE_VALUE)
      CloseHandle(peer_write_);
    peer_write_ = INVALID_HANDLE_VALUE;
  }

 private:
  // A byte pipe: the engine's end is the server (overlapped), the peer's the client.
  static void MakePipe(const std::wstring& name,
                       DWORD direction,
                       DWORD client_access,
                       HANDLE* engine_end,
                       HANDLE* peer_end) {
    *engine_end = CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 16,
                                   1 << 16, 0, nullptr);
    *peer_end = CreateFileW(name.c_str(), client_access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  void ReadLoop() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(peer_read_, chunk, sizeof(chunk), &read, nullptr) || read == 0)
        return;
      buffer.append(chunk, read);
      size_t nul;
      while ((nul = buffer.find('\0')) != std::string::npos) {
        nlohmann::json command = nlohmann::json::parse(buffer.substr(0, nul), nullptr, false);
        buffer.erase(0, nul + 1);
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(std::move(command));
        cv_.notify_all();
      }
    }
  }

  HANDLE engine_read_ = INVALID_HANDLE_VALUE;
  HANDLE engine_write_ = INVALID_HANDLE_VALUE;
  HANDLE peer_read_ = INVALID_HANDLE_VALUE;
  HANDLE peer_write_ = INVALID_HANDLE_VALUE;
  std::mutex write_mutex_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<nlohmann::json> commands_;
  std::thread reader_;
};

}  // namespace testing_devtools

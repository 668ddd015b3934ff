/*
 * Starts what the network tests run on, once per test program: either the whole of Chromium
 * through CEF or just the engine's own threads. A test file asks for one of them before gtest runs
 * its tests, and a global gtest environment then does the starting and stopping. Both requests
 * share one flag, so the first wins and later ones, with their switches, have no effect. Two
 * helpers run work on a new Windows thread or on a named CEF thread.
 */
#include "net_test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "include/cef_app.h"
#include "include/wrapper/cef_closure_task.h"
#include "engine/support/engine_log_capture.h"
#include "src/threads/engine_threads.h"
#include "src/net/net_stream_server.h"

namespace nettest {
namespace {

class SwitchApp : public CefApp {
 public:
  explicit SwitchApp(std::vector<std::string> switches) : switches_(std::move(switches)) {}
  void OnBeforeCommandLineProcessing(const CefString& process_type,
                                     CefRefPtr<CefCommandLine> command_line) override {
    for (const auto& item : switches_) {
      // Splits at the first equals sign only, so "a=b=c" becomes switch a with the value b=c.
      const size_t equals = item.find('=');
      if (equals == std::string::npos)
        command_line->AppendSwitch(item);
      else
        command_line->AppendSwitchWithValue(item.substr(0, equals), item.substr(equals + 1));
    }
  }

 private:
  std::vector<std::string> switches_;
  IMPLEMENT_REFCOUNTING(SwitchApp);
};

}  // namespace

// DZ_NET_TEST_LOG=1 prints the engine's log lines, for looking into a failing test.
void ShowEngineLogIfAsked() {
  char value[8] = {};
  if (GetEnvironmentVariableA("DZ_NET_TEST_LOG", value, sizeof(value)) && value[0] == '1')
    engine_testlog::EchoEngineLogToStderr();
}

namespace {

class ChromiumEnvironment : public testing::Environment {
 public:
  explicit ChromiumEnvironment(std::vector<std::string> switches)
      : switches_(std::move(switches)) {}
  void SetUp() override {
    ShowEngineLogIfAsked();
    CefSettings settings;
    // CEF runs its UI thread itself, which leaves the test thread free to block while it waits for
    // callbacks.
    settings.multi_threaded_message_loop = 1;
    CefMainArgs args(GetModuleHandleW(nullptr));
    ASSERT_TRUE(CefInitialize(args, settings, new SwitchApp(switches_), nullptr))
        << "Chromium could not be started";
  }
  void TearDown() override { CefShutdown(); }

 private:
  std::vector<std::string> switches_;
};

class ThreadsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ShowEngineLogIfAsked();
    dzengine::StreamServerChromiumSwitches();
    ASSERT_TRUE(dzengine::StartEngineThreads());
  }
  void TearDown() override { dzengine::StopEngineThreads(); }
};

}  // namespace

// One environment per test program, however many files ask for it.
bool& Registered() {
  // Created on the first call, so it is ready even when another file's global initialiser gets
  // here first.
  static bool registered = false;
  return registered;
}

void UseEngine(std::vector<std::string> switches) {
  if (Registered())
    return;
  Registered() = true;
  // gtest takes ownership of the environment and deletes it.
  testing::AddGlobalTestEnvironment(new ChromiumEnvironment(std::move(switches)));
}

void UseEngineThreadsOnly() {
  if (Registered())
    return;
  Registered() = true;
  testing::AddGlobalTestEnvironment(new ThreadsEnvironment());
}

namespace {

// Takes over the heap copy from RunOnNewThread and frees it once the work is done.
DWORD WINAPI NewThreadMain(LPVOID param) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(param));
  (*work)();
  return 0;
}

}  // namespace

void RunOnNewThread(std::function<void()> work) {
  auto* owned = new std::function<void()>(std::move(work));
  HANDLE thread = CreateThread(nullptr, 0, NewThreadMain, owned, 0, nullptr);
  if (thread) {
    // Closing the handle does not stop the thread; it only means nobody can join it, so work must
    // signal its own end.
    CloseHandle(thread);
  } else {
    (*owned)();  // no thread: run here rather than never
    delete owned;
  }
}

// False means that the task was not accepted or did not finish in time. After a timeout it may
// still run, so whatever it captures must outlive this call. Calling this from the target thread
// itself would block the task it waits for.
bool RunOn(CefThreadId thread, std::function<void()> work, DWORD timeout_ms) {
  // Shared with the task, so one that finishes after the timeout still writes to a live flag.
  auto done = std::make_shared<std::atomic<bool>>(false);
  if (!CefPostTask(thread, CefCreateClosureTask([work, done] {
                     work();
                     done->store(true);
                   })))
    return false;
  return WaitUntil([done] { return done->load(); }, timeout_ms);
}

}  // namespace nettest

// CefInitialize when Chromium is missing, never answers, or ends at once: false in the expected
// time, a clear log line, and nothing left running.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "chromium_test_support.h"
#include "include/cef_app.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/chromium/wine_chromium_launcher.h"

namespace {

// Leaves |handle|'s value all over the stack below the caller's frame, where the next call's
// frames (and what they leave unset) will be.
__attribute__((noinline)) void FillStackWith(HANDLE handle) {
  volatile HANDLE area[4096];
  for (auto& slot : area)
    slot = handle;
}

using testing_chromium::LiveProcessesOfSession;
using testing_chromium::LogCapture;
using testing_chromium::RunShell;
using testing_chromium::ScratchDir;
using testing_chromium::WaitFor;

class StartFailureTest : public testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure())
      std::fprintf(stderr, "engine log:\n%s\n", log_.All().c_str());
  }

  // A "chromium" that is a shell script of ours: it notes its arguments and pid, then |body|.
  std::string MakeFakeChromium(const std::string& body) {
    const std::string base = scratch_.unix_path();
    EXPECT_TRUE(scratch_.WriteFile("fake-chromium", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + base +
                                                        "/fake.args\necho $$ > " + base +
                                                        "/fake.pid\n" + body + "\n"));
    bool ran = false;
    RunShell("chmod 755 " + base + "/fake-chromium", 30000, &ran);
    EXPECT_TRUE(ran);
    return base + "/fake-chromium";
  }

  // The pipe directory the fake was given: its --user-data-dir is <directory>/profile.
  std::string PipeDirectoryOfFake() {
    const std::string args = scratch_.ReadFile("fake.args");
    const std::string key = "--user-data-dir=";
    const size_t at = args.find(key);
    if (at == std::string::npos)
      return std::string();
    const size_t end = args.find("/profile\n", at);
    return end == std::string::npos ? std::string()
                                    : args.substr(at + key.size(), end - at - key.size());
  }

  LogCapture log_;
  ScratchDir scratch_;
};

TEST_F(StartFailureTest, MissingChromiumFailsAtOnceWithAClearLine) {
  // Nothing there; a directory; a Windows program that is not there.
  const std::string kPaths[] = {"/nonexistent/chromium", "/tmp", "C:\\nonexistent\\chrome.exe"};
  for (const std::string& path : kPaths) {
    SCOPED_TRACE(path);
    const DWORD start = GetTickCount();
    EXPECT_FALSE(
        CefInitialize(CefMainArgs(), testing_chromium::StartSettings(path), nullptr, nullptr));
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_TRUE(log_.Contains("Chromium not found at " + path));
    EXPECT_FALSE(CefPostTask(TID_UI, CefCreateClosureTask([] {})));
    CefShutdown();  // nothing to do, and harmless
  }
}

TEST_F(StartFailureTest, ChromiumThatNeverAnswersTimesOutAndIsKilled) {
  const std::string fake = MakeFakeChromium("exec sleep 120");
  const DWORD start = GetTickCount();
  EXPECT_FALSE(
      CefInitialize(CefMainArgs(), testing_chromium::StartSettings(fake, 1500), nullptr, nullptr));
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed + 50, 1500u);
  EXPECT_LT(elapsed, 8000u);
  EXPECT_TRUE(log_.Contains("did not answer within 1500 ms"));

  // The fake was started as its own session leader, and its whole session is gone.
  const int sid = std::atoi(scratch_.ReadFile("fake.pid").c_str());
  ASSERT_GT(sid, 1);
  std::string left;
  EXPECT_TRUE(WaitFor(
      [&] {
        left = LiveProcessesOfSession(sid);
        return left.empty();
      },
      10000))
      << left;
  const std::string pipe_dir = PipeDirectoryOfFake();
  ASSERT_FALSE(pipe_dir.empty());
  EXPECT_TRUE(WaitFor([&] { return !testing_chromium::UnixPathExists(pipe_dir); }, 10000))
      << pipe_dir;
  EXPECT_FALSE(CefPostTask(TID_IO, CefCreateClosureTask([] {})));
}

TEST_F(StartFailureTest, ChromiumThatEndsAtOnceFailsWithoutWaitingForTheTimeout) {
  const std::string fake = MakeFakeChromium("echo 'fake chromium gives up' >&2\nexit 3");
  const DWORD start = GetTickCount();
  EXPECT_FALSE(
      CefInitialize(CefMainArgs(), testing_chromium::StartSettings(fake, 60000), nullptr, nullptr));
  EXPECT_LT(GetTickCount() - start, 15000u);
  EXPECT_TRUE(log_.Contains("failed to start"));
  const std::string pipe_dir = PipeDirectoryOfFake();
  ASSERT_FALSE(pipe_dir.empty());
  EXPECT_TRUE(WaitFor([&] { return !testing_chromium::UnixPathExists(pipe_dir); }, 10000));
}

// Every start and kill runs /bin/sh; what Wine hands back for it is not this process's to close.
// A handle closed there was once the UI thread's desktop, and no window could be made after.
TEST_F(StartFailureTest, StartingAShellClosesNoHandleOfThisProcess) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  for (int i = 0; i < 8; ++i) {
    FillStackWith(event);
    ASSERT_TRUE(dzengine::RunShellDetached(L"exit 0"));
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(event, &flags)) << "closed after start " << i;
  }
  CloseHandle(event);
  HWND window =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  EXPECT_NE(window, nullptr) << GetLastError();
  if (window)
    DestroyWindow(window);
}

TEST_F(StartFailureTest, ShutdownWithoutInitializeDoesNothing) {
  const DWORD start = GetTickCount();
  CefShutdown();
  CefShutdown();
  EXPECT_LT(GetTickCount() - start, 1000u);
  EXPECT_EQ(CefExecuteProcess(CefMainArgs(), nullptr, nullptr), -1);
  CefQuitMessageLoop();
  CefEnableHighDPISupport();
}

}  // namespace

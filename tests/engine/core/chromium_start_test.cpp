// CefInitialize and CefShutdown against the real Chromium: switches from the settings and the
// application arrive intact, the DevTools connection works, and stopping leaves nothing behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "chromium_test_support.h"
#include "include/cef_app.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/chromium/background_services.h"
#include "src/chromium/wine_chromium_launcher.h"
#include "src/chromium/engine_context.h"
#include "src/net/net_chromium_switches.h"

namespace {

using testing_chromium::CommandLineOf;
using testing_chromium::ListeningAddressesOfSession;
using testing_chromium::LiveProcessesOfSession;
using testing_chromium::LogCapture;
using testing_chromium::RunShell;
using testing_chromium::ScratchDir;
using testing_chromium::ShellWord;
using testing_chromium::WaitFor;

// Generous bounds: the machine may have two cores and run other tests at once.
constexpr DWORD kStartBoundMs = 60000;
constexpr DWORD kStopBoundMs = 30000;

// Supplies extra switches and notes how the engine calls the application. The notes are atomic
// because callbacks can come on the engine's UI thread while the test reads them on its own.
class TestApp : public CefApp, public CefBrowserProcessHandler {
 public:
  explicit TestApp(std::vector<std::pair<std::string, std::string>> switches)
      : switches_(std::move(switches)) {}

  // CefApp methods:
  void OnBeforeCommandLineProcessing(const CefString& process_type,
                                     CefRefPtr<CefCommandLine> command_line) override {
    ++command_line_calls;
    process_type_empty = process_type.empty();
    // The switches are a list and not a map, so a test can give one name twice and fix the order.
    // An empty value adds the switch without an equals sign.
    for (const auto& sw : switches_) {
      if (sw.second.empty())
        command_line->AppendSwitch(sw.first);
      else
        command_line->AppendSwitchWithValue(sw.first, sw.second);
    }
  }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }

  // CefBrowserProcessHandler methods:
  void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) override {
    ++child_calls;
    // The first test compares Chromium's arguments exactly and does not list this switch, so a
    // change made for child processes is not expected on the main command line.
    command_line->AppendSwitchWithValue("nx-high-dpi-support", "1");
  }
  void OnContextInitialized() override {
    // Set before the counter goes up: the test waits for the counter and then reads this flag.
    context_on_ui = CefCurrentlyOn(TID_UI);
    ++context_calls;
  }

  std::atomic<int> command_line_calls{0};
  std::atomic<bool> process_type_empty{false};
  std::atomic<int> child_calls{0};
  std::atomic<int> context_calls{0};
  std::atomic<bool> context_on_ui{false};

 private:
  std::vector<std::pair<std::string, std::string>> switches_;

  IMPLEMENT_REFCOUNTING(TestApp);
};

// Port 20000 becomes ":4E20", the form in which Linux lists socket addresses.
std::string HexPort(int port) {
  char text[16];
  std::snprintf(text, sizeof(text), ":%04X", port);
  return text;
}

// Stops the engine and checks that nothing of Chromium remains.
void ShutdownAndExpectNothingLeft() {
  // Read before CefShutdown, because the process id and directory are needed afterwards to look
  // for remains.
  const dzengine::ChromiumInfo info = dzengine::GetChromiumInfo();
  const std::string directory = cef_string_util::WideToUtf8(info.directory);
  const DWORD start = GetTickCount();
  CefShutdown();
  EXPECT_LT(GetTickCount() - start, kStopBoundMs);
  EXPECT_EQ(dzengine::GetDevToolsConnection(), nullptr);
  // With the engine stopped, the UI thread must no longer accept tasks.
  EXPECT_FALSE(CefPostTask(TID_UI, CefCreateClosureTask([] {})));
  ASSERT_GT(info.pid, 1);
  std::string left;
  EXPECT_TRUE(WaitFor(
      [&] {
        // Processes can take a moment to disappear, so the session is polled for up to 15 seconds.
        // The last listing is kept for the failure message.
        left = LiveProcessesOfSession(info.pid);
        return left.empty();
      },
      15000))
      << "still running:\n"
      << left;
  // The engine's own directory has to go. A cache path given in the settings is a different matter
  // and stays, as the first test checks.
  EXPECT_FALSE(testing_chromium::UnixPathExists(directory)) << directory;
}

// Collects the engine's log during each test and prints it only on failure. TearDown shuts down
// again even after a test that did so itself, so that a failed assertion cannot leave an engine
// running for the next test.
class ChromiumStartTest : public testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure())
      std::fprintf(stderr, "engine log:\n%s\n", log_.All().c_str());
    CefShutdown();  // whatever a failed test left running
  }

  LogCapture log_;
  ScratchDir scratch_;
};

TEST_F(ChromiumStartTest, EverySwitchArrivesIntactAndStoppingLeavesNothing) {
  // Chromium behind a wrapper in a directory whose name a shell would love to interpret; the
  // wrapper writes down the arguments it got.
  const std::string base = scratch_.unix_path();
  const std::string odd_dir =
      base + "/we\"ird $(touch " + base + "/pwned1) 'q' `touch " + base + "/pwned2` \\ end";
  const std::string wrapper = odd_dir + "/chromium";
  // A Windows path cannot hold '"' or '\\'; the cache path gets the rest of a shell's favourites.
  const std::string cache_dir = base + "/cache dir 'q' $HOME `id` ;& end";
  ASSERT_TRUE(scratch_.WriteFile("wrapper.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + base +
                                                   "/args.txt\nexec /usr/bin/chromium \"$@\"\n"));
  bool ran = false;
  // The cache directory does not exist yet: the engine makes it, private as Chromium would.
  const std::string setup =
      RunShell("mkdir -p " + ShellWord(odd_dir) + " && cp " + base + "/wrapper.sh " +
                   ShellWord(wrapper) + " && chmod 755 " + ShellWord(wrapper) + " && id -u",
               30000, &ran);
  ASSERT_TRUE(ran) << setup;
  const bool root = setup.find("0\n") == 0;
  // Less than 3.8 GB free in /dev/shm (a container's, say): Chromium is told to do without it.
  const bool small_shared_memory =
      RunShell("df -Pk /dev/shm | awk 'NR==2 {print ($4 < 3984589) ? \"small\" : \"big\"}'")
          .find("big") != 0;
  const std::string user_agent = "DzTest/1.0 (it's \"quoted\") $(touch " + base +
                                 "/pwned3) `touch " + base + "/pwned4` \\\\\" end";
  const std::string odd_value = "a'b\"c $(touch " + base + "/pwned5) \\ \n line two";
  CefSettings settings = testing_chromium::StartSettings(wrapper, 60000);
  settings.no_sandbox = 1;
  settings.multi_threaded_message_loop = 1;
  settings.user_agent = user_agent;
  settings.locale = "zh-CN";
  settings.accept_language_list = "zh-CN,zh;q=0.9,en";
  settings.cache_path = dzengine::ToWindowsPath(cef_string_util::Utf8ToWide(cache_dir));
  settings.log_file = dzengine::ToWindowsPath(cef_string_util::Utf8ToWide(base + "/chromium.log"));
  settings.log_severity = LOGSEVERITY_WARNING;
  ASSERT_FALSE(settings.cache_path.empty());
  CefRefPtr<TestApp> app(new TestApp({{"--plugin-policy", "allow"},
                                      {"renderer-process-limit", "12"},
                                      {"renderer-process-limit", "6"},
                                      {"dz-test-value", odd_value},
                                      {"--allow-outdated-plugins", ""}}));

  const DWORD start = GetTickCount();
  ASSERT_TRUE(CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, app.get(), nullptr));
  EXPECT_LT(GetTickCount() - start, kStartBoundMs);

  std::vector<std::string> expected;
  if (root)
    expected.push_back("--no-sandbox");
  if (small_shared_memory)
    expected.push_back("--disable-dev-shm-usage");
  for (const char* fixed : {"--headless", "--no-first-run", "--disable-background-networking",
                            "--disable-component-update", "--disable-sync",
                            "--disable-default-apps", "--no-default-browser-check"})
    expected.push_back(fixed);
  expected.push_back("--user-data-dir=" + cache_dir);
  expected.push_back("--user-agent=" + user_agent);
  expected.push_back("--lang=zh-CN");
  expected.push_back("--accept-lang=zh-CN,zh;q=0.9,en");
  expected.push_back("--enable-logging");
  expected.push_back("--log-file=" + base + "/chromium.log");
  expected.push_back("--log-level=1");
  expected.push_back("--plugin-policy=allow");
  expected.push_back("--renderer-process-limit=6");
  expected.push_back("--dz-test-value=a'b\"c $(touch " + base + "/pwned5) \\ ");
  expected.push_back(" line two");  // the wrapper writes one argument per line
  expected.push_back("--allow-outdated-plugins");
  // The network layer's own switches (its stream server runs now, so they are the same).
  for (const std::wstring& item : dzengine::NetworkChromiumSwitches())
    expected.push_back(CefString(item).ToString());
  for (const std::wstring& item : dzengine::BackgroundServiceSwitches())
    expected.push_back(CefString(item).ToString());
  expected.push_back("--remote-debugging-pipe");
  expected.push_back("about:blank");  // the window Chromium opens by itself shows a blank page
  std::vector<std::string> got;
  {
    const std::string text = scratch_.ReadFile("args.txt");
    size_t from = 0;
    while (from < text.size()) {
      size_t nl = text.find('\n', from);
      if (nl == std::string::npos)
        nl = text.size();
      got.push_back(text.substr(from, nl - from));
      from = nl + 1;
    }
  }
  EXPECT_EQ(got, expected);
  for (const char* pwned : {"pwned1", "pwned2", "pwned3", "pwned4", "pwned5"})
    EXPECT_FALSE(scratch_.Exists(pwned)) << pwned;

  // The application was asked once each; the context callback comes on the UI thread.
  EXPECT_EQ(app->command_line_calls, 1);
  EXPECT_TRUE(app->process_type_empty);
  EXPECT_EQ(app->child_calls, 1);
  EXPECT_TRUE(WaitFor([&] { return app->context_calls == 1; }, 10000));
  EXPECT_TRUE(app->context_on_ui);

  // A command round trip through the engine's own connection.
  std::shared_ptr<dzengine::DevToolsConnection> connection = dzengine::GetDevToolsConnection();
  ASSERT_NE(connection, nullptr);
  dzengine::DevToolsResponse version =
      connection->SendCommandSync("Browser.getVersion", nullptr, "", 10000);
  ASSERT_TRUE(version.ok()) << version.Describe("Browser.getVersion");
  EXPECT_NE(version.result.value("product", "").find("Chrome/"), std::string::npos);
  EXPECT_EQ(version.result.value("userAgent", ""), user_agent);

  // Chromium runs in a session of its own, listens on no TCP port and has its profile where the
  // settings said.
  const dzengine::ChromiumInfo info = dzengine::GetChromiumInfo();
  ASSERT_GT(info.pid, 1);
  EXPECT_FALSE(LiveProcessesOfSession(info.pid).empty());
  EXPECT_TRUE(ListeningAddressesOfSession(info.pid).empty());
  EXPECT_TRUE(testing_chromium::UnixPathExists(cef_string_util::WideToUtf8(info.directory)));
  EXPECT_FALSE(
      testing_chromium::UnixPathExists(cef_string_util::WideToUtf8(info.directory) + "/profile"));

  // Running already: a second start is refused and changes nothing.
  EXPECT_FALSE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  EXPECT_EQ(dzengine::GetChromiumInfo().pid, info.pid);

  ShutdownAndExpectNothingLeft();
  EXPECT_FALSE(RunShell("ls " + ShellWord(cache_dir)).empty());  // Chromium's profile
  EXPECT_EQ(
      RunShell("stat -c %a " + ShellWord(cache_dir) + " " + ShellWord(cache_dir + "/Default")),
      "700\n700\n");
  // The application's profile got the preferences that keep the background services off, and
  // Chromium kept them.
  EXPECT_NE(RunShell("cat " + ShellWord(cache_dir + "/Default/Preferences"))
                .find("\"network_prediction_options\":2"),
            std::string::npos);
}

TEST_F(ChromiumStartTest, DefaultsAndARemoteDebuggingPortOnLoopbackOnly) {
  const int port = 20000 + static_cast<int>(GetCurrentProcessId() % 20000);
  CefSettings settings = testing_chromium::StartSettings("", 60000);
  settings.remote_debugging_port = port;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));

  const dzengine::ChromiumInfo info = dzengine::GetChromiumInfo();
  const std::string directory = cef_string_util::WideToUtf8(info.directory);
  const std::vector<std::string> args = CommandLineOf(info.pid);
  auto has = [&](const std::string& arg) {
    for (const auto& a : args) {
      if (a == arg)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(has("--remote-debugging-port=" + std::to_string(port)));
  EXPECT_TRUE(has("--remote-debugging-address=127.0.0.1"));
  EXPECT_TRUE(has("--user-data-dir=" + directory + "/profile"));  // no cache path: private
  for (const std::wstring& item : dzengine::BackgroundServiceSwitches())
    EXPECT_TRUE(has(CefString(item).ToString())) << CefString(item).ToString();
  EXPECT_EQ(args.back(), "about:blank");
  // The private profile started with the preferences that keep the background services off.
  const std::string local_state = RunShell("cat " + ShellWord(directory + "/profile/Local State"));
  EXPECT_NE(local_state.find("\"component_updates_enabled\":false"), std::string::npos)
      << local_state;
  const std::string preferences =
      RunShell("cat " + ShellWord(directory + "/profile/Default/Preferences"));
  EXPECT_NE(preferences.find("\"network_prediction_options\":2"), std::string::npos) << preferences;
  EXPECT_EQ(RunShell("stat -c %a " + ShellWord(directory + "/profile/Default/Preferences")),
            "600\n");

  std::vector<std::string> listening;
  EXPECT_TRUE(WaitFor(
      [&] {
        listening = ListeningAddressesOfSession(info.pid);
        return !listening.empty();
      },
      15000));
  ASSERT_EQ(listening.size(), 1u);
  EXPECT_EQ(listening[0], "0100007F" + HexPort(port));

  ShutdownAndExpectNothingLeft();
}

TEST_F(ChromiumStartTest, ChromiumDyingWhileRunningIsNoticedAndShutdownStillCleansUp) {
  ASSERT_TRUE(
      CefInitialize(CefMainArgs(), testing_chromium::StartSettings("", 60000), nullptr, nullptr));
  std::shared_ptr<dzengine::DevToolsConnection> connection = dzengine::GetDevToolsConnection();
  ASSERT_NE(connection, nullptr);
  // The listener holds a reference to this local, which stays alive until the final shutdown in
  // this test is done.
  std::atomic<bool> closed_on_ui{false};
  connection->AddClosedListener(dzengine::CallbackThread::kUI,
                                [&] { closed_on_ui = CefCurrentlyOn(TID_UI); });

  const int pid = dzengine::GetChromiumInfo().pid;
  // Guards the kill below: process 0 would mean the caller's whole process group, and 1 is the
  // init process.
  ASSERT_GT(pid, 1);
  // Only the main process is killed; the check at the end covers whatever else is left in its
  // session.
  RunShell("kill -KILL " + std::to_string(pid));
  EXPECT_TRUE(WaitFor([&] { return closed_on_ui.load(); }, 15000));
  // Once the connection is closed, a command must report that state and not a timeout or an
  // answer.
  EXPECT_EQ(connection->SendCommandSync("Browser.getVersion", nullptr, "", 10000).status,
            dzengine::DevToolsResponse::Status::kNotConnected);
  // Gives up the test's own reference first, so that it does not keep the connection object alive
  // through the shutdown.
  connection.reset();
  ShutdownAndExpectNothingLeft();
}

}  // namespace

// CefSettings and the application's switches turned into Chromium's command line, and the
// choice of the Chromium to start and of the time to wait for it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "src/chromium/background_services.h"
#include "src/chromium/chromium_switches.h"
#include "src/chromium/engine_config.h"

namespace {

using dzengine::BuildChromiumSwitches;

// The order counts: the tests compare this list element by element with the start of the result.
const std::vector<std::wstring> kFixed = {L"--headless",
                                          L"--no-first-run",
                                          L"--disable-background-networking",
                                          L"--disable-component-update",
                                          L"--disable-sync",
                                          L"--disable-default-apps",
                                          L"--no-default-browser-check"};

// Stands in for Wine's path lookup, so the tests need no real drives. The two characters of the
// drive are replaced and the slashes turned: C:\Data\Cache becomes /unix/Data/Cache. The path must
// have at least those two characters, as substr(2) throws on a shorter one.
std::wstring FakeUnixPath(const std::wstring& windows_path) {
  if (windows_path.rfind(L"Q:", 0) == 0)
    return std::wstring();  // a drive Wine does not know
  std::wstring out = L"/unix" + windows_path.substr(2);
  for (wchar_t& c : out) {
    if (c == L'\\')
      c = L'/';
  }
  return out;
}

// Checks that the fixed switches come first and returns what follows them, so that each test lists
// only what its own settings add.
std::vector<std::wstring> Tail(const std::vector<std::wstring>& all) {
  EXPECT_GE(all.size(), kFixed.size());
  EXPECT_TRUE(std::equal(kFixed.begin(), kFixed.end(), all.begin()));
  return std::vector<std::wstring>(all.begin() + static_cast<std::ptrdiff_t>(kFixed.size()),
                                   all.end());
}

TEST(ChromiumSwitchesTest, DefaultSettingsGiveTheFixedSwitchesAndAPrivateProfile) {
  const auto result = BuildChromiumSwitches(CefSettings(), {}, &FakeUnixPath);
  EXPECT_EQ(result.switches, kFixed);
  // No cache path was set, so no --user-data-dir was written and the caller has to supply a
  // profile.
  EXPECT_TRUE(result.needs_private_profile);
}

TEST(ChromiumSwitchesTest, SettingsMapInOrder) {
  CefSettings settings;
  settings.no_sandbox = 1;  // never adds --no-sandbox by itself
  // This becomes --user-data-dir, which is why no private profile is needed below.
  settings.cache_path = L"C:\\Data\\Cache";
  settings.user_agent = "UA/1.0 (x)";
  settings.locale = "zh-CN";
  settings.accept_language_list = "zh-CN,zh,zh-TW,en";
  settings.log_file = L"C:\\log\\debug.log";
  // Verbose is the one severity here that takes two switches: --log-level=0 and, on top of it,
  // --v=1.
  settings.log_severity = LOGSEVERITY_VERBOSE;
  // A port brings a second switch with it, binding the debugging address to 127.0.0.1.
  settings.remote_debugging_port = 8731;
  settings.background_color = 0xFF336699;  // kept for the browsers, no switch
  const auto result = BuildChromiumSwitches(settings, {}, &FakeUnixPath);
  EXPECT_FALSE(result.needs_private_profile);
  // The vectors are compared whole, so a switch that is missing, added or out of place fails the
  // test.
  EXPECT_EQ(Tail(result.switches),
            (std::vector<std::wstring>{
                L"--user-data-dir=/unix/Data/Cache", L"--user-agent=UA/1.0 (x)", L"--lang=zh-CN",
                L"--accept-lang=zh-CN,zh,zh-TW,en", L"--enable-logging",
                L"--log-file=/unix/log/debug.log", L"--log-level=0", L"--v=1",
                L"--remote-debugging-port=8731", L"--remote-debugging-address=127.0.0.1"}));
}

TEST(ChromiumSwitchesTest, LogSeverities) {
  // The default severity writes no switch at all and leaves the level to Chromium. Fatal and
  // disable share level 3; what sets disable apart is how it treats a log file, checked after the
  // loop.
  const struct {
    cef_log_severity_t severity;
    std::vector<std::wstring> switches;
  } kCases[] = {
      {LOGSEVERITY_DEFAULT, {}},
      {LOGSEVERITY_INFO, {L"--log-level=0"}},
      {LOGSEVERITY_WARNING, {L"--log-level=1"}},
      {LOGSEVERITY_ERROR, {L"--log-level=2"}},
      {LOGSEVERITY_FATAL, {L"--log-level=3"}},
      {LOGSEVERITY_DISABLE, {L"--log-level=3"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.severity));
    CefSettings settings;
    settings.log_severity = c.severity;
    EXPECT_EQ(Tail(BuildChromiumSwitches(settings, {}, &FakeUnixPath).switches), c.switches);
  }
  // A disabled log writes no file even when one is named.
  CefSettings disabled;
  disabled.log_file = L"C:\\log\\debug.log";
  disabled.log_severity = LOGSEVERITY_DISABLE;
  // Neither --log-file nor --enable-logging may appear here, only the level.
  EXPECT_EQ(Tail(BuildChromiumSwitches(disabled, {}, &FakeUnixPath).switches),
            (std::vector<std::wstring>{L"--log-level=3"}));
}

TEST(ChromiumSwitchesTest, PathsWithoutAUnixPathAndBadPortsAreLeftOut) {
  CefSettings settings;
  // The fake lookup gives an empty string for drive Q:, so neither path can be written as a
  // switch. Without a usable cache path the result asks for a private profile, just as if none had
  // been set.
  settings.cache_path = L"Q:\\nowhere";
  settings.log_file = L"Q:\\nowhere.log";
  // Above 65535, the highest TCP port. A port left out must not leave its address switch behind
  // either.
  settings.remote_debugging_port = 70000;
  const auto result = BuildChromiumSwitches(settings, {}, &FakeUnixPath);
  EXPECT_TRUE(result.needs_private_profile);
  EXPECT_EQ(result.switches, kFixed);
  settings.remote_debugging_port = -1;
  EXPECT_EQ(BuildChromiumSwitches(settings, {}, &FakeUnixPath).switches, kFixed);
}

TEST(ChromiumSwitchesTest, ApplicationSwitchesFollowAsTheyAre) {
  CefSettings settings;
  settings.locale = "en-US";
  const std::vector<std::wstring> app = {L"--process-per-tab", L"--lang=fr",
                                         L"--plugin-policy=allow", L"--remote-debugging-port=9222"};
  const auto result = BuildChromiumSwitches(settings, app, &FakeUnixPath);
  EXPECT_EQ(Tail(result.switches),
            (std::vector<std::wstring>{L"--lang=en-US", L"--process-per-tab", L"--lang=fr",
                                       L"--plugin-policy=allow", L"--remote-debugging-port=9222",
                                       L"--remote-debugging-address=127.0.0.1"}));

  // An address the application chose is its own; a user data directory of its own too.
  const auto own =
      BuildChromiumSwitches(CefSettings(),
                            {L"--remote-debugging-port=1", L"--remote-debugging-address=0.0.0.0",
                             L"--user-data-dir=/elsewhere"},
                            &FakeUnixPath);
  EXPECT_EQ(Tail(own.switches), (std::vector<std::wstring>{L"--remote-debugging-port=1",
                                                           L"--remote-debugging-address=0.0.0.0",
                                                           L"--user-data-dir=/elsewhere"}));
  EXPECT_FALSE(own.needs_private_profile);
}

// Chromium reads only the last --disable-features: the background services the engine turns off
// must stay off beside the features an application turns off itself.
TEST(ChromiumSwitchesTest, TheEnginesDisabledFeaturesJoinTheApplications) {
  // The application's list is already there when the engine adds its own switches, so the two
  // values have to be merged into one switch.
  std::vector<std::wstring> switches = {L"--headless", L"--disable-features=Foo,Bar"};
  dzengine::AddEngineSwitches(dzengine::BackgroundServiceSwitches(), &switches);
  std::wstring disabled;
  int count = 0;
  for (const auto& text : switches) {
    // Counts the switches of that name as well as reading the value: a second one would make
    // Chromium ignore the first.
    if (dzengine::SwitchName(text) == L"disable-features") {
      disabled = dzengine::SwitchValue(text);
      ++count;
    }
  }
  EXPECT_EQ(count, 1);
  // ",Foo,Bar" is eight characters long, so it has to be the very end of the value. Its leading
  // comma shows that the engine's features stand before it.
  EXPECT_EQ(disabled.rfind(L",Foo,Bar"), disabled.size() - 8) << CefString(disabled).ToString();
  for (const wchar_t* feature : {L"AutofillServerCommunication", L"NetworkTimeServiceQuerying",
                                 L"OptimizationGuideModelDownloading", L"PreconnectToSearch"})
    EXPECT_NE(disabled.find(feature), std::wstring::npos) << CefString(feature).ToString();
  // A switch of the application's own stays as it is.
  switches = {L"--gaia-url=https://accounts.example/"};
  dzengine::AddEngineSwitches(dzengine::BackgroundServiceSwitches(), &switches);
  EXPECT_EQ(switches[0], L"--gaia-url=https://accounts.example/");
  // Entry 0 is the application's; everything after it was added by the engine, which must not add
  // a --gaia-url of its own.
  for (size_t i = 1; i < switches.size(); ++i)
    EXPECT_NE(dzengine::SwitchName(switches[i]), L"gaia-url");
}

// The Chromium a start with the given settings uses.
class EngineConfigTest : public testing::Test {
 protected:
  // The variable belongs to the whole process. A null value deletes it, so a test that sets it
  // does not change the Chromium path of the tests after it.
  void TearDown() override { SetEnvironmentVariableW(L"DOZUREZU_CHROMIUM", nullptr); }
};

TEST_F(EngineConfigTest, ChromiumPathComesFromSettingsThenEnvironmentThenDefault) {
  // Cleared first, because the shell that runs the tests may have it set.
  SetEnvironmentVariableW(L"DOZUREZU_CHROMIUM", nullptr);
  CefSettings settings;
  EXPECT_EQ(dzengine::EngineConfigFrom(settings).chromium_path, L"/usr/bin/chromium");
  EXPECT_EQ(dzengine::EngineConfigFrom(settings).origin, "browser_subprocess_path");

  // With no path in the settings, the environment wins over the default.
  SetEnvironmentVariableW(L"DOZUREZU_CHROMIUM", L"/opt/chromium/chrome");
  EXPECT_EQ(dzengine::EngineConfigFrom(settings).chromium_path, L"/opt/chromium/chrome");

  // The variable is still set at this point, so this shows that the settings win over it. The
  // origin text comes back as the source of the path.
  settings.browser_subprocess_path = L"/from/config";
  settings.browser_subprocess_path_origin = "[Engine] ChromiumPath in C:\\host\\config.ini";
  const dzengine::EngineConfig config = dzengine::EngineConfigFrom(settings);
  EXPECT_EQ(config.chromium_path, L"/from/config");
  EXPECT_EQ(config.chromium_source, "[Engine] ChromiumPath in C:\\host\\config.ini");
}

TEST_F(EngineConfigTest, SearchWindowsBrowserLeavesThePathToTheSearchUnderWine) {
  SetEnvironmentVariableW(L"DOZUREZU_CHROMIUM", nullptr);
  CefSettings settings;
  EXPECT_FALSE(dzengine::EngineConfigFrom(settings).search_windows_browser);
  settings.search_installed_browser = 1;
  EXPECT_TRUE(dzengine::EngineConfigFrom(settings).search_windows_browser);
  // An empty path instead of /usr/bin/chromium: the default must not stand in the way of the
  // search.
  EXPECT_EQ(dzengine::EngineConfigFrom(settings).chromium_path, L"");

  // A path named in the environment is used even when the search is switched on.
  SetEnvironmentVariableW(L"DOZUREZU_CHROMIUM", L"C:\\Chrome\\chrome.exe");
  EXPECT_EQ(dzengine::EngineConfigFrom(settings).chromium_path, L"C:\\Chrome\\chrome.exe");
  EXPECT_EQ(dzengine::EngineConfigFrom(settings).chromium_source, "DOZUREZU_CHROMIUM");
}

TEST_F(EngineConfigTest, StartTimeout) {
  // Zero and negative values fall back to 20000 ms, and larger ones are cut to 600000 ms:
  // 999999999 becomes 600000, while 600000 itself passes unchanged.
  const struct {
    int setting;
    DWORD expected;
  } kCases[] = {
      {0, 20000}, {1500, 1500}, {-5, 20000}, {999999999, 600000}, {600000, 600000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.setting);
    CefSettings settings;
    settings.chromium_start_timeout_ms = c.setting;
    EXPECT_EQ(dzengine::EngineConfigFrom(settings).start_timeout_ms, c.expected);
  }
}

}  // namespace

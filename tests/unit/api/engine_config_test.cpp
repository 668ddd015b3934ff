// The engine's keys of config.ini reach the engine through its settings: which Chromium it
// starts, whether it looks for an installed browser, and how long it waits.
#include <gtest/gtest.h>

#include <string>

#include "api/cef_settings_builder.h"
#include "common/string_convert.h"
#include "test_config_file.h"

namespace {

// Writes keys into a temporary config, runs ApplyEngineConfig on a CefSettings and checks the
// three values it fills: browser path, installed-browser search and start timeout. The first test
// covers an empty config, the second one key at a time.
TEST(EngineConfigTest, NothingConfiguredLeavesTheChoiceToTheEngine) {
  TestConfigFile config;
  CefSettings settings;
  // Starts non-empty so that the check below proves the call clears a path already set, rather
  // than leaving it alone.
  settings.browser_subprocess_path = L"C:\\dll\\ZuZededava.exe";
  ApplyEngineConfig(settings);
  EXPECT_TRUE(settings.browser_subprocess_path.empty());
  // The origin names the key and the file even when no path is configured.
  EXPECT_EQ(settings.browser_subprocess_path_origin.ToString(),
            "[Engine] ChromiumPath in " + WideToUtf8(config.path()));
  EXPECT_EQ(settings.search_installed_browser, 0);
  EXPECT_EQ(settings.chromium_start_timeout_ms, 0) << "the engine's default";
}

TEST(EngineConfigTest, KeysGoToTheirSettings) {
  // Each row sets one key, so the other two expectations stay at their defaults:
  // SearchWindowsBrowser=1 gives an empty path, search 1 and timeout 0. Rows under "Other" expect
  // no effect at all.
  const struct {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
    std::wstring path;
    int search;
    int timeout;
  } kCases[] = {
      {L"Engine", L"ChromiumPath", L"/from/config", L"/from/config", 0, 0},
      {L"Engine", L"ChromiumPath", L"C:\\Program Files\\Chrome\\chrome.exe",
       L"C:\\Program Files\\Chrome\\chrome.exe", 0, 0},
      {L"Engine", L"SearchWindowsBrowser", L"1", L"", 1, 0},
      {L"Engine", L"SearchWindowsBrowser", L"0", L"", 0, 0},
      {L"Engine", L"StartTimeoutMs", L"1500", L"", 0, 1500},
      // Bounds are the engine's: values go as they are.
      {L"Engine", L"StartTimeoutMs", L"-5", L"", 0, -5},
      {L"Other", L"StartTimeoutMs", L"1500", L"", 0, 0},
      {L"Other", L"ChromiumPath", L"/elsewhere", L"", 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(WideToUtf8(std::wstring(c.section) + L"/" + c.key + L"=" + c.value));
    // A new file and new settings for each row keep one row's key from satisfying the next.
    TestConfigFile config;
    config.Set(c.section, c.key, c.value);
    CefSettings settings;
    ApplyEngineConfig(settings);
    EXPECT_EQ(settings.browser_subprocess_path.ToWString(), c.path);
    EXPECT_EQ(settings.search_installed_browser, c.search);
    EXPECT_EQ(settings.chromium_start_timeout_ms, c.timeout);
  }
}

}  // namespace

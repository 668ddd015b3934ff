// The config.ini readers: long texts and the cached flags.
#include <gtest/gtest.h>

#include <string>

#include "api/config.h"
#include "api/process_state.h"
#include "test_config_file.h"

using namespace dz;

namespace {

// Writes keys through a TestConfigFile and reads them back. ReadIniString is given the file's
// path, while the flag readers take none and hold a reading for about a second. The tests that
// change a flag therefore sleep past that second before expecting the new value.
TEST(ReadIniString, ValuesOfEveryLength) {
  TestConfigFile config;
  // 4094 to 4096 straddle a power of two, where a fixed buffer would cut the text. Length 0
  // expects the empty value, not the default "d".
  for (size_t length : {0u, 1u, 4094u, 4095u, 4096u, 9000u, 70000u}) {
    const std::wstring value(length, L'x');
    config.Set(L"S", L"k", value);
    EXPECT_EQ(config::ReadIniString(L"S", L"k", L"d", config.path()), value) << length;
  }
  EXPECT_EQ(config::ReadIniString(L"S", L"missing", L"fallback", config.path()), L"fallback");
  EXPECT_EQ(config::ReadIniString(L"S", L"k", L"d", L"Z:\\no\\such\\config.ini"), L"d");
}

TEST(CachedFlags, DevModeIsReadAtMostOnceASecond) {
  TestConfigFile config;
  config.Set(L"Cef", L"DevMode", L"1");
  EXPECT_TRUE(config::IsDevMode());
  config.Set(L"Cef", L"DevMode", L"0");
  EXPECT_TRUE(config::IsDevMode()) << "the first reading holds within a second";
  Sleep(1100);
  EXPECT_FALSE(config::IsDevMode());
}

TEST(CachedFlags, Defaults) {
  TestConfigFile config;
  EXPECT_FALSE(config::IsDevMode());
  EXPECT_TRUE(config::IsContextMenuEnabled());
}

TEST(CachedFlags, ForcedContextMenuSkipsTheFile) {
  TestConfigFile config;
  config.Set(L"Cef", L"ContextMenu", L"0");
  EXPECT_FALSE(config::IsContextMenuEnabled());
  process_state::SetContextMenuForced(true);
  EXPECT_FALSE(config::IsContextMenuEnabled()) << "a value cached before the override holds";
  Sleep(1100);
  EXPECT_TRUE(config::IsContextMenuEnabled());
  process_state::SetContextMenuForced(false);
  // The forced answer was cached as well, so the file's 0 shows only after this second wait.
  Sleep(1100);
  EXPECT_FALSE(config::IsContextMenuEnabled());
}

}  // namespace

// Which program the engine starts and what it starts it with: a bare name in the configuration
// (App Paths for the user, then the machine, then PATH, never the current directory), the
// program behind a distribution's launcher script, and the preferences written into the
// profile.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chromium_test_support.h"
#include "include/cef_app.h"
#include "include/internal/cef_string.h"
#include "src/chromium/chromium_discovery.h"
#include "src/chromium/engine_config.h"
#include "src/chromium/profile_preferences.h"
#include "src/chromium/wine_chromium_launcher.h"

namespace {

using testing_chromium::LogCapture;
using testing_chromium::RunShell;
using testing_chromium::ScratchDir;
using testing_chromium::ShellWord;

// Ends in a backslash so that a program's name can be appended directly.
constexpr wchar_t kAppPaths[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

std::string Utf8(const std::wstring& text) {
  return cef_string_util::WideToUtf8(text);
}
std::wstring Wide(const std::string& text) {
  return cef_string_util::Utf8ToWide(text);
}

// --- A bare name ------------------------------------------------------------------------------

// A program name of this run only, its App Paths entries, PATH and the current directory,
// restored afterwards.
class BareNameTest : public testing::Test {
 protected:
  // The process id keeps the name apart from installed programs and from other runs at the same
  // time. The current directory becomes one that a test can fill with a decoy program, while the
  // old directory and PATH are kept for TearDown.
  void SetUp() override {
    name_ = L"dz-test-browser-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    for (const char* dir : {"user", "machine", "path1", "path2", "current"})
      RunShell("mkdir -p " + ShellWord(scratch_.unix_path() + "/" + dir));
    wchar_t buffer[MAX_PATH * 4] = {};
    GetCurrentDirectoryW(MAX_PATH * 4, buffer);
    old_directory_ = buffer;
    old_path_ = dzengine::EnvironmentVariable(L"PATH");
    ASSERT_TRUE(SetCurrentDirectoryW(Dir("current").c_str()));
  }
  // The process leaves the scratch directory before the fixture's members are destroyed. The
  // registry keys are deleted whether or not a test made them; deleting a missing key only returns
  // an error, which is ignored.
  void TearDown() override {
    SetCurrentDirectoryW(old_directory_.c_str());
    SetEnvironmentVariableW(L"PATH", old_path_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, (kAppPaths + name_).c_str());
    // The 32-bit view has to be the same as in Register, or the machine's entry could stay behind.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (kAppPaths + name_).c_str(), KEY_WOW64_32KEY, 0);
    if (HasFailure())
      std::fprintf(stderr, "engine log:\n%s\n", log_.All().c_str());
  }

  std::wstring Dir(const char* dir) const { return scratch_.windows_path() + L"\\" + Wide(dir); }
  std::wstring Program(const char* dir) const { return Dir(dir) + L"\\" + name_; }
  // Two bytes are enough, since the tests only compare the path that is found and never run the
  // file. A failed ASSERT leaves just this helper, not the test that called it.
  void MakeProgram(const char* dir) {
    ASSERT_TRUE(scratch_.WriteFile(std::string(dir) + "/" + Utf8(name_), "MZ"));
  }
  // Writes the key's default value, which is where App Paths keeps the program's full path.
  void Register(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, (kAppPaths + name_).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | (root == HKEY_LOCAL_MACHINE ? KEY_WOW64_32KEY : 0),
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null: a path of 20 characters takes 42
    // bytes.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  ScratchDir scratch_;
  LogCapture log_;
  std::wstring name_;
  std::wstring old_directory_;
  std::wstring old_path_;
};

// A name may contain spaces. "C:msedge.exe" has no slash but still names a place, the current
// directory of drive C, so it does not count as bare; neither does an empty name.
TEST_F(BareNameTest, IsANameWithoutADirectory) {
  for (const wchar_t* bare : {L"msedge.exe", L"chrome", L"my browser.exe"})
    EXPECT_TRUE(dzengine::IsBareProgramName(bare)) << Utf8(bare);
  for (const wchar_t* path : {L"", L".\\msedge.exe", L"sub/chrome.exe", L"C:msedge.exe",
                              L"C:\\Edge\\msedge.exe", L"/usr/bin/chromium"})
    EXPECT_FALSE(dzengine::IsBareProgramName(path)) << Utf8(path);
}

TEST_F(BareNameTest, UserThenMachineThenPathNeverTheCurrentDirectory) {
  // Where a case expects an early place to win, the later places hold the program too, so a search
  // in the wrong order would return a different directory.
  const struct {
    const char* what;
    bool user;          // an App Paths entry for the user
    bool user_missing;  // ... that names a program that is not there
    bool machine;       // an App Paths entry for the machine
    bool in_path;       // the program in the second directory of PATH
    const char* found;  // the directory it is found in; null: nowhere
  } kCases[] = {
      {"the user's entry first", true, false, true, true, "user"},
      {"then the machine's", false, false, true, true, "machine"},
      {"an entry of a missing program does not count", true, true, true, true, "machine"},
      {"then PATH", false, false, false, true, "path2"},
      {"never the current directory", false, false, false, false, nullptr},
  };
  // This decoy stays for all the cases. In the last one it is the only copy, so a search that
  // looked in the current directory would find it.
  MakeProgram("current");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case starts from nothing: entries and files left by the one before would otherwise be
    // found again.
    RegDeleteKeyW(HKEY_CURRENT_USER, (kAppPaths + name_).c_str());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (kAppPaths + name_).c_str(), KEY_WOW64_32KEY, 0);
    for (const char* dir : {"user", "machine", "path2"})
      RunShell("rm -f " + ShellWord(scratch_.unix_path() + "/" + dir + "/" + Utf8(name_)));
    if (c.user) {
      // The entry is written in either case. With user_missing set it names a file that was
      // removed above, so the search has to go on to the machine's entry.
      if (!c.user_missing)
        MakeProgram("user");
      Register(HKEY_CURRENT_USER, Program("user"));
    }
    if (c.machine) {
      MakeProgram("machine");
      Register(HKEY_LOCAL_MACHINE, Program("machine"));
    }
    if (c.in_path)
      MakeProgram("path2");
    // "." and a relative entry would both mean the current directory.
    SetEnvironmentVariableW(L"PATH",
                            (L".;current;\"" + Dir("path1") + L"\";" + Dir("path2")).c_str());
    // PATH now holds two entries that lead to the current directory, a quoted one without the
    // program, and last the one that may hold it. Finding "path2" therefore also shows that the
    // search goes on past the others.
    const dzengine::FoundBrowser found = dzengine::FindProgramByName(name_);
    // A search that finds nothing has to return an empty path.
    EXPECT_EQ(Utf8(found.path), c.found ? Utf8(Program(c.found)) : std::string());
    if (!c.found) {
      // When nothing is found, the result lists the places tried. Both registry roots and the full
      // path in the last directory of PATH must be among them, and the decoy in the current
      // directory must not.
      std::string looked;
      for (const auto& place : found.looked)
        looked += place + "\n";
      EXPECT_NE(looked.find("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                            "App Paths\\" +
                            Utf8(name_)),
                std::string::npos)
          << looked;
      EXPECT_NE(looked.find("HKEY_LOCAL_MACHINE"), std::string::npos) << looked;
      EXPECT_NE(looked.find(Utf8(Program("path2"))), std::string::npos) << looked;
      EXPECT_EQ(looked.find(Utf8(Program("current"))), std::string::npos) << looked;
    }
  }
}

TEST_F(BareNameTest, ANameWithoutExtensionIsTriedWithExe) {
  MakeProgram("path2");
  SetEnvironmentVariableW(L"PATH", Dir("path2").c_str());
  // Cuts the four characters of ".exe" that SetUp put at the end; the path found must have them
  // again.
  const std::wstring stem = name_.substr(0, name_.size() - 4);
  EXPECT_EQ(Utf8(dzengine::FindProgramByName(stem).path), Utf8(Program("path2")));
}

TEST_F(BareNameTest, AStartWithANameFoundNowhereFailsAtOnceNamingThePlaces) {
  MakeProgram("current");
  // PATH holds only an empty directory, so the copy in the current directory is the only one there
  // is.
  SetEnvironmentVariableW(L"PATH", Dir("path1").c_str());
  CefSettings settings = testing_chromium::StartSettings(Utf8(name_));
  // The origin is plain text that comes back in brackets in the error message, so that a user can
  // see which setting named the program.
  settings.browser_subprocess_path_origin = "[Engine] ChromiumPath in C:\\host\\config.ini";
  const DWORD start = GetTickCount();
  EXPECT_FALSE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  // The failure has to come from the search itself and not from waiting for a program that never
  // starts. The unsigned difference stays right even if the tick counter wraps around.
  EXPECT_LT(GetTickCount() - start, 5000u);
  EXPECT_TRUE(log_.Contains(
      "ERROR", "cannot start Chromium: " + Utf8(name_) +
                   " ([Engine] ChromiumPath in C:\\host\\config.ini) is not registered under App "
                   "Paths and is in no directory of PATH; looked at registry HKEY_CURRENT_USER"));
  EXPECT_FALSE(log_.Contains(Utf8(Program("current"))));
  CefShutdown();
}

// --- A launcher script ------------------------------------------------------------------------

TEST(LauncherScriptTest, TheProgramBehindADistributionsScriptIsStarted) {
  ScratchDir scratch;
  const std::string base = scratch.unix_path();
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, the E of "ELF" would become part of the escape.
  const std::string elf =
      "\x7f"
      "ELF-program";
  // A null content stands for a program, which gets the ELF bytes; everything else is a script.
  const struct {
    const char* file;
    const char* content;
  } kFiles[] = {
      {"debian/bin/chromium", "#!/bin/sh\nexec /usr/lib/chromium/chromium \"$@\"\n"},
      {"debian/lib/chromium/chromium", nullptr},  // a program
      {"fedora/bin/chromium-browser", "#!/bin/sh\n"},
      {"fedora/lib64/chromium-browser/chromium-browser", nullptr},
      {"own/bin/chromium", "#!/bin/sh\nexec /usr/bin/chromium --flag \"$@\"\n"},  // nothing behind
      {"chain/bin/chromium", "#!/bin/sh\n"},
      {"chain/lib/chromium/chromium", "#!/bin/sh\n"},  // a script again, not a program
      {"program/bin/chromium", nullptr},
      {"program/lib/chromium/chromium", nullptr},
  };
  for (const auto& f : kFiles) {
    const std::string path = std::string(f.file);
    // Creates the directory part of the path, everything before the last slash: "debian/bin" for
    // "debian/bin/chromium".
    RunShell("mkdir -p " + ShellWord(base + "/" + path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(scratch.WriteFile(path, f.content ? f.content : elf)) << path;
  }
  // A script in bin leads to lib/<name>/<name> or lib64/<name>/<name> beside that bin. The Debian
  // script itself names a path under /usr, yet the result expected is under the scratch directory,
  // so the location decides and not the script's text. The configured path stays as it is when
  // nothing lies behind the script, when that is a script again, when the path is already a
  // program, when the file is missing, and for a bare or empty name.
  const struct {
    std::string configured;
    std::string started;
  } kCases[] = {
      {base + "/debian/bin/chromium", base + "/debian/lib/chromium/chromium"},
      {base + "/fedora/bin/chromium-browser",
       base + "/fedora/lib64/chromium-browser/chromium-browser"},
      {base + "/own/bin/chromium", base + "/own/bin/chromium"},
      {base + "/chain/bin/chromium", base + "/chain/bin/chromium"},
      {base + "/program/bin/chromium", base + "/program/bin/chromium"},
      {base + "/missing/bin/chromium", base + "/missing/bin/chromium"},
      {"chromium", "chromium"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Utf8(dzengine::ProgramBehindLauncherScript(Wide(c.configured))), c.started)
        << c.configured;
  }
}

TEST(LauncherScriptTest, DebiansChromiumIsStartedWithoutItsScript) {
  // Checks a real installation, so it is skipped where that program does not exist.
  if (!testing_chromium::UnixPathExists("/usr/lib/chromium/chromium"))
    GTEST_SKIP() << "no Debian Chromium here";
  EXPECT_EQ(Utf8(dzengine::ProgramBehindLauncherScript(L"/usr/bin/chromium")),
            "/usr/lib/chromium/chromium");
}

// --- The profile's preferences ----------------------------------------------------------------

TEST(ProfilePreferencesTest, TheLinuxLaunchersProfileDirectoriesAreForTheUserOnly) {
  ScratchDir scratch;
  const dzengine::WineChromiumLauncher launcher;
  // None of the three levels exists yet, and one has a space in its name, so each directory that
  // is created on the way gets checked.
  const std::wstring path = scratch.windows_path() + L"\\new\\profile dir\\Default";
  ASSERT_TRUE(launcher.MakeProfileDirectory(path));
  const std::string base = scratch.unix_path() + "/new";
  // One line of octal mode for each level: the parents that had to be created must be as private
  // as the last directory.
  EXPECT_EQ(RunShell("stat -c %a " + ShellWord(base) + " " + ShellWord(base + "/profile dir") +
                     " " + ShellWord(base + "/profile dir/Default")),
            "700\n700\n700\n");
  EXPECT_TRUE(launcher.MakeProfileDirectory(path)) << "it exists already";
}

// The expected texts list their keys alphabetically because nlohmann's default object type sorts
// them; the order in the input does not matter.
TEST(ProfilePreferencesTest, MergeKeepsWhatTheFileHoldsAndSetsTheEnginesValues) {
  // One nested and one plain value, so the cases show that objects are merged key by key while
  // other values are replaced. With {"net":{"other":1}} in the file, "other" stays beside the new
  // key; with {"net":5} the 5 gives way to the object.
  const std::string overrides = R"({"net":{"network_prediction_options":2},"flag":false})";
  const struct {
    const char* what;
    std::string current;
    bool ok;
    std::string merged;
  } kCases[] = {
      {"a new file", "", true, R"({"flag":false,"net":{"network_prediction_options":2}})"},
      {"others' values stay", R"({"net":{"other":1},"homepage":"x"})", true,
       R"({"flag":false,"homepage":"x","net":{"network_prediction_options":2,"other":1}})"},
      {"the engine's value wins", R"({"net":{"network_prediction_options":0},"flag":true})", true,
       R"({"flag":false,"net":{"network_prediction_options":2}})"},
      {"a value where an object goes", R"({"net":5})", true,
       R"({"flag":false,"net":{"network_prediction_options":2}})"},
      {"not JSON", "{\"net\":", false, ""},
      {"not an object", "[1,2]", false, ""},
  };
  for (const auto& c : kCases) {
    std::string merged;
    // Empty input counts as a new file and succeeds, while text that is not a JSON object is
    // refused.
    EXPECT_EQ(dzengine::MergePreferences(c.current, overrides, &merged), c.ok) << c.what;
    // After a refusal the output must still be empty, so there is no half-merged text that could
    // be written.
    EXPECT_EQ(merged, c.merged) << c.what;
  }
}

TEST(ProfilePreferencesTest, FilesAreWrittenIntoTheProfileAndADamagedOneIsLeftAlone) {
  ScratchDir scratch;
  const std::wstring profile = scratch.windows_path() + L"\\profile";
  std::string error;
  // The profile directory does not exist yet; the function passed in is what creates directories.
  ASSERT_TRUE(dzengine::WriteProfilePreferences(profile, dzengine::BackgroundServicePreferences(),
                                                &dzengine::MakeDirectories, &error))
      << error;
  // Local State lies in the profile's root and Preferences in its Default directory. Parsing
  // throws on a missing or broken file, which also fails the test.
  const auto local_state = nlohmann::json::parse(scratch.ReadFile("profile/Local State"));
  EXPECT_EQ(local_state["component_updates"]["component_updates_enabled"], false);
  const auto preferences = nlohmann::json::parse(scratch.ReadFile("profile/Default/Preferences"));
  EXPECT_EQ(preferences["net"]["network_prediction_options"], 2);
  EXPECT_EQ(preferences["signin"]["allowed"], false);

  // Chromium's own values stay; a file that is not JSON is not overwritten, and the other
  // file is still written.
  ASSERT_TRUE(scratch.WriteFile("profile/Default/Preferences", R"({"homepage":"h"})"));
  ASSERT_TRUE(scratch.WriteFile("profile/Local State", "damaged"));
  // One damaged file makes the whole call report failure, although the other file is still merged
  // and written.
  EXPECT_FALSE(dzengine::WriteProfilePreferences(profile, dzengine::BackgroundServicePreferences(),
                                                 &dzengine::MakeDirectories, &error));
  EXPECT_NE(error.find("Local State: it is not a JSON object"), std::string::npos) << error;
  // The damaged text has to be there byte for byte.
  EXPECT_EQ(scratch.ReadFile("profile/Local State"), "damaged");
  const auto kept = nlohmann::json::parse(scratch.ReadFile("profile/Default/Preferences"));
  EXPECT_EQ(kept["homepage"], "h");
  // Together with the homepage above this shows a real merge: one value was in the file before,
  // the other comes from the engine.
  EXPECT_EQ(kept["search"]["suggest_enabled"], false);
  // The -A option lists hidden files too, so a leftover with a leading dot would show up as well.
  EXPECT_EQ(RunShell("ls -A " + ShellWord(scratch.unix_path() + "/profile/Default")),
            "Preferences\n")
      << "no temporary file stays";
}

}  // namespace

/*
 * Checks the helpers that split paths, locate the running program's directory and create directory
 * trees. Splitting is tested on plain strings from a table, while the creation tests work on the
 * real disk below a root in the temporary folder. Their fixture deletes a fixed list of names, so
 * a test that creates another name must add it there or it stays behind.
 */
#include "common/paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct PathCase {
  const wchar_t* path;
  const wchar_t* stripped;   // StripLastPathComponent
  const wchar_t* drive_dir;  // DriveAndDirectory
};

class PathSplitTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathSplitTest, SplitsAtTheLastSeparator) {
  EXPECT_EQ(StripLastPathComponent(GetParam().path), GetParam().stripped);
  EXPECT_EQ(DriveAndDirectory(GetParam().path), GetParam().drive_dir);
}

// Stripping drops the last separator, while the drive-and-directory form keeps it: "C:\x.dll"
// gives "C:" and "C:\". Without a separator the first returns its input whole, and the second
// returns only the drive, if there is one. A separator at the very start doesn't count for
// stripping.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    PathSplitTest,
    ::testing::Values(PathCase{L"C:\\Program Files\\App\\DoZurEzu.dll", L"C:\\Program Files\\App",
                               L"C:\\Program Files\\App\\"},
                      PathCase{L"C:/a/b/x.dll", L"C:/a/b", L"C:/a/b/"},
                      PathCase{L"C:\\a/b\\x.dll", L"C:\\a/b", L"C:\\a/b\\"},
                      PathCase{L"C:\\x.dll", L"C:", L"C:\\"},
                      PathCase{L"\\x.dll", L"\\x.dll", L"\\"},  // separator only first
                      PathCase{L"x.dll", L"x.dll", L""},
                      PathCase{L"C:x.dll", L"C:x.dll", L"C:"},
                      PathCase{L"\\\\server\\share\\x.dll", L"\\\\server\\share",
                               L"\\\\server\\share\\"},
                      PathCase{L"", L"", L""}));

TEST(PathsTest, ModuleAndExeDirectoryOfThisProgram) {
  wchar_t exe[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  const std::wstring exe_path = exe;
  const std::wstring exe_dir = ExeDirectory();
  ASSERT_FALSE(exe_dir.empty());
  EXPECT_EQ(exe_dir.back(), L'\\');
  EXPECT_EQ(exe_path.substr(0, exe_dir.size()), exe_dir);
  // Rules out a directory higher up. For C:\t\bin\x.exe, "C:\t\" would pass the prefix check above
  // but leaves a separator after "bin".
  EXPECT_EQ(exe_path.find_first_of(L"\\/", exe_dir.size()), std::wstring::npos);
  // This code is linked into the test program, so its module is the program itself.
  EXPECT_EQ(ModuleDirectory() + L"\\", exe_dir);
  EXPECT_EQ(ConfigFilePath(), exe_dir + L"config.ini");
}

class CreateDirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps parallel runs apart. The root is not created here, so the first
    // creation in a test has to make it too.
    root_ = std::wstring(temp) + L"dzpaths-" + std::to_wstring(GetCurrentProcessId());
  }
  void TearDown() override {
    // Deepest first; everything the tests make lives in these few names.
    for (const wchar_t* sub : {L"\\a\\b\\c", L"\\a\\b", L"\\a", L"\\f\\g", L"\\f"}) {
      // Both calls are tried because a name may be a file or a directory; the one that doesn't fit
      // fails without effect, as do both for a missing name.
      RemoveDirectoryW((root_ + sub).c_str());
      DeleteFileW((root_ + sub).c_str());
    }
    RemoveDirectoryW(root_.c_str());
  }
  static bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  std::wstring root_;
};

TEST_F(CreateDirectoriesTest, CreatesAllMissingAncestors) {
  // A marker value, to show that success leaves the error text alone.
  std::wstring error = L"untouched";
  // Doubled and trailing separators, as in the log directory's path.
  EXPECT_TRUE(CreateDirectories(root_ + L"\\\\a/b\\c\\", &error));
  EXPECT_TRUE(IsDirectory(root_ + L"\\a\\b\\c"));
  EXPECT_EQ(error, L"untouched");
  EXPECT_TRUE(CreateDirectories(root_ + L"\\a\\b\\c", nullptr));  // exists already
  EXPECT_TRUE(CreateDirectories(root_ + L"\\a", nullptr));
}

TEST_F(CreateDirectoriesTest, FileInThePathFails) {
  ASSERT_TRUE(CreateDirectories(root_, nullptr));
  HANDLE file = CreateFileW((root_ + L"\\f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The file was opened without sharing, so an open handle would keep TearDown from deleting it.
  CloseHandle(file);
  std::wstring error;
  EXPECT_FALSE(CreateDirectories(root_ + L"\\f\\g", &error));
  EXPECT_EQ(error, L"create_directories(p): invalid argument");
  // An existing directory counts as success, but an existing file of that name does not.
  EXPECT_FALSE(CreateDirectories(root_ + L"\\f", &error));  // the file itself
  EXPECT_FALSE(IsDirectory(root_ + L"\\f\\g"));
}

TEST_F(CreateDirectoriesTest, EmptyPathFails) {
  std::wstring error;
  EXPECT_FALSE(CreateDirectories(L"", &error));
  // Only the presence of a message is checked here, not its wording.
  EXPECT_FALSE(error.empty());
}

}  // namespace

// Downloads: the user's Downloads folder, through the engine's save dialog.
#include <gtest/gtest.h>

#include "client_test_fixture.h"

namespace clienttest {
namespace {

// Entry i of both lists comes from the same Continue call. There is no lock: the test reads the
// lists after OnUi has returned.
class FakeDownloadCallback : public CefBeforeDownloadCallback {
 public:
  void Continue(const CefString& download_path, bool show_dialog) override {
    paths.push_back(download_path.ToWString());
    dialogs.push_back(show_dialog);
  }
  std::vector<std::wstring> paths;
  std::vector<bool> dialogs;
  IMPLEMENT_REFCOUNTING(FakeDownloadCallback);
};

struct DownloadCase {
  const char* name;
  std::wstring profile;  // L"<unset>": the variable is missing
  std::wstring suggested;
  std::wstring path;
};

class DownloadTest : public ClientHandlerTest, public ::testing::WithParamInterface<DownloadCase> {
 protected:
  void SetUp() override {
    ClientHandlerTest::SetUp();
    wchar_t saved[32768] = {};
    // GetEnvironmentVariableW returns 0 when the variable does not exist. Remembering that lets
    // TearDown remove the variable again instead of leaving an empty one.
    had_profile_ = GetEnvironmentVariableW(L"USERPROFILE", saved, 32768) != 0;
    saved_profile_ = saved;
  }
  void TearDown() override {
    // A null value deletes the variable. The environment belongs to the whole process, so it is
    // put back here, where it also happens after a failed test.
    SetEnvironmentVariableW(L"USERPROFILE", had_profile_ ? saved_profile_.c_str() : nullptr);
    ClientHandlerTest::TearDown();
  }
  bool had_profile_ = false;
  std::wstring saved_profile_;
};

TEST_P(DownloadTest, GoesToTheDownloadsFolderThroughTheSaveDialog) {
  const DownloadCase c = GetParam();
  SetEnvironmentVariableW(L"USERPROFILE", c.profile == L"<unset>" ? nullptr : c.profile.c_str());
  auto browser = MakeBrowser();
  CefRefPtr<FakeDownloadCallback> callback(new FakeDownloadCallback());
  OnUi([&] { handler_->OnBeforeDownload(browser.get(), nullptr, c.suggested, callback.get()); });
  ASSERT_EQ(callback->paths.size(), 1u);
  EXPECT_EQ(callback->paths[0], c.path);
  EXPECT_EQ(callback->dialogs, std::vector<bool>{true});
}

const std::wstring kLongProfile = L"C:\\" + std::wstring(257, L'p');     // 260 units: too long
const std::wstring kLongestProfile = L"C:\\" + std::wstring(256, L'p');  // 259 units: fits

// A missing or overlong profile counts as empty, so the path starts at \Downloads. Of the
// suggested name only the part after the last slash or backslash is kept: a/b/c.txt becomes c.txt.
// A name of ".." or an empty one leaves just the folder with its closing backslash.
INSTANTIATE_TEST_SUITE_P(
    Paths,
    DownloadTest,
    ::testing::Values(DownloadCase{"Profile", L"C:\\users\\tester", L"report 页.pdf",
                                   L"C:\\users\\tester\\Downloads\\report 页.pdf"},
                      DownloadCase{"NoProfile", L"<unset>", L"a.zip", L"\\Downloads\\a.zip"},
                      DownloadCase{"ProfileTooLong", kLongProfile, L"a.zip", L"\\Downloads\\a.zip"},
                      DownloadCase{"LongestProfile", kLongestProfile, L"a.zip",
                                   kLongestProfile + L"\\Downloads\\a.zip"},
                      DownloadCase{"NameWithFolders", L"C:\\u", L"..\\..\\Windows\\evil.exe",
                                   L"C:\\u\\Downloads\\evil.exe"},
                      DownloadCase{"NameWithSlashes", L"C:\\u", L"a/b/c.txt",
                                   L"C:\\u\\Downloads\\c.txt"},
                      DownloadCase{"ParentName", L"C:\\u", L"..", L"C:\\u\\Downloads\\"},
                      DownloadCase{"EmptyName", L"C:\\u", L"", L"C:\\u\\Downloads\\"}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace clienttest

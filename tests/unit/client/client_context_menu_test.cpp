// The library's context menu, its commands and the URL dialog.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "api/config.h"
#include "client/context_menu_items.h"
#include "client_test_fixture.h"
#include "dialog_driver.h"
#include "scoped_config.h"
#include "ui/resource.h"
#include "ui/url_info_dialog.h"

using namespace dz;

namespace clienttest {
namespace {

// A menu model that keeps its items in a list; a separator has id -1.
class ListMenuModel : public CefMenuModel {
 public:
  // One row of the menu in the order it was added. The label is held as a wide string so that the
  // tests can compare it directly with wide literals.
  struct Item {
    int id;
    std::wstring label;
  };
  std::vector<Item> items;

  bool IsSubMenu() override { return false; }
  bool Clear() override {
    items.clear();
    return true;
  }
  int GetCount() override { return static_cast<int>(items.size()); }
  bool AddSeparator() override {
    items.push_back({-1, L""});
    return true;
  }
  bool AddItem(int command_id, const CefString& label) override {
    items.push_back({command_id, label.ToWString()});
    return true;
  }
  // Refuses and records nothing, so a builder that used a check item would leave a gap in ids()
  // and fail the comparison. The other stubs that return false or null work the same way: only the
  // calls that push into items count.
  bool AddCheckItem(int command_id, const CefString& label) override { return false; }
  CefRefPtr<CefMenuModel> AddSubMenu(int command_id, const CefString& label) override {
    return nullptr;
  }
  bool InsertItemAt(int index, int command_id, const CefString& label) override { return false; }
  bool InsertSeparatorAt(int index) override { return false; }
  bool Remove(int command_id) override { return false; }
  bool RemoveAt(int index) override { return false; }
  int GetIndexOf(int command_id) override { return -1; }
  // The index is not checked, so it must lie between 0 and GetCount() - 1. GetLabelAt has the same
  // precondition.
  int GetCommandIdAt(int index) override { return items[index].id; }
  CefString GetLabel(int command_id) override { return CefString(); }
  CefString GetLabelAt(int index) override { return items[index].label; }
  bool SetLabel(int command_id, const CefString& label) override { return false; }
  MenuItemType GetType(int command_id) override { return MENUITEMTYPE_NONE; }
  MenuItemType GetTypeAt(int index) override { return MENUITEMTYPE_NONE; }
  CefRefPtr<CefMenuModel> GetSubMenuAt(int index) override { return nullptr; }
  bool IsEnabled(int command_id) override { return true; }
  bool SetEnabled(int command_id, bool enabled) override { return false; }
  bool IsChecked(int command_id) override { return false; }
  bool SetChecked(int command_id, bool checked) override { return false; }

  // Reduces the menu to its ids in order, so that one vector comparison covers order, separators
  // and missing or extra rows. An engine item, a separator and two library items read as {100, -1,
  // 26503, 26504}.
  std::vector<int> ids() const {
    std::vector<int> out;
    for (const auto& item : items)
      out.push_back(item.id);
    return out;
  }

 private:
  // Supplies the reference count behind CefRefPtr. The object deletes itself when the last
  // reference goes, so it has to be created with new and not on the stack.
  IMPLEMENT_REFCOUNTING(ListMenuModel);
};

class FakeParams : public CefContextMenuParams {
 public:
  // Only the click position and the type flags vary between tests; the other getters answer empty.
  // The flags come in as an int so that a case can combine several CM_TYPEFLAG bits, and
  // GetTypeFlags casts them back.
  FakeParams(int flags, int x, int y) : flags_(flags), x_(x), y_(y) {}
  int GetXCoord() override { return x_; }
  int GetYCoord() override { return y_; }
  TypeFlags GetTypeFlags() override { return static_cast<TypeFlags>(flags_); }
  CefString GetLinkUrl() override { return CefString(); }
  CefString GetSourceUrl() override { return CefString(); }
  CefString GetPageUrl() override { return CefString(); }
  CefString GetFrameUrl() override { return CefString(); }
  CefString GetSelectionText() override { return CefString(); }
  MediaType GetMediaType() override { return CM_MEDIATYPE_NONE; }
  bool IsEditable() override { return false; }

 private:
  int flags_, x_, y_;
  IMPLEMENT_REFCOUNTING(FakeParams);
};

// The value only has to differ from the separator's -1 and from the library's ids, 26500 to 26504.
constexpr int kEngineBack = 100;  // an item of the engine's own menu

// The ids are the whole menu expected afterwards, with the engine's own item included. An empty
// list therefore means that the engine's item was removed too, not just that nothing was added.
struct MenuCase {
  const char* name;
  int flags;
  bool enabled;
  bool dev_mode;
  std::vector<int> ids;
};

class MenuModelTest : public ::testing::TestWithParam<MenuCase> {};

// The model starts with one engine item because BuildMenu edits a menu that is already filled. The
// item shows which of three things happened: the menu was cleared, left alone or extended.
TEST_P(MenuModelTest, Builds) {
  const MenuCase c = GetParam();
  CefRefPtr<ListMenuModel> model = new ListMenuModel();
  model->AddItem(kEngineBack, L"Back");
  contextmenu::BuildMenu(*model, c.flags, c.enabled, c.dev_mode);
  EXPECT_EQ(model->ids(), c.ids);
}

// Switched off, the menu ends up empty whether or not developer mode is on. A page or frame click
// appends a separator and two items, and the extra selection bit changes nothing. Developer mode
// adds two more groups, each behind its own separator, which gives 1 + 3 + 3 + 2 = 9 rows. A click
// with neither the page nor the frame bit keeps the engine's menu as it was, even in developer
// mode.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    MenuModelTest,
    ::testing::Values(
        MenuCase{"Off", CM_TYPEFLAG_PAGE, false, false, {}},
        MenuCase{"OffInDevMode", CM_TYPEFLAG_PAGE, false, true, {}},
        MenuCase{"Page", CM_TYPEFLAG_PAGE, true, false, {kEngineBack, -1, 26503, 26504}},
        MenuCase{"Frame",
                 CM_TYPEFLAG_FRAME | CM_TYPEFLAG_SELECTION,
                 true,
                 false,
                 {kEngineBack, -1, 26503, 26504}},
        MenuCase{"PageDevMode",
                 CM_TYPEFLAG_PAGE,
                 true,
                 true,
                 {kEngineBack, -1, 26503, 26504, -1, 26500, 26501, -1, 26502}},
        MenuCase{"LinkOnly", CM_TYPEFLAG_LINK, true, true, {kEngineBack}},
        MenuCase{"EditableOnly", CM_TYPEFLAG_EDITABLE, true, false, {kEngineBack}}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// Uses an empty model, so the engine's item and the separator after it both drop out: the nine
// rows of the developer menu become seven.
TEST(MenuModelLabelsTest, LabelsAreTheLibrarysOwn) {
  CefRefPtr<ListMenuModel> model = new ListMenuModel();
  contextmenu::BuildMenu(*model, CM_TYPEFLAG_PAGE, true, true);
  // No separator first on an empty menu.
  ASSERT_EQ(model->items.size(), 7u);
  // Rows 2 and 5 are separators, which is why the checks skip them. The size assertion above ends
  // the test on a short menu, so these indexes stay in range.
  EXPECT_EQ(model->items[0].label, L"刷新");
  EXPECT_EQ(model->items[1].label, L"查看网址");
  EXPECT_EQ(model->items[3].label, L"&Show DevTools");
  EXPECT_EQ(model->items[4].label, L"Close DevTools");
  EXPECT_EQ(model->items[6].label, L"Inspect Element");
}

// Goes through the handler's callbacks on the UI thread instead of calling BuildMenu, so that the
// settings the handler reads from the configuration are tested as well.
class ContextMenuTest : public ClientHandlerTest {
 protected:
  // Builds a fresh model for each call, so repeated calls do not pile up rows; the polling in the
  // configuration test depends on that. The lambda captures locals by reference and the ids are
  // read right after it, so OnUi must have run it by the time it returns.
  std::vector<int> MenuFor(CefRefPtr<fakes::FakeBrowser> browser, int flags) {
    CefRefPtr<ListMenuModel> model = new ListMenuModel();
    model->AddItem(kEngineBack, L"Back");
    OnUi([&] {
      handler_->OnBeforeContextMenu(browser.get(), browser->fake_main_frame().get(),
                                    new FakeParams(flags, 0, 0), model.get());
    });
    return model->ids();
  }
  // The frame is a separate argument so that a test can act on a sub frame. The click is fixed at
  // 30, 40: two different non-zero numbers, so swapped coordinates or a default point of 0, 0
  // would show up in the inspect test.
  bool Command(CefRefPtr<fakes::FakeBrowser> browser, CefRefPtr<CefFrame> frame, int id) {
    bool handled = false;
    OnUi([&] {
      handled = handler_->OnContextMenuCommand(browser.get(), frame,
                                               new FakeParams(CM_TYPEFLAG_PAGE, 30, 40), id, 0);
    });
    return handled;
  }
};

// Writes config.ini contents to `path` (plain ASCII).
void WriteConfig(const std::wstring& path, const char* contents) {
  // CREATE_ALWAYS empties an existing file, so a second call replaces the settings instead of
  // adding to them. Sharing for reading lets the library open the file while it is being written.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // ASSERT_NE can only be used in a function that returns void. When it fails it leaves this
  // helper, not the test that called it.
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, contents, static_cast<DWORD>(strlen(contents)), &written, nullptr);
  CloseHandle(file);
}

TEST_F(ContextMenuTest, ConfigDecidesAndDevModeChangesWithinASecond) {
  auto browser = MakeBrowser();
  {
    // The inner block ends this configuration before the test installs its own file by hand, so
    // the two do not overlap.
    testsupport::ScopedConfig config(L"[Cef]\r\nContextMenu=0\r\n");
    EXPECT_TRUE(MenuFor(browser, CM_TYPEFLAG_PAGE).empty());
  }
  wchar_t directory[MAX_PATH] = {}, path[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, directory);
  // With 0 as the number, Windows picks a unique name and also creates the file, so the test has
  // to delete it at the end.
  GetTempFileNameW(directory, L"dzm", 0, path);
  WriteConfig(path, "[Cef]\r\nDevMode=0\r\n");
  // The path is set first and the cache dropped second, so that the next lookup reads the new file
  // and not a value kept from the block above.
  config::SetConfigFileForTesting(path);
  config::ResetCacheForTesting();
  EXPECT_EQ(MenuFor(browser, CM_TYPEFLAG_PAGE), (std::vector<int>{kEngineBack, -1, 26503, 26504}));
  // Switched on while running: a right-click at most a second later shows the developer items.
  WriteConfig(path, "[Cef]\r\nDevMode=1\r\n");
  // Nine rows are the full developer menu, against four before. The cache is deliberately not
  // reset after the second write: the running library has to notice the change by itself. The
  // limit of 3000 ms leaves room above the promised second.
  EXPECT_TRUE(
      testsupport::PumpUntil([&] { return MenuFor(browser, CM_TYPEFLAG_PAGE).size() == 9; }, 3000));
  // Leaves the temporary file and drops what was cached from it before the file is deleted, so
  // that later tests in this process do not run with these settings.
  config::SetConfigFileForTesting(L"");
  config::ResetCacheForTesting();
  DeleteFileW(path);
}

TEST_F(ContextMenuTest, CommandsDoWhatTheySay) {
  auto browser = MakeBrowser();
  CefRefPtr<CefFrame> frame = browser->fake_main_frame().get();
  EXPECT_TRUE(Command(browser, frame, 26503));
  EXPECT_EQ(browser->reloads(), 1);
  EXPECT_TRUE(Command(browser, frame, 26500));
  EXPECT_TRUE(Command(browser, frame, 26502));
  // Two of the commands open the tools, so the list holds 26500 first and 26502 second. The plain
  // command inspects at 0, 0, while the inspect command passes on the click position 30, 40 that
  // Command supplies.
  const auto calls = browser->fake_host()->devtools_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].inspect_at.x, 0);
  EXPECT_EQ(calls[0].inspect_at.y, 0);
  EXPECT_EQ(calls[1].inspect_at.x, 30);
  EXPECT_EQ(calls[1].inspect_at.y, 40);
  EXPECT_EQ(calls[0].window_info.window_name.ToWString(), L"develop tools");
  EXPECT_EQ(calls[0].window_info.style, 0x16CF0000u);
  EXPECT_TRUE(Command(browser, frame, 26501));
  EXPECT_EQ(browser->fake_host()->close_devtools_calls(), 1);
  // The engine's own commands stay the engine's.
  EXPECT_FALSE(Command(browser, frame, 100));
  // One past the library's highest id, 26504, so this checks the upper edge of the range.
  EXPECT_FALSE(Command(browser, frame, 26505));
}

TEST_F(ContextMenuTest, ShowUrlShowsTheSubFramesAddressOnTheHomeThread) {
  auto browser = MakeBrowser(/*visible_window=*/true);
  // The two frames get different addresses, so the text in the dialog tells which frame was asked.
  browser->fake_main_frame()->set_url(L"http://page.example/");
  browser->fake_sub_frame()->set_url(L"http://frame.example/inner.html");
  // The dialog runs inside the home thread's loop (which may already be the wait for the
  // command below); another thread reads and closes it.
  auto seen = std::async(std::launch::async, [] {
    // The helper reports through its return value. Its markers cannot be mistaken for an address,
    // so the single comparison at the end tells a missing dialog, an editable field and a wrong
    // address apart.
    HWND dialog = dialogtest::WaitForDialog(L"网址信息");
    if (!dialog)
      return std::wstring(L"<no dialog>");
    const std::wstring text = dialogtest::ControlText(dialog, IDC_URL_EDIT);
    const LONG style = dialogtest::ControlStyle(dialog, IDC_URL_EDIT);
    // Posted, not sent, so the helper does not wait inside the dialog's own handling of the
    // message. It then waits for the window to go, and the future becomes ready only after that.
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);  // Escape
    dialogtest::WaitUntilClosed(dialog);
    return (style & ES_READONLY) ? text : L"<editable>";
  });
  EXPECT_TRUE(Command(browser, browser->fake_sub_frame().get(), 26504));
  // Calling seen.get() straight away would block this thread, and the dialog needs this thread's
  // message loop to show and close. Polling with a zero wait keeps messages flowing between the
  // checks.
  testsupport::PumpUntil(
      [&] { return seen.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
      20000);
  EXPECT_EQ(seen.get(), L"http://frame.example/inner.html");
}

// DoModal blocks the test's thread until the dialog closes, so the thread that drives the dialog
// has to be started first.
TEST(UrlInfoDialogTest, CtrlASelectsEverythingAndEnterCloses) {
  const std::wstring url = L"https://example.com/a/very/long/path?with=query";
  auto driver = std::async(std::launch::async, [&] {
    HWND dialog = dialogtest::WaitForDialog(L"网址信息");
    if (!dialog)
      return std::string("no dialog");
    HWND edit = GetDlgItem(dialog, IDC_URL_EDIT);
    // Puts the caret at position 3 with nothing selected, so a selection from 0 to the end can
    // only come from the key below.
    SendMessageW(edit, EM_SETSEL, 3, 3);
    // Ctrl+A: the dialog's thread holds Control down (below); the A key goes to the edit.
    SendMessageW(edit, WM_KEYDOWN, 'A', 0);
    DWORD start = 0, end = 0;
    // SendMessageW returns after the dialog's thread has handled the message, so the selection
    // read here already includes the effect of the key. The end is exclusive: a full selection
    // runs from 0 to url.size().
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // Typing does not change a read-only address.
    SendMessageW(edit, WM_CHAR, 'x', 0);
    const std::wstring after = dialogtest::ControlText(dialog, IDC_URL_EDIT);
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);  // Enter
    const bool closed = dialogtest::WaitUntilClosed(dialog);
    // The results are judged only after the dialog has been told to close. Returning earlier on a
    // mismatch would leave it open and the test stuck in DoModal.
    if (start != 0 || end != url.size())
      return "selection " + std::to_string(start) + "-" + std::to_string(end);
    if (after != url)
      return std::string("text changed");
    return std::string(closed ? "ok" : "still open");
  });
  // SetKeyboardState changes the key table of the calling thread only. It therefore has to run on
  // the thread that shows the dialog, and before DoModal; the driver thread could not do it. The
  // high bit, 0x80, marks a key as held down.
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  ui::CUrlInfoDlg dialog(url);
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  // Releases Control again, so that later tests on this thread do not run with the key held.
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
  EXPECT_EQ(driver.get(), "ok");
}

}  // namespace
}  // namespace clienttest

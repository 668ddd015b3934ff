// The context menu against real Chromium: what the params say for a link, an editable field, a
// selection and a sub frame; empty menus; the chosen command; the engine's own commands; the
// native popup menu driven by keys.
#include <gtest/gtest.h>

#include "feature_test_page.h"
#include "src/features/context_menu/context_menu_controller.h"
#include "src/threads/engine_threads.h"
#include "test_client.h"
#include "test_http_server.h"

namespace features_test {
namespace {

using dzengine::ContextMenuController;

// One right click as the client's handler saw it, copied to plain values. Params and model belong
// to the callback, so tests compare this copy afterwards.
struct Asked {
  int x = 0;
  int y = 0;
  int flags = 0;
  std::string link;
  std::string page_url;
  std::string frame_url;
  std::string selection;
  bool editable = false;
  std::vector<int> default_items;
  bool frame_is_main = false;
};

// A right click goes through the client's handler, which records an Asked and may edit the model,
// then through the menu runner, which picks a command. Handlers run away from the test body, so
// tests wait on counters instead of assuming a click has been dealt with.
class ContextMenuTest : public testing::Test {
 protected:
  // The server and its pages are shared by the whole suite, while the client and page are made
  // anew for each test.
  static void SetUpTestSuite() {
    server_ = new TestHttpServer();
    ASSERT_TRUE(server_->Start());
    // Everything is positioned absolutely so that tests can click by number: (40,50) is the link,
    // (30,135) the text, (100,220) the field, (450,50) the sub frame and (100,320) the block that
    // prevents its menu.
    server_->SetHtml(
        "/page.html",
        "<!DOCTYPE html><html><body style=\"margin:0\">"
        "<a id=\"link\" href=\"/target.html\" style=\"position:absolute;left:0;top:0;"
        "width:300px;height:100px;display:block\">link</a>"
        "<p id=\"text\" style=\"position:absolute;left:0;top:120px;margin:0;font-size:30px\">"
        "Select this text</p>"
        "<input id=\"field\" value=\"hello world\" style=\"position:absolute;left:0;top:200px;"
        "width:300px;height:40px\">"
        "<iframe id=\"sub\" src=\"/sub.html\" style=\"position:absolute;left:400px;top:0;"
        "width:300px;height:200px;border:0\"></iframe>"
        "<div id=\"blocked\" style=\"position:absolute;left:0;top:300px;width:300px;"
        "height:50px\">blocked</div>"
        "<script>document.getElementById('blocked').addEventListener('contextmenu',"
        " e => e.preventDefault());</script>"
        "</body></html>");
    server_->SetHtml("/sub.html", "<body style=\"margin:0\"><p>sub frame</p></body>");
    server_->SetHtml("/target.html", HtmlPage("target"));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    client_ = new TestClient();
    // Must be set before a click. It copies what the tests need while the arguments are valid,
    // then lets the test change the model.
    client_->on_before_context_menu = [this](CefRefPtr<CefFrame> frame,
                                             CefRefPtr<CefContextMenuParams> params,
                                             CefRefPtr<CefMenuModel> model) {
      Asked asked;
      asked.x = params->GetXCoord();
      asked.y = params->GetYCoord();
      asked.flags = params->GetTypeFlags();
      asked.link = params->GetLinkUrl().ToString();
      asked.page_url = params->GetPageUrl().ToString();
      asked.frame_url = params->GetFrameUrl().ToString();
      asked.selection = params->GetSelectionText().ToString();
      asked.editable = params->IsEditable();
      asked.frame_is_main = frame && frame->IsMain();
      // The ids are taken before edit_model runs, so default_items still lists the engine's own
      // items when a test clears the model.
      for (int i = 0; i < model->GetCount(); ++i)
        asked.default_items.push_back(model->GetCommandIdAt(i));
      {
        // The lock covers just the push and is released before edit_model, so test code never runs
        // under it.
        std::lock_guard<std::mutex> lock(mutex_);
        asked_.push_back(asked);
      }
      if (edit_model)
        edit_model(model);
    };
    runs_ = 0;
    // Replaces the native popup, which would otherwise wait for a user. The returned id stands for
    // the user's choice; tests that choose nothing leave it at 0.
    ContextMenuController::SetMenuRunnerForTesting(
        [this](HWND owner, CefRefPtr<CefMenuModel> model, POINT) {
          ++runs_;
          owner_ = owner;
          return choose.load();
        });
    TestPage::Options options;
    options.client = client_.get();
    page_ = TestPage::Create(options);
    ASSERT_TRUE(page_);
    ASSERT_TRUE(page_->Navigate(server_->Url("/page.html")));
    // The sub frame has the page's origin, so its document can be read from here. Waiting for it
    // lets a click at (450,50) find loaded content.
    ASSERT_TRUE(page_->WaitForTrue(
        "document.getElementById('sub').contentDocument &&"
        " document.getElementById('sub').contentDocument.readyState === 'complete'"));
  }
  void TearDown() override {
    // The page goes first, while the runner it may call is still installed. The runner captures
    // this fixture, so it is then removed before the fixture is destroyed; null brings back the
    // native menu.
    page_.reset();
    ContextMenuController::SetMenuRunnerForTesting(nullptr);
  }

  // Returns once the handler has recorded a new entry, which is before the menu runs or is
  // dismissed. Tests that care about those steps must wait for them separately. On a timeout the
  // expectation fails and an older or default entry comes back.
  Asked RightClickAndWait(int x, int y) {
    const size_t before = AskedCount();
    page_->Click(x, y, "right");
    EXPECT_TRUE(WaitUntil([&] { return AskedCount() > before; })) << "no menu at " << x << "," << y;
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_.empty() ? Asked() : asked_.back();
  }
  size_t AskedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_.size();
  }

  static TestHttpServer* server_;
  CefRefPtr<TestClient> client_;
  std::unique_ptr<TestPage> page_;
  // Optional; when empty, the engine's default model is shown unchanged.
  std::function<void(CefRefPtr<CefMenuModel>)> edit_model;
  // Read when the menu runs, so a test sets it before clicking.
  std::atomic<int> choose{0};
  std::atomic<int> runs_{0};
  HWND owner_ = nullptr;
  // Guards asked_, which the handler fills while the test polls its size.
  std::mutex mutex_;
  std::vector<Asked> asked_;
};

TestHttpServer* ContextMenuTest::server_ = nullptr;

bool Has(const std::vector<int>& items, int id) {
  return std::find(items.begin(), items.end(), id) != items.end();
}

TEST_F(ContextMenuTest, LinkParamsAndDefaultPageItems) {
  const Asked asked = RightClickAndWait(40, 50);
  EXPECT_EQ(asked.x, 40);
  EXPECT_EQ(asked.y, 50);
  // An exact comparison, unlike the bit tests elsewhere: a stray selection, frame or editable flag
  // would fail here.
  EXPECT_EQ(asked.flags, CM_TYPEFLAG_PAGE | CM_TYPEFLAG_LINK);
  EXPECT_EQ(asked.link, server_->Url("/target.html"));
  EXPECT_EQ(asked.page_url, server_->Url("/page.html"));
  // The frame URL stays empty for the main frame; the page URL carries the address instead.
  EXPECT_EQ(asked.frame_url, "");
  EXPECT_FALSE(asked.editable);
  EXPECT_TRUE(asked.frame_is_main);
  EXPECT_TRUE(Has(asked.default_items, MENU_ID_BACK));
  EXPECT_TRUE(Has(asked.default_items, MENU_ID_FORWARD));
  EXPECT_TRUE(Has(asked.default_items, MENU_ID_RELOAD));
  // The runner gets the model after the handler has finished with it, so the recorded click alone
  // doesn't prove that the menu ran.
  ASSERT_TRUE(WaitUntil([&] { return runs_ == 1; }));
  EXPECT_EQ(owner_, page_->window());
  EXPECT_TRUE(WaitUntil([&] { return client_->menus_dismissed == 1; }));
  EXPECT_TRUE(client_->ui_thread_checks_ok);
}

TEST_F(ContextMenuTest, EditableFieldAndSelection) {
  const Asked field = RightClickAndWait(100, 220);
  EXPECT_TRUE(field.editable);
  EXPECT_TRUE(field.flags & CM_TYPEFLAG_EDITABLE);
  EXPECT_TRUE(field.flags & CM_TYPEFLAG_PAGE);
  EXPECT_TRUE(Has(field.default_items, MENU_ID_PASTE));
  EXPECT_TRUE(Has(field.default_items, MENU_ID_SELECT_ALL));
  // An editable field gets editing items in place of the navigation items a plain page has.
  EXPECT_FALSE(Has(field.default_items, MENU_ID_BACK));

  // The range covers the whole paragraph, so the click at (30,135) lands inside the selection and
  // the menu reports it. The trailing true gives the evaluation a simple result.
  page_->Eval(
      "const r = document.createRange();"
      " r.selectNodeContents(document.getElementById('text'));"
      " getSelection().removeAllRanges(); getSelection().addRange(r); true");
  const Asked selected = RightClickAndWait(30, 135);
  EXPECT_EQ(selected.selection, "Select this text");
  EXPECT_TRUE(selected.flags & CM_TYPEFLAG_SELECTION);
  EXPECT_FALSE(selected.editable);
  EXPECT_TRUE(Has(selected.default_items, MENU_ID_COPY));
}

TEST_F(ContextMenuTest, SubFrameParams) {
  const Asked asked = RightClickAndWait(450, 50);
  EXPECT_TRUE(asked.flags & CM_TYPEFLAG_FRAME);
  EXPECT_EQ(asked.frame_url, server_->Url("/sub.html"));
  EXPECT_EQ(asked.page_url, server_->Url("/page.html"));
  EXPECT_FALSE(asked.frame_is_main);
  // Coordinates are relative to the page's view, not the sub frame: the frame starts at 400, yet x
  // is 450 and not 50.
  EXPECT_EQ(asked.x, 450);
}

TEST_F(ContextMenuTest, EmptyModelOrPreventedEventShowsNothing) {
  // The handler is still asked, which is why RightClickAndWait works here, but a model left empty
  // never reaches the runner.
  edit_model = [](CefRefPtr<CefMenuModel> model) { model->Clear(); };
  RightClickAndWait(40, 50);
  // The page asks nothing where it prevented the menu.
  page_->Click(100, 320, "right");
  // Nothing can be waited for when no menu is expected, so the page spends 300 ms in which a wrong
  // one could turn up. The count of 1 is from the first click.
  EXPECT_EQ(page_->Eval("new Promise(r => setTimeout(() => r(1), 300))"), 1);
  EXPECT_EQ(AskedCount(), 1u);
  EXPECT_EQ(runs_, 0);
  EXPECT_EQ(client_->menus_dismissed, 0);
}

TEST_F(ContextMenuTest, ChosenCommandReachesTheHandlerThenTheEngine) {
  edit_model = [](CefRefPtr<CefMenuModel> model) {
    model->AddSeparator();
    model->AddItem(MENU_ID_USER_FIRST + 1, "Mine");
  };
  std::vector<int> commands;
  // Returning true claims the command, so the engine leaves it alone; false passes it on to the
  // engine's own action.
  client_->on_context_menu_command = [&](CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                                         int command) {
    commands.push_back(command);
    return command == MENU_ID_USER_FIRST + 1;
  };
  choose = MENU_ID_USER_FIRST + 1;
  RightClickAndWait(40, 50);
  // Dismissal is waited for before commands is read, so this relies on the command being delivered
  // first.
  ASSERT_TRUE(WaitUntil([&] { return client_->menus_dismissed == 1; }));
  EXPECT_EQ(commands, std::vector<int>({MENU_ID_USER_FIRST + 1}));
  EXPECT_EQ(page_->fake_browser()->reload_count, 0);

  // Not handled: the engine reloads.
  choose = MENU_ID_RELOAD;
  RightClickAndWait(40, 50);
  // The dismissal count adds up over the test, so the second menu brings it to 2.
  ASSERT_TRUE(WaitUntil([&] { return client_->menus_dismissed == 2; }));
  EXPECT_EQ(page_->fake_browser()->reload_count, 1);

  // Select all in the field the menu was opened for.
  choose = MENU_ID_SELECT_ALL;
  RightClickAndWait(100, 220);
  // Polled, as the selection changes in the page some time after the choice. "hello world" has 11
  // characters, so a full selection runs from 0 to 11.
  EXPECT_TRUE(
      page_->WaitForTrue("document.activeElement.id === 'field' &&"
                         " field.selectionStart === 0 && field.selectionEnd === 11"));
}

TEST_F(ContextMenuTest, NativeMenuIsDrivenByKeys) {
  ContextMenuController::SetMenuRunnerForTesting(nullptr);  // the real popup menu
  edit_model = [](CefRefPtr<CefMenuModel> model) {
    model->Clear();
    model->AddItem(MENU_ID_USER_FIRST, "First");
    // The ids leave a gap, so the expected result of first plus 2 can only be this item's id, not
    // the first id plus the position 1.
    model->AddItem(MENU_ID_USER_FIRST + 2, "Second");
  };
  std::atomic<int> chosen{0};
  client_->on_context_menu_command = [&](CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                                         int command) {
    chosen = command;
    return true;
  };
  RightClickAndWait(40, 50);
  HWND menu = nullptr;
  // The click returns before the popup exists. #32768 is the window class of Win32 menus, and keys
  // are posted only once such a window is visible.
  ASSERT_TRUE(WaitUntil([&] {
    menu = FindWindowW(L"#32768", nullptr);
    return menu && IsWindowVisible(menu);
  }));
  // Down twice selects the second item; Enter chooses it.
  PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(WaitUntil([&] { return client_->menus_dismissed == 1; }));
  EXPECT_EQ(chosen, MENU_ID_USER_FIRST + 2);

  // Escape dismisses without a command.
  chosen = 0;
  RightClickAndWait(40, 50);
  ASSERT_TRUE(WaitUntil([&] {
    menu = FindWindowW(L"#32768", nullptr);
    return menu && IsWindowVisible(menu);
  }));
  PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
  // Escape still counts as a dismissal, which marks the end of this menu; chosen staying 0 then
  // shows that the command handler was not called.
  ASSERT_TRUE(WaitUntil([&] { return client_->menus_dismissed == 2; }));
  EXPECT_EQ(chosen, 0);
}

}  // namespace
}  // namespace features_test

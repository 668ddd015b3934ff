// Page dialogs against real Chromium: alert, confirm, prompt and beforeunload through the
// client's handler, and the engine's own dialogs when the handler leaves them to it.
#include <gtest/gtest.h>

#include <thread>

#include "feature_test_page.h"
#include "src/threads/engine_threads.h"
#include "src/features/dialogs/jsdialog_default.h"
#include "test_client.h"
#include "test_http_server.h"

namespace features_test {
namespace {

// #32770 is the Win32 class for dialogs, shared by message boxes and the prompt dialog. Callers
// assert the handle before using it.
HWND WaitForDialog() {
  return WaitForUiThreadWindow(L"#32770");
}

std::wstring TextOf(HWND window) {
  return WindowTextOf(window);
}

std::wstring MessageOf(HWND dialog) {
  return StaticTextsOf(dialog);
}

// Sends the dialog what a real button click would: control id in the low word, BN_CLICKED in the
// high word, and the button's handle. It is posted, so the test doesn't wait inside the dialog's
// own handling.
void Press(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Each test sets a handler, calls Open, answers the dialog and then reads Result. Result must come
// after the answer, because the page's script stands still until then.
class DialogsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestHttpServer();
    ASSERT_TRUE(server_->Start());
    server_->SetHtml("/page.html", HtmlPage("<p>dialogs</p>"));
    server_->SetHtml("/other.html", HtmlPage("<p>other</p>"));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    client_ = new TestClient();
    TestPage::Options options;
    options.client = client_.get();
    page_ = TestPage::Create(options);
    ASSERT_TRUE(page_);
    ASSERT_TRUE(page_->Navigate(server_->Url("/page.html")));
  }
  void TearDown() override { page_.reset(); }

  // Opens |call| (e.g. "confirm('x')") from a task of the page, so that evaluating returns.
  void Open(const std::string& call) {
    // A dialog call blocks its script, so running it directly would hold up the evaluation. The
    // flag is cleared first so that an earlier dialog's true can't satisfy Result, and it is set
    // again only after the result is stored.
    ASSERT_EQ(page_->Eval("window.done = false; setTimeout(() => { window.result = " + call +
                          "; window.done = true; }, 0); true"),
              true);
  }
  Json Result() {
    EXPECT_TRUE(page_->WaitForTrue("window.done"));
    // JSON has no undefined, so alert's return value is turned into the string 'undefined'. This
    // keeps it apart from null, which a cancelled prompt returns.
    return page_->Eval("window.result === undefined ? 'undefined' : window.result");
  }
  std::string Origin() { return server_->Url(""); }

  static TestHttpServer* server_;
  CefRefPtr<TestClient> client_;
  std::unique_ptr<TestPage> page_;
};

TestHttpServer* DialogsTest::server_ = nullptr;

// The first fields are what the handler should receive, success and input are its answer, and
// expected is what the script gets back. For a prompt answered with false and "x", the text is
// dropped and the script gets null.
struct HandledCase {
  const char* call;
  cef_jsdialog_type_t type;
  const char* message;
  const char* default_text;
  bool success;
  const char* input;
  Json expected;
};

TEST_F(DialogsTest, HandlerAnswersEachKindFromAnotherThread) {
  const HandledCase cases[] = {
      {"alert('hello \\u2713')", JSDIALOGTYPE_ALERT, u8"hello ✓", "", true, "", "undefined"},
      {"confirm('sure?')", JSDIALOGTYPE_CONFIRM, "sure?", "", true, "", true},
      {"confirm('sure?')", JSDIALOGTYPE_CONFIRM, "sure?", "", false, "", false},
      {"prompt('name?', 'def')", JSDIALOGTYPE_PROMPT, "name?", "def", true, u8"Zoë", u8"Zoë"},
      {"prompt('name?', 'def')", JSDIALOGTYPE_PROMPT, "name?", "def", false, "x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    std::string origin, message, default_text;
    cef_jsdialog_type_t type = JSDIALOGTYPE_ALERT;
    CefRefPtr<CefJSDialogCallback> kept;
    client_->on_js_dialog = [&](CefRefPtr<CefBrowser> browser, const CefString& origin_url,
                                cef_jsdialog_type_t dialog_type, const CefString& message_text,
                                const CefString& default_prompt,
                                CefRefPtr<CefJSDialogCallback> callback, bool&) {
      origin = origin_url.ToString();
      type = dialog_type;
      message = message_text.ToString();
      default_text = default_prompt.ToString();
      // Keeping the callback and returning true leaves the dialog open until someone answers it,
      // here after the handler has returned.
      kept = callback;
      return true;
    };
    Open(c.call);
    ASSERT_TRUE(WaitUntil([&] { return kept != nullptr; }));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(default_text, c.default_text);
    // The port is chosen at run time, so only the start is compared: rfind from position 0 gives 0
    // exactly when the text begins with this prefix.
    EXPECT_EQ(origin.rfind("http://127.0.0.1:", 0), 0u) << origin;
    // The first answer wins. For the accepted confirm, Continue(true) is followed by
    // Continue(false), and the script must still get true.
    std::thread([&] {
      kept->Continue(c.success, c.input);
      kept->Continue(!c.success, "twice");  // ignored
    }).join();
    EXPECT_EQ(Result(), c.expected);
    kept = nullptr;
  }
  EXPECT_TRUE(client_->ui_thread_checks_ok);
  // Five cases give five closings, so the repeated answers add none.
  EXPECT_TRUE(WaitUntil([&] { return client_->dialogs_closed == 5; }));
}

TEST_F(DialogsTest, SuppressedOrUnansweredDialogsAreCancelled) {
  client_->on_js_dialog = [](CefRefPtr<CefBrowser>, const CefString&, cef_jsdialog_type_t,
                             const CefString&, const CefString&, CefRefPtr<CefJSDialogCallback>,
                             bool& suppress) {
    // Suppressing while returning false cancels the dialog without showing it: confirm gives
    // false, and prompt gives null rather than its default 'x'.
    suppress = true;
    return false;
  };
  Open("confirm('suppressed')");
  EXPECT_EQ(Result(), false);
  Open("prompt('suppressed', 'x')");
  EXPECT_EQ(Result(), nullptr);
  // Handled, but the callback is dropped without an answer: the page does not hang.
  client_->on_js_dialog = [](CefRefPtr<CefBrowser>, const CefString&, cef_jsdialog_type_t,
                             const CefString&, const CefString&, CefRefPtr<CefJSDialogCallback>,
                             bool&) { return true; };
  // The last reference to the callback goes when the handler returns, and that counts as a cancel.
  Open("confirm('dropped')");
  EXPECT_EQ(Result(), false);
}

TEST_F(DialogsTest, UnhandledAlertAndConfirmShowTheEnginesMessageBox) {
  // No handler for alert and confirm (the handler declines them).
  client_->on_js_dialog = [](CefRefPtr<CefBrowser>, const CefString&, cef_jsdialog_type_t,
                             const CefString&, const CefString&, CefRefPtr<CefJSDialogCallback>,
                             bool&) { return false; };
  Open("confirm('Really?')");
  HWND box = WaitForDialog();
  ASSERT_TRUE(box);
  // The title names the asking host, while the page's own text is in the message.
  EXPECT_NE(TextOf(box).find(L"127.0.0.1"), std::wstring::npos) << TextOf(box);
  EXPECT_NE(MessageOf(box).find(L"Really?"), std::wstring::npos);
  // The owner is the top-level window around the page, since the page's own window may be a child
  // of it.
  EXPECT_EQ(GetWindow(box, GW_OWNER), GetAncestor(page_->window(), GA_ROOT));
  Press(box, IDOK);
  EXPECT_EQ(Result(), true);

  Open("confirm('Again?')");
  box = WaitForDialog();
  ASSERT_TRUE(box);
  Press(box, IDCANCEL);
  EXPECT_EQ(Result(), false);

  // The other way to the engine's box: above the handler declined, here the client is set to have
  // none.
  client_->has_dialog_handler = false;
  Open("alert('Note')");
  box = WaitForDialog();
  ASSERT_TRUE(box);
  EXPECT_NE(MessageOf(box).find(L"Note"), std::wstring::npos);
  Press(box, IDOK);
  EXPECT_EQ(Result(), "undefined");
}

TEST_F(DialogsTest, UnhandledPromptShowsTheEnginesInputDialog) {
  client_->has_dialog_handler = false;
  Open("prompt('Your name?', 'default name')");
  HWND dialog = WaitForDialog();
  ASSERT_TRUE(dialog);
  HWND edit = GetDlgItem(dialog, dzengine::kPromptInputId);
  ASSERT_TRUE(edit);
  EXPECT_EQ(TextOf(edit), L"default name");
  EXPECT_EQ(TextOf(GetDlgItem(dialog, dzengine::kPromptMessageId)), L"Your name?");
  // Sent rather than posted, so the new text is in the field before the OK press is handled. The
  // accented letter checks the way from UTF-16 in the control to UTF-8 in the result.
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Chlo\u00e9"));
  Press(dialog, IDOK);
  EXPECT_EQ(Result(), u8"Chloé");

  Open("prompt('Cancel me')");
  dialog = WaitForDialog();
  ASSERT_TRUE(dialog);
  Press(dialog, IDCANCEL);
  // Cancel gives null, which a script can tell from an empty answer.
  EXPECT_EQ(Result(), nullptr);
}

TEST_F(DialogsTest, BeforeUnloadGoesToItsHandler) {
  // beforeunload needs a page the user has touched.
  page_->Eval("window.onbeforeunload = e => { e.preventDefault(); e.returnValue = 'x'; }; true");
  page_->Click(10, 10, "left");
  CefRefPtr<CefJSDialogCallback> kept;
  // beforeunload has its own handler function, separate from on_js_dialog, and its callback is
  // kept in the same way to be answered later.
  client_->on_before_unload = [&](CefRefPtr<CefBrowser>, const CefString&, bool,
                                  CefRefPtr<CefJSDialogCallback> callback) {
    kept = callback;
    return true;
  };
  // Navigating from a timer lets the evaluation finish before the page starts to leave.
  page_->Eval("setTimeout(() => location.href = '/other.html', 0); true");
  ASSERT_TRUE(WaitUntil([&] { return kept != nullptr; }));
  kept->Continue(false, "");  // stay
  // Cleared so that the second wait below needs a new callback and isn't met by the one already
  // answered.
  kept = nullptr;
  // The 300 ms give a wrongly started navigation time to show up as a different path.
  EXPECT_EQ(page_->Eval("new Promise(r => setTimeout(() => r(location.pathname), 300))"),
            "/page.html");
  page_->Eval("setTimeout(() => location.href = '/other.html', 0); true");
  ASSERT_TRUE(WaitUntil([&] { return kept != nullptr; }));
  kept->Continue(true, "");  // leave
  // Polled until the new document is in place; the path proves that the second answer let the page
  // go.
  EXPECT_TRUE(page_->WaitForTrue("location.pathname === '/other.html'"));
  EXPECT_TRUE(client_->ui_thread_checks_ok);
}

}  // namespace
}  // namespace features_test

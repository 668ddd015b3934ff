// The Windows clipboard is the page's clipboard, in real browsers of the core: copies and cuts
// of the keys, the context menu and the page's script land on it as text and "HTML Format";
// pastes take what is on it, whoever put it there, through the page's own paste event; the
// page never reads this browser's clipboard otherwise. Keys come as the window's messages with
// the modifiers held in the UI thread's keyboard state.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/browser/browser_test_support.h"
#include "engine/browser/test_http_server.h"
#include "engine/support/engine_log_capture.h"
#include "include/cef_menu_model.h"
#include "src/features/clipboard/clipboard_formats.h"
#include "src/features/context_menu/context_menu_controller.h"

namespace browser_test {
namespace {

const char kPage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="margin:0">
<input id="field" value="hello world" style="position:absolute;left:10px;top:10px;width:200px">
<input id="secret" type="password" value="hunter2" style="position:absolute;left:10px;top:50px">
<textarea id="area" style="position:absolute;left:10px;top:90px;width:300px;height:60px"></textarea>
<div id="rich" contenteditable="true" style="position:absolute;left:10px;top:170px;width:300px">rich <b>bold</b> text</div>
<p id="plain" style="position:absolute;left:10px;top:220px;margin:0;font:20px sans-serif">plain words here</p>
<script>
  window.events = [];
  window.mode = '';
  document.addEventListener('copy', function (e) {
    events.push('copy');
    if (mode === 'own') {
      e.clipboardData.setData('text/plain', 'page own');
      e.clipboardData.setData('text/html', '<i>page own</i>');
      e.preventDefault();
    } else if (mode === 'block') {
      e.preventDefault();
    } else if (mode === 'ignored') {
      e.clipboardData.setData('text/plain', 'not without preventDefault');
    }
  });
  document.addEventListener('cut', function () { events.push('cut'); });
  document.addEventListener('paste', function (e) {
    events.push('paste:' + e.clipboardData.getData('text/plain'));
  });
  document.addEventListener('keydown', function (e) { events.push('keydown:' + e.key); });
  function select(id, start, end) {
    var el = document.getElementById(id);
    el.focus();
    el.setSelectionRange(start, end);
  }
  function selectContents(selector) {
    var range = document.createRange();
    range.selectNodeContents(document.querySelector(selector));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  }
</script></body></html>)HTML";

// A page whose cross-site frame (an out-of-process frame) has a field of its own and reports its
// value to the top document.
const char kFramePage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>
<input id="inner" value="framed text">
<script>
  var inner = document.getElementById('inner');
  inner.addEventListener('input', function () { parent.postMessage('value:' + inner.value, '*'); });
  addEventListener('message', function (e) {
    if (e.data === 'select') { inner.focus(); inner.select(); parent.postMessage('selected', '*'); }
    if (e.data === 'end') { inner.focus(); inner.setSelectionRange(99, 99); parent.postMessage('at end', '*'); }
  });
</script></body></html>)HTML";

constexpr int kScanV = 0x2F;
constexpr int kScanC = 0x2E;
constexpr int kScanX = 0x2D;
constexpr int kScanA = 0x1E;
constexpr int kScanInsert = 0x52;
constexpr int kScanDelete = 0x53;

// The test's own view of the Windows clipboard (not the engine's code).
class TestClipboard {
 public:
  explicit TestClipboard(HWND owner) : owner_(owner) {}

  bool Open() {
    for (int i = 0; i < 50; ++i) {
      if (OpenClipboard(owner_))
        return true;
      Sleep(20);
    }
    return false;
  }
  void Put(UINT format, const void* bytes, size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    ASSERT_TRUE(memory);
    memcpy(GlobalLock(memory), bytes, size);
    GlobalUnlock(memory);
    if (!SetClipboardData(format, memory))
      GlobalFree(memory);
  }
  // Replaces the clipboard's content with |text| (and CF_HTML |html| when not empty).
  void SetText(const std::wstring& text, const std::string& html = std::string()) {
    ASSERT_TRUE(Open());
    EmptyClipboard();
    Put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    if (!html.empty())
      Put(HtmlFormat(), html.c_str(), html.size() + 1);
    CloseClipboard();
  }
  // A clipboard with a small picture and no text at all.
  void SetImageOnly() {
    ASSERT_TRUE(Open());
    EmptyClipboard();
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = 2;
    header.biHeight = 2;
    header.biPlanes = 1;
    header.biBitCount = 32;
    std::vector<char> bytes(sizeof(header) + 16, 0x7f);
    memcpy(bytes.data(), &header, sizeof(header));
    Put(CF_DIB, bytes.data(), bytes.size());
    CloseClipboard();
  }
  std::wstring Text() {
    std::wstring text;
    if (!Open())
      return L"<busy>";
    if (HANDLE memory = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* data = static_cast<const wchar_t*>(GlobalLock(memory))) {
        text.assign(data, wcsnlen(data, GlobalSize(memory) / sizeof(wchar_t)));
        GlobalUnlock(memory);
      }
    }
    CloseClipboard();
    return text;
  }
  // The "HTML Format" data, empty when there is none.
  std::string Html() {
    std::string html;
    if (!Open())
      return "<busy>";
    if (HANDLE memory = GetClipboardData(HtmlFormat())) {
      if (const auto* data = static_cast<const char*>(GlobalLock(memory))) {
        html.assign(data, strnlen(data, GlobalSize(memory)));
        GlobalUnlock(memory);
      }
    }
    CloseClipboard();
    return html;
  }
  static UINT HtmlFormat() { return RegisterClipboardFormatW(L"HTML Format"); }

 private:
  HWND owner_;
};

// The fragment of "HTML Format" data, by its offsets.
std::string FragmentOf(const std::string& cf_html) {
  auto number = [&](const char* name) {
    const size_t at = cf_html.find(name);
    return at == std::string::npos ? -1 : atol(cf_html.c_str() + at + strlen(name));
  };
  const long start = number("StartFragment:");
  const long end = number("EndFragment:");
  if (start < 0 || end < start || static_cast<size_t>(end) > cf_html.size())
    return "<bad offsets>";
  return cf_html.substr(start, end - start);
}

LPARAM KeyLParam(int scan_code, bool up) {
  LPARAM lparam = 1 | (scan_code << 16);
  if (scan_code == kScanInsert || scan_code == kScanDelete)
    lparam |= 1 << 24;
  if (up)
    lparam |= 0xC0000000;
  return lparam;
}

// "HTML Format" as another program would give it.
std::string EncodeForTest(const std::string& fragment) {
  return dzengine::EncodeCfHtml(fragment, "http://elsewhere.example/");
}

// Another program's thread that holds the clipboard open until it is told to close it, or for
// |hold_ms|.
class ClipboardHolder {
 public:
  explicit ClipboardHolder(DWORD hold_ms = 20000) {
    thread_ = std::thread([this, hold_ms] {
      opened_ = OpenClipboard(nullptr) != 0;
      SetEvent(ready_);
      WaitForSingleObject(release_, hold_ms);
      if (opened_)
        CloseClipboard();
    });
    WaitForSingleObject(ready_, 5000);
  }
  ~ClipboardHolder() { Release(); }
  bool holding() const { return opened_; }
  void Release() {
    SetEvent(release_);
    if (thread_.joinable())
      thread_.join();
  }

 private:
  HANDLE ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

class ClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestHttpServer();
    ASSERT_TRUE(server_->Start());
    server_->ServePage("/page.html", kPage);
    server_->ServePage("/inner.html", kFramePage);
    server_->ServePage("/framed.html",
                       "<!doctype html><html><body><iframe id='frame' src='" +
                           server_->Url("/inner.html", "localhost") +
                           "'></iframe><script>window.notes = [];"
                           "addEventListener('message', function (e) { notes.push(e.data); });"
                           "</script></body></html>");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    EnsureEngine();
    clipboard_.SetText(L"before");
    client_ = new TestClient();
    client_->refuse_navigation_focus = true;
    browser_ = CreateBrowser(client_, host_.hwnd(), {0, 0, 500, 300}, server_->Url("/page.html"));
    ASSERT_TRUE(browser_);
    ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_));
    window_ = browser_->GetHost()->GetWindowHandle();
  }
  void TearDown() override {
    dzengine::ContextMenuController::SetMenuRunnerForTesting(nullptr);
    if (browser_ && client_->Count("OnBeforeClose", browser_->GetIdentifier()) == 0)
      CloseAndWait(client_, browser_);
  }

  // A key press as the keyboard gives it, with |held| keys down meanwhile: its messages handled
  // by the browser window on the UI thread, a character message when |character| is set.
  void Press(int vk, int scan_code, std::vector<int> held, wchar_t character = 0) {
    HWND window = window_;
    RunOnUi([=] {
      BYTE saved[256] = {};
      GetKeyboardState(saved);
      BYTE state[256];
      memcpy(state, saved, sizeof(state));
      for (int key : held)
        state[key] = 0x80;
      SetKeyboardState(state);
      SendMessageW(window, WM_KEYDOWN, vk, KeyLParam(scan_code, false));
      if (character)
        SendMessageW(window, WM_CHAR, character, KeyLParam(scan_code, false));
      SendMessageW(window, WM_KEYUP, vk, KeyLParam(scan_code, true));
      SetKeyboardState(saved);
    });
  }
  void CtrlV() { Press('V', kScanV, {VK_CONTROL}); }
  void CtrlC() { Press('C', kScanC, {VK_CONTROL}); }

  std::string Eval(const std::string& expression) { return Evaluate(browser_, expression); }
  bool WaitFor(const std::string& expression, const std::string& expected) {
    return WaitForValue(browser_, expression, expected, 15000);
  }
  bool WaitForClipboardText(const std::wstring& expected) {
    return PumpUntil([&] { return clipboard_.Text() == expected; }, 15000);
  }
  // The page's events, as JSON text.
  std::string Events() {
    const dzengine::Json events =
        dzengine::Json::parse(Eval("JSON.stringify(events)"), nullptr, false);
    return events.is_string() ? events.get<std::string>() : "<none>";
  }
  // Runs |expression| in the page during a user gesture (as a key press gives one).
  void EvalInGesture(const std::string& expression) {
    auto* page = dynamic_cast<dzengine::PageContext*>(browser_.get());
    ASSERT_TRUE(page && page->connection());
    page->connection()->SendCommandSync(
        "Runtime.evaluate", dzengine::Json{{"expression", expression}, {"userGesture", true}},
        page->session_id(), 5000);
  }
  // Whether a promise made during a user gesture ends with |expected| (JSON text of "ok <value>"
  // or of the error's name).
  bool WaitForPromise(const std::string& expression, const std::string& expected) {
    EvalInGesture(
        "window.settled = undefined; Promise.resolve(" + expression +
        ").then(function (v) { settled = 'ok ' + v; }, function (e) { settled = e.name; })");
    return WaitFor("window.settled", expected);
  }

  static TestHttpServer* server_;
  HostWindow host_{HostWindow::Place::kBeside};
  TestClipboard clipboard_{host_.hwnd()};
  CefRefPtr<TestClient> client_;
  CefRefPtr<CefBrowser> browser_;
  HWND window_ = nullptr;
};

TestHttpServer* ClipboardTest::server_ = nullptr;

TEST_F(ClipboardTest, CopyOfAFieldsSelectionPutsExactlyThatTextOnTheWindowsClipboard) {
  Eval("select('field', 6, 11)");
  CtrlC();
  ASSERT_TRUE(WaitForClipboardText(L"world")) << clipboard_.Text();
  EXPECT_EQ(clipboard_.Html(), "");  // a plain text field gives text only
  EXPECT_EQ(Events(), "[\"keydown:c\",\"copy\"]") << "the page saw the key and its event";
}

TEST_F(ClipboardTest, TheOtherCopyAndCutKeysReachTheWindowsClipboardToo) {
  struct Case {
    const char* name;
    int vk;
    int scan;
    int modifier;
    const char* value_after;  // the field's value after the key
  };
  const Case cases[] = {
      {"Ctrl+Insert", VK_INSERT, kScanInsert, VK_CONTROL, "hello world"},
      {"Ctrl+X", 'X', kScanX, VK_CONTROL, "hello "},
      {"Shift+Delete", VK_DELETE, kScanDelete, VK_SHIFT, "hello "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard_.SetText(L"before");
    Eval("document.getElementById('field').value = 'hello world'; select('field', 6, 11)");
    Press(c.vk, c.scan, {c.modifier});
    EXPECT_TRUE(WaitForClipboardText(L"world")) << clipboard_.Text();
    EXPECT_TRUE(WaitFor("document.getElementById('field').value",
                        std::string("\"") + c.value_after + "\""));
  }
}

TEST_F(ClipboardTest, RichTextGivesHtmlFormatAndLinesGetWindowsLineBreaks) {
  Eval("document.getElementById('rich').focus(); selectContents('#rich')");
  CtrlC();
  ASSERT_TRUE(WaitForClipboardText(L"rich bold text")) << clipboard_.Text();
  const std::string html = clipboard_.Html();
  EXPECT_EQ(FragmentOf(html), "rich <b>bold</b> text") << html;
  EXPECT_NE(html.find("SourceURL:" + server_->Url("/page.html")), std::string::npos) << html;

  // A selection inside formatting keeps it.
  Eval("selectContents('#rich b')");
  CtrlC();
  ASSERT_TRUE(WaitForClipboardText(L"bold"));
  EXPECT_EQ(FragmentOf(clipboard_.Html()), "<b>bold</b>");

  Eval("var a = document.getElementById('area'); a.value = 'one\\ntwo'; a.focus(); a.select()");
  CtrlC();
  EXPECT_TRUE(WaitForClipboardText(L"one\r\ntwo")) << clipboard_.Text();
}

TEST_F(ClipboardTest, WhatThePageCopiesItselfFollowsItsHandler) {
  // Its own data with preventDefault wins over the selection.
  Eval("mode = 'own'; select('field', 0, 5)");
  CtrlC();
  ASSERT_TRUE(WaitForClipboardText(L"page own")) << clipboard_.Text();
  EXPECT_EQ(FragmentOf(clipboard_.Html()), "<i>page own</i>");

  // Data without preventDefault is not used: the selection is.
  Eval("mode = 'ignored'; select('field', 0, 5)");
  CtrlC();
  ASSERT_TRUE(WaitForClipboardText(L"hello")) << clipboard_.Text();

  // preventDefault alone copies nothing; the clipboard keeps what it had.
  Eval("mode = 'block'; select('field', 6, 11)");
  CtrlC();
  ASSERT_TRUE(WaitFor("events.filter(function (e) { return e === 'copy'; }).length", "3"));
  testwait::PumpFor(500);
  EXPECT_EQ(clipboard_.Text(), L"hello");

  // Nothing is copied out of a password field.
  Eval("mode = ''; select('secret', 0, 7)");
  CtrlC();
  ASSERT_TRUE(WaitFor("events[events.length - 1]", "\"keydown:c\""));
  testwait::PumpFor(500);
  EXPECT_EQ(clipboard_.Text(), L"hello");
}

TEST_F(ClipboardTest, ThePageScriptsCopiesReachTheWindowsClipboard) {
  ASSERT_TRUE(
      WaitForPromise("navigator.clipboard.writeText('written by script')", "\"ok undefined\""));
  EXPECT_TRUE(WaitForClipboardText(L"written by script")) << clipboard_.Text();

  ASSERT_TRUE(
      WaitForPromise("navigator.clipboard.write([new ClipboardItem({"
                     "'text/plain': new Blob(['item text'], {type: 'text/plain'}),"
                     "'text/html': new Blob(['<u>item</u>'], {type: 'text/html'})})])",
                     "\"ok undefined\""));
  EXPECT_TRUE(WaitForClipboardText(L"item text")) << clipboard_.Text();
  EXPECT_EQ(FragmentOf(clipboard_.Html()), "<u>item</u>");

  // execCommand during a user gesture copies as the key does.
  EvalInGesture("select('field', 0, 5); document.execCommand('copy')");
  EXPECT_TRUE(WaitForClipboardText(L"hello")) << clipboard_.Text();

  // Reading is refused, as a browser without a prompt refuses it.
  EXPECT_TRUE(WaitForPromise("navigator.clipboard.readText()", "\"NotAllowedError\""));
  EXPECT_TRUE(WaitForPromise("navigator.clipboard.read()", "\"NotAllowedError\""));
}

TEST_F(ClipboardTest, PasteTakesTheWindowsClipboardThroughThePagesPasteEvent) {
  clipboard_.SetText(L"host-paste-中文");
  Eval("document.getElementById('area').focus()");
  CtrlV();
  ASSERT_TRUE(WaitFor("document.getElementById('area').value", "\"host-paste-中文\"")) << Events();
  EXPECT_EQ(Events(), "[\"keydown:v\",\"paste:host-paste-中文\"]");

  // Shift+Insert and Ctrl+Shift+V paste as well; HTML goes into rich text.
  clipboard_.SetText(L"Bx", EncodeForTest("<b>B</b>x"));
  Eval(
      "var r = document.getElementById('rich'); r.focus();"
      "getSelection().collapse(r, r.childNodes.length)");
  Press(VK_INSERT, kScanInsert, {VK_SHIFT});
  ASSERT_TRUE(
      WaitFor("document.getElementById('rich').innerHTML", "\"rich <b>bold</b> text<b>B</b>x\""));
  Eval("document.getElementById('area').focus()");
  Press('V', kScanV, {VK_CONTROL, VK_SHIFT});
  EXPECT_TRUE(WaitFor("document.getElementById('area').value", "\"host-paste-中文Bx\""));
}

TEST_F(ClipboardTest, KeysTypedRightAfterAPasteComeAfterIt) {
  // The page's own copy is in this browser's clipboard; the Windows clipboard, busy for a moment,
  // holds another text.
  Eval("select('field', 0, 5)");
  CtrlC();
  ASSERT_TRUE(WaitForClipboardText(L"hello"));
  clipboard_.SetText(L"pasted");
  Eval("document.getElementById('area').focus()");
  ClipboardHolder holder(100);
  ASSERT_TRUE(holder.holding());
  CtrlV();
  Press('A', kScanA, {}, L'a');
  Press('A', kScanA, {}, L'a');
  EXPECT_TRUE(WaitFor("document.getElementById('area').value", "\"pastedaa\""))
      << Eval("document.getElementById('area').value");
}

TEST_F(ClipboardTest, NothingOfThisBrowsersOwnClipboardIsEverPasted) {
  // A copy in the page fills this browser's clipboard; another program then puts a picture on
  // the Windows clipboard: the paste gets nothing, not the page's earlier copy.
  Eval("select('field', 0, 11)");
  CtrlC();
  ASSERT_TRUE(WaitForClipboardText(L"hello world"));
  clipboard_.SetImageOnly();
  Eval("var a = document.getElementById('area'); a.value = ''; a.focus()");
  CtrlV();
  ASSERT_TRUE(WaitFor("events[events.length - 1]", "\"paste:\"")) << Events();
  EXPECT_EQ(Eval("document.getElementById('area').value"), "\"\"");

  // Neither does a middle click, which pastes the selection where X11 is the desktop.
  clipboard_.SetText(L"from elsewhere");
  Eval("events = []; document.getElementById('field').value = ''");
  // A word selected with the mouse (a double click).
  PostMessageW(window_, WM_MOUSEMOVE, 0, MAKELPARAM(30, 230));
  PostMessageW(window_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 230));
  PostMessageW(window_, WM_LBUTTONUP, 0, MAKELPARAM(30, 230));
  PostMessageW(window_, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(30, 230));
  PostMessageW(window_, WM_LBUTTONUP, 0, MAKELPARAM(30, 230));
  ASSERT_TRUE(WaitFor("getSelection().toString()", "\"plain\""));
  PostMessageW(window_, WM_MOUSEMOVE, 0, MAKELPARAM(50, 20));
  PostMessageW(window_, WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(50, 20));
  PostMessageW(window_, WM_MBUTTONUP, 0, MAKELPARAM(50, 20));
  testwait::PumpFor(800);
  EXPECT_EQ(Eval("document.getElementById('field').value"), "\"\"");
  EXPECT_EQ(Events().find("paste"), std::string::npos) << Events();
}

TEST_F(ClipboardTest, AKeyTheKeyboardHandlerConsumesDoesNotPaste) {
  clipboard_.SetText(L"should not land");
  client_->consume_key_down = 'V';
  Eval("document.getElementById('area').focus()");
  CtrlV();
  ASSERT_TRUE(
      client_->WaitFor([](const Event& e) { return e.name == "OnPreKeyEvent" && e.code == 'V'; }));
  Press('A', kScanA, {}, L'a');
  ASSERT_TRUE(WaitFor("document.getElementById('area').value", "\"a\""));
  EXPECT_EQ(Events().find("paste"), std::string::npos) << Events();
}

TEST_F(ClipboardTest, TheContextMenusCopyCutAndPasteGoTheSameWay) {
  int command = MENU_ID_COPY;
  dzengine::ContextMenuController::SetMenuRunnerForTesting(
      [&command](HWND, CefRefPtr<CefMenuModel>, POINT) { return command; });
  auto right_click = [&](int x, int y) {
    PostMessageW(window_, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    PostMessageW(window_, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
    PostMessageW(window_, WM_RBUTTONUP, 0, MAKELPARAM(x, y));
  };
  Eval("mode = 'own'; select('field', 0, 5)");
  right_click(40, 18);
  ASSERT_TRUE(WaitForClipboardText(L"page own")) << clipboard_.Text() << " " << Events();

  command = MENU_ID_CUT;
  Eval(
      "mode = ''; var a = document.getElementById('area'); a.value = 'cut me';"
      "a.focus(); a.select()");
  right_click(40, 110);
  ASSERT_TRUE(WaitForClipboardText(L"cut me")) << clipboard_.Text() << " " << Events();
  EXPECT_TRUE(WaitFor("document.getElementById('area').value", "\"\""));

  command = MENU_ID_PASTE;
  clipboard_.SetText(L"menu paste");
  Eval("events = []; document.getElementById('area').focus()");
  right_click(40, 110);
  ASSERT_TRUE(WaitFor("document.getElementById('area').value", "\"menu paste\"")) << Events();
  // The page sees its paste event, and no key.
  EXPECT_EQ(Events(), "[\"paste:menu paste\"]");
}

TEST_F(ClipboardTest, AnOutOfProcessFramesCopyAndPasteUseTheWindowsClipboard) {
  browser_->GetMainFrame()->LoadURL(server_->Url("/framed.html"));
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, server_->Url("/framed.html")));
  ASSERT_TRUE(PumpUntil([&] {
    Eval("document.getElementById('frame').contentWindow.postMessage('select', '*')");
    return Eval("notes.indexOf('selected') >= 0") == "true";
  }));
  CtrlC();
  ASSERT_TRUE(WaitForClipboardText(L"framed text")) << clipboard_.Text();

  clipboard_.SetText(L" and more");
  Eval("document.getElementById('frame').contentWindow.postMessage('end', '*')");
  ASSERT_TRUE(WaitFor("notes.indexOf('at end') >= 0", "true"));
  CtrlV();
  EXPECT_TRUE(WaitFor("notes[notes.length - 1]", "\"value:framed text and more\""))
      << Eval("JSON.stringify(notes)");
}

// ---- Bad input ----

TEST_F(ClipboardTest, DataOfOtherProgramsWithoutItsZeroOrWithWrongOffsetsIsReadAsItIs) {
  // Text without its terminating zero, and "HTML Format" whose offsets point past its end.
  const std::wstring text = L"unterminated";
  const std::string html =
      "Version:0.9\r\nStartHTML:0000000010\r\nEndHTML:0000009999\r\nStartFragment:0000009000\r\n"
      "EndFragment:0000009999\r\n<html><body><!--StartFragment--><i>it</i><!--EndFragment-->"
      "</body></html>";
  ASSERT_TRUE(clipboard_.Open());
  EmptyClipboard();
  clipboard_.Put(CF_UNICODETEXT, text.data(), text.size() * sizeof(wchar_t));
  clipboard_.Put(TestClipboard::HtmlFormat(), html.data(), html.size());
  CloseClipboard();
  // What the system keeps of it (Wine ends the text with a zero in place of its last unit).
  const std::wstring kept = clipboard_.Text();
  ASSERT_EQ(kept.substr(0, 11), L"unterminate");

  Eval("document.getElementById('area').focus()");
  CtrlV();
  ASSERT_TRUE(WaitFor("document.getElementById('area').value",
                      dzengine::Json(CefString(kept).ToString()).dump()))
      << Events();
  Eval("var r = document.getElementById('rich'); r.textContent = ''; r.focus()");
  CtrlV();
  EXPECT_TRUE(WaitFor("document.getElementById('rich').innerHTML", "\"<i>it</i>\""))
      << Eval("document.getElementById('rich').innerHTML");
}

TEST_F(ClipboardTest, AClipboardHeldOpenByAnotherProgramEndsInARefusalNotAHang) {
  engine_testlog::LogCapture log;
  clipboard_.SetText(L"held");
  {
    ClipboardHolder holder;
    ASSERT_TRUE(holder.holding());
    Eval("document.getElementById('area').focus()");
    const DWORD start = GetTickCount();
    CtrlV();
    Press('A', kScanA, {}, L'a');
    ASSERT_TRUE(WaitFor("document.getElementById('area').value", "\"a\"")) << Events();
    EXPECT_LT(GetTickCount() - start, 3000u);
    EXPECT_TRUE(log.Contains("held open by another program")) << log.All();
    EXPECT_NE(Events().find("\"paste:\""), std::string::npos) << Events();
  }
  // Once it is free again, pastes work.
  CtrlV();
  EXPECT_TRUE(WaitFor("document.getElementById('area').value", "\"aheld\""));
}

TEST_F(ClipboardTest, FiftyMegabytesOnTheClipboardAreRefusedQuickly) {
  engine_testlog::LogCapture log;
  std::wstring huge(25u * 1024 * 1024, L'x');  // 50 MB of UTF-16
  clipboard_.SetText(huge);
  huge.clear();
  huge.shrink_to_fit();
  Eval("document.getElementById('area').focus()");
  const DWORD start = GetTickCount();
  CtrlV();
  ASSERT_TRUE(WaitFor("events[events.length - 1]", "\"paste:\"")) << Events();
  EXPECT_LT(GetTickCount() - start, 5000u);
  EXPECT_EQ(Eval("document.getElementById('area').value"), "\"\"");
  EXPECT_TRUE(log.Contains("holds more than")) << log.All();
}

TEST_F(ClipboardTest, ACopyLongerThanTheClipboardTakesLeavesItAsItWas) {
  engine_testlog::LogCapture log;
  Eval(
      "var a = document.getElementById('area'); a.value = 'y'.repeat(17 * 1024 * 1024);"
      "a.focus(); a.select()");
  CtrlC();
  ASSERT_TRUE(PumpUntil([&] { return log.Contains("longer than the"); }, 20000)) << log.All();
  EXPECT_EQ(clipboard_.Text(), L"before");
}

TEST_F(ClipboardTest, APasteWhileTheBrowserIsDestroyedEndsQuietly) {
  clipboard_.SetText(L"late");
  Eval("document.getElementById('area').focus()");
  HWND window = window_;
  CefRefPtr<CefBrowser> browser = browser_;
  RunOnUi([=] {
    BYTE state[256] = {};
    GetKeyboardState(state);
    const BYTE saved = state[VK_CONTROL];
    state[VK_CONTROL] = 0x80;
    SetKeyboardState(state);
    SendMessageW(window, WM_KEYDOWN, 'V', KeyLParam(kScanV, false));
    state[VK_CONTROL] = saved;
    SetKeyboardState(state);
    browser->GetHost()->CloseBrowser(true);
  });
  EXPECT_TRUE(client_->WaitForNamed("OnBeforeClose", browser_->GetIdentifier()));
  testwait::PumpFor(500);
}

}  // namespace
}  // namespace browser_test

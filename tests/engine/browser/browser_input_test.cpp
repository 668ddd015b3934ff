// Mouse, wheel and keys of the browser window reach the page; keys pass the keyboard handler
// first.
#include <gtest/gtest.h>

#include "browser_test_support.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

// Posts window messages to a live browser and checks both ends: what the page's script saw and
// what the client's handlers were told. The page reports through window.seen, which lists mouse
// and key downs in order, through its title after a click, and by turning blue. Each test gets a
// fresh browser on this page. Posted messages are handled later, so the tests wait for one effect
// before they post the input that depends on it.
const char kInputPage[] = R"HTML(<html><head><title>input</title></head>
<body style='margin:0;height:3000px;background:rgb(250,250,250)'>
<input id='field' style='position:absolute;left:10px;top:150px;width:200px;height:30px'>
<script>
  window.seen = [];
  document.addEventListener('mousedown', function (e) {
    seen.push('down ' + e.clientX + ',' + e.clientY + ' ' + e.button + ' ' + e.detail);
  });
  document.addEventListener('click', function (e) {
    if (e.target.id === 'field') return;
    document.title = 'clicked ' + e.clientX + ',' + e.clientY;
    document.body.style.background = 'rgb(0,0,255)';
  });
  document.addEventListener('dblclick', function (e) { document.title = 'double'; });
  document.addEventListener('keydown', function (e) {
    seen.push('keydown ' + e.key + ' ' + e.code + ' ' + e.keyCode);
    if (e.key === 'F6') e.preventDefault();
  });
</script></body></html>)HTML";

// Packs client coordinates the way mouse messages carry them, x in the low word and y in the high
// one: Point(80, 80) is 0x00500050.
LPARAM Point(int x, int y) {
  return MAKELPARAM(x, y);
}

class BrowserInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngine();
    ASSERT_TRUE(server_.Start());
    server_.ServePage("/input.html", kInputPage);
    client_ = new TestClient();
    client_->refuse_navigation_focus = true;
    browser_ = CreateBrowser(client_, host_.hwnd(), {0, 0, 400, 300}, server_.Url("/input.html"));
    ASSERT_TRUE(browser_);
    ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_));
    window_ = browser_->GetHost()->GetWindowHandle();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a failed ASSERT in SetUp, so browser_ may still be null.
    // A browser that has already reported OnBeforeClose is not closed a second time.
    if (browser_ && client_->Count("OnBeforeClose", browser_->GetIdentifier()) == 0)
      CloseAndWait(client_, browser_);
    server_.Stop();
  }
  void Click(int x, int y) { PostClick(window_, x, y); }
  // A key as a keyboard sends it: down, up. The engine's message loop translates the key down
  // into the character (WM_CHAR) itself, as for real keys; |printable| says whether it does.
  void Type(int vk, int scan_code, bool printable) {
    const size_t before = client_->KeyEvents().size();
    PostMessageW(window_, WM_KEYDOWN, vk, KeyLParam(scan_code, false));
    // A printable key gives two events before its release, the raw down and the character; another
    // key gives one. Waiting for them before posting the up keeps the order fixed: for a first 'A'
    // the count goes from 0 to 2, then to 3.
    ASSERT_TRUE(
        PumpUntil([&] { return client_->KeyEvents().size() >= before + (printable ? 2 : 1); }));
    PostMessageW(window_, WM_KEYUP, vk, KeyLParam(scan_code, true));
    ASSERT_TRUE(
        PumpUntil([&] { return client_->KeyEvents().size() >= before + (printable ? 3 : 2); }));
  }
  bool WaitForTitle(const std::string& title) {
    return client_->WaitFor(
        [&](const Event& e) { return e.name == "OnTitleChange" && e.text == title; });
  }
  // Focuses the text field with a click and waits until the core knows it is editable.
  void FocusField() {
    // The point lies in the field, which starts at 10,150 and is 200 by 30. The page's click
    // handler returns early there and sets no title, so the active element is polled instead.
    Click(50, 160);
    ASSERT_TRUE(WaitForValue(browser_, "document.activeElement.id", "\"field\""));
    RunOnUi([] {});
  }

  TestHttpServer server_;
  CefRefPtr<TestClient> client_;
  HostWindow host_{HostWindow::Place::kAtTheOrigin};
  CefRefPtr<CefBrowser> browser_;
  HWND window_ = nullptr;
};

TEST_F(BrowserInputTest, AClickReachesThePageWhereItHappened) {
  Click(50, 60);
  ASSERT_TRUE(WaitForTitle("clicked 50,60"));
  EXPECT_EQ(Evaluate(browser_, "seen[0]"), "\"down 50,60 0 1\"");
  // This pixel is away from both the click and the field, so blue here means the new background
  // was painted, not merely set in the page.
  EXPECT_TRUE(PumpUntil([&] { return ColorNear(PaintedPixel(window_, 300, 250), RGB(0, 0, 255)); }))
      << ColorText(PaintedPixel(window_, 300, 250));
  // The click asked for the focus as the system's.
  EXPECT_TRUE(client_->WaitFor(
      [](const Event& e) { return e.name == "OnSetFocus" && e.code == FOCUS_SOURCE_SYSTEM; }));
}

TEST_F(BrowserInputTest, DoubleClicksAndTheWheelReachThePage) {
  PostMessageW(window_, WM_MOUSEMOVE, 0, Point(80, 80));
  PostMessageW(window_, WM_LBUTTONDOWN, MK_LBUTTON, Point(80, 80));
  PostMessageW(window_, WM_LBUTTONUP, 0, Point(80, 80));
  // Windows makes this message itself only from real input, so the test posts it in place of the
  // second button down.
  PostMessageW(window_, WM_LBUTTONDBLCLK, MK_LBUTTON, Point(80, 80));
  PostMessageW(window_, WM_LBUTTONUP, 0, Point(80, 80));
  ASSERT_TRUE(WaitForTitle("double"));

  // The wheel message takes screen coordinates, unlike the button messages above.
  POINT screen = {100, 100};
  ClientToScreen(window_, &screen);
  // The turn is signed and sits in the high word: two notches down are -240, which the cast to
  // WORD keeps as 65296.
  PostMessageW(window_, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-2 * WHEEL_DELTA)),
               MAKELPARAM(screen.x, screen.y));
  EXPECT_TRUE(PumpUntil([&] { return Evaluate(browser_, "scrollY > 100") == "true"; }))
      << Evaluate(browser_, "scrollY");
}

TEST_F(BrowserInputTest, TypedKeysPassTheKeyboardHandlerAndReachTheFocusedField) {
  FocusField();
  Type('A', 0x1E, true);
  Type('B', 0x30, true);
  ASSERT_TRUE(WaitForValue(browser_, "document.getElementById('field').value", "\"ab\""))
      << Evaluate(browser_, "document.getElementById('field').value") << " "
      << Evaluate(browser_, "JSON.stringify(seen)");

  const auto keys = client_->KeyEvents();
  const auto messages = client_->KeyMessages();
  // Two keys of three events each; the check is fatal because the indexed reads below depend on
  // it.
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0].type, KEYEVENT_RAWKEYDOWN);
  EXPECT_EQ(keys[0].windows_key_code, 'A');
  EXPECT_EQ(keys[0].native_key_code, static_cast<int>(KeyLParam(0x1E, false)));
  EXPECT_EQ(keys[0].focus_on_editable_field, 1);
  EXPECT_EQ(keys[1].type, KEYEVENT_CHAR);
  EXPECT_EQ(keys[1].character, L'a');
  EXPECT_EQ(keys[2].type, KEYEVENT_KEYUP);
  EXPECT_EQ(messages[0].message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(messages[0].hwnd, window_);
  EXPECT_EQ(messages[1].message, static_cast<UINT>(WM_CHAR));
  EXPECT_EQ(messages[1].wParam, static_cast<WPARAM>(L'a'));
  EXPECT_EQ(
      Evaluate(browser_, "seen.filter(function (s) { return s.indexOf('keydown a') == 0; })[0]"),
      "\"keydown a KeyA 65\"");
  for (const auto& event : client_->EventsNamed("OnPreKeyEvent"))
    EXPECT_TRUE(event.on_ui);

  // A consumed character never reaches the page.
  client_->consume_char = 'x';
  // The handler sees the character before it is dropped, so Type still waits for three events. C
  // then serves as a marker: had the x got through, the field would read "abxc".
  Type('X', 0x2D, true);
  Type('C', 0x2E, true);
  ASSERT_TRUE(WaitForValue(browser_, "document.getElementById('field').value", "\"abc\""));
}

TEST_F(BrowserInputTest, KeysOutsideTextFieldsSayNotEditable) {
  Click(300, 250);
  ASSERT_TRUE(WaitForTitle("clicked 300,250"));
  RunOnUi([] {});
  Type('K', 0x25, true);
  EXPECT_EQ(client_->KeyEvents()[0].focus_on_editable_field, 0);
}

TEST_F(BrowserInputTest, ShortcutsThePageDidNotCancelComeBackToOnKeyEvent) {
  client_->shortcut_key = VK_F6;        // the page cancels F6
  client_->other_shortcut_key = VK_F9;  // and lets F9 through
  Type(VK_F6, 0x40, false);
  Type(VK_F9, 0x43, false);
  ASSERT_TRUE(
      client_->WaitFor([](const Event& e) { return e.name == "OnKeyEvent" && e.code == VK_F9; }));
  // The entry shows that F6 did reach the page, so its absence from OnKeyEvent below comes from
  // the page's preventDefault and not from a lost key.
  ASSERT_TRUE(WaitForValue(browser_, "seen.indexOf('keydown F6 F6 117') >= 0", "true"));
  RunOnUi([] {});
  for (const auto& event : client_->EventsNamed("OnKeyEvent")) {
    EXPECT_NE(event.code, VK_F6) << "the page cancelled F6";
    EXPECT_TRUE(event.flag) << "no native message";
    EXPECT_TRUE(event.on_ui);
  }
}

}  // namespace
}  // namespace browser_test

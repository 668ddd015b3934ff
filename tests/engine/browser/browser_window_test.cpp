// The browser window: the page's pictures painted into it, its size followed by the page, and
// the keyboard focus as the focus handler allows it.
#include <gtest/gtest.h>

#include "browser_test_support.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

// Both colours repeat the rgb() values in the page that SetUp serves, so the two places have to
// change together. The checks go through ColorNear, whose default tolerance of 30 leaves room for
// lossy pictures.
const COLORREF kPageColor = RGB(0, 160, 80);
const COLORREF kBoxColor = RGB(220, 30, 30);

// EnsureEngine leaves a running engine of the wanted mode alone, so tests can share one, while the
// server, client and host window are new for each test. Behaviour flags on client_ have to be set
// before Open, because creating the browser already asks the focus handler.
class BrowserWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngine();
    ASSERT_TRUE(server_.Start());
    server_.ServePage("/green.html",
                      "<html><body style='margin:0;background:rgb(0,160,80)'>"
                      "<div style='position:absolute;left:0;top:0;width:100px;height:100px;"
                      "background:rgb(220,30,30)'></div></body></html>");
    client_ = new TestClient();
  }
  void TearDown() override {
    // Browsers that have already reported OnBeforeClose are skipped. The rest are closed while the
    // server and host window still exist, since host_ is destroyed only after TearDown.
    for (const auto& browser : client_->Browsers()) {
      if (client_->Count("OnBeforeClose", browser->GetIdentifier()) == 0)
        CloseAndWait(client_, browser);
    }
    server_.Stop();
  }
  // Returns null both when creation fails and when the page does not finish loading, so one
  // ASSERT_TRUE in the caller covers both.
  CefRefPtr<CefBrowser> Open(RECT rect) {
    CefRefPtr<CefBrowser> browser =
        CreateBrowser(client_, host_.hwnd(), rect, server_.Url("/green.html"));
    if (browser && !WaitForMainLoadEnd(client_, browser))
      return nullptr;
    return browser;
  }
  // Polls, because the end of the load does not mean that the picture has reached the window yet.
  bool WaitForPainted(HWND window, int x, int y, COLORREF color) {
    return PumpUntil([&] { return ColorNear(PaintedPixel(window, x, y), color); });
  }

  TestHttpServer server_;
  CefRefPtr<TestClient> client_;
  HostWindow host_{HostWindow::Place::kAtTheOrigin};
};

TEST_F(BrowserWindowTest, ThePagesPictureIsPaintedIntoTheWindowAndShownOnScreen) {
  CefRefPtr<CefBrowser> browser = Open({20, 20, 420, 320});
  // The numbers are left, top, right and bottom, so the window is 400 by 300 and (300, 200) lies
  // inside it.
  ASSERT_TRUE(browser);
  HWND window = browser->GetHost()->GetWindowHandle();
  ASSERT_TRUE(WaitForPainted(window, 300, 200, kPageColor))
      << ColorText(PaintedPixel(window, 300, 200));
  EXPECT_TRUE(ColorNear(PaintedPixel(window, 50, 50), kBoxColor))
      << ColorText(PaintedPixel(window, 50, 50));
  // One picture pixel per window pixel (away from the box's edge, where JPEG blurs colours).
  EXPECT_TRUE(ColorNear(PaintedPixel(window, 80, 80), kBoxColor));
  EXPECT_TRUE(ColorNear(PaintedPixel(window, 120, 120), kPageColor));
  // What the X screen shows, through the window's own painting.
  InvalidateRect(window, nullptr, FALSE);
  EXPECT_TRUE(PumpUntil([&] { return ColorNear(ScreenPixel(window, 300, 200), kPageColor); }))
      << ColorText(ScreenPixel(window, 300, 200));
}

TEST_F(BrowserWindowTest, ThePageFollowsTheWindowSize) {
  CefRefPtr<CefBrowser> browser = Open({0, 0, 400, 300});
  ASSERT_TRUE(browser);
  HWND window = browser->GetHost()->GetWindowHandle();
  EXPECT_EQ(Evaluate(browser, "innerWidth + 'x' + innerHeight"), "\"400x300\"");
  // Moved from this thread, as a host does.
  MoveWindow(window, 0, 0, 640, 480, TRUE);
  ASSERT_TRUE(WaitForValue(browser, "innerWidth + 'x' + innerHeight", "\"640x480\""));
  // (600, 450) lies outside the old 400 by 300 area, so the page colour there needs a picture of
  // the new size.
  ASSERT_TRUE(WaitForPainted(window, 600, 450, kPageColor))
      << ColorText(PaintedPixel(window, 600, 450));
}

TEST_F(BrowserWindowTest, ZoomedPagesArePaintedLarger) {
  CefRefPtr<CefBrowser> browser = Open({0, 0, 400, 300});
  ASSERT_TRUE(browser);
  HWND window = browser->GetHost()->GetWindowHandle();
  // Before zooming, (110, 110) is just outside the 100 pixel box. Zoom level 1.0 means a factor of
  // 1.2, so the box then ends at 120: (100, 100) turns red while (140, 140) stays green.
  ASSERT_TRUE(WaitForPainted(window, 110, 110, kPageColor));
  RunOnUi([&] { browser->GetHost()->SetZoomLevel(1.0); });
  // The 100 CSS pixel box covers 120 device pixels.
  ASSERT_TRUE(WaitForPainted(window, 100, 100, kBoxColor))
      << ColorText(PaintedPixel(window, 100, 100));
  EXPECT_TRUE(ColorNear(PaintedPixel(window, 140, 140), kPageColor));
}

TEST_F(BrowserWindowTest, NavigationTakesTheFocusOnlyWhenTheFocusHandlerAllows) {
  client_->refuse_navigation_focus = true;
  CefRefPtr<CefBrowser> browser = Open({0, 0, 300, 200});
  ASSERT_TRUE(browser);
  HWND window = browser->GetHost()->GetWindowHandle();
  SetFocus(host_.hwnd());
  // The refused request is recorded too. Asserting the size first keeps the index below valid.
  ASSERT_EQ(client_->EventsNamed("OnSetFocus").size(), 1u);
  EXPECT_EQ(client_->EventsNamed("OnSetFocus")[0].code, FOCUS_SOURCE_NAVIGATION);
  EXPECT_NE(GetFocus(), window);

  client_->refuse_navigation_focus = false;
  // The query makes this URL differ from the first one, so the OnLoadEnd already recorded cannot
  // satisfy the wait. The server drops the query when it looks up the page.
  browser->GetMainFrame()->LoadURL(server_.Url("/green.html?again"));
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser, server_.Url("/green.html?again")));
  EXPECT_TRUE(PumpUntil([&] { return GetFocus() == window; }));
  EXPECT_EQ(client_->EventsNamed("OnSetFocus").back().code, FOCUS_SOURCE_NAVIGATION);
  EXPECT_TRUE(client_->WaitForNamed("OnGotFocus"));
}

TEST_F(BrowserWindowTest, RefusedSystemFocusLeavesTheKeyboardFocusWhereItWas) {
  client_->refuse_navigation_focus = true;
  client_->refuse_system_focus = true;
  CefRefPtr<CefBrowser> browser = Open({0, 0, 300, 200});
  ASSERT_TRUE(browser);
  HWND window = browser->GetHost()->GetWindowHandle();
  SetFocus(host_.hwnd());
  browser->GetHost()->SetFocus(true);
  ASSERT_TRUE(client_->WaitFor(
      [](const Event& e) { return e.name == "OnSetFocus" && e.code == FOCUS_SOURCE_SYSTEM; }));
  // An empty task that is waited for lets the UI thread get past the refused request before the
  // focus is checked.
  RunOnUi([] {});
  EXPECT_NE(GetFocus(), window);

  // Given the focus by the host: handed back.
  SetFocus(window);
  EXPECT_TRUE(PumpUntil([&] { return GetFocus() != window; }));
  EXPECT_EQ(client_->Count("OnGotFocus"), 0);

  client_->refuse_system_focus = false;
  // The same call as before, now allowed: it shows that the refusal alone had kept the focus away.
  browser->GetHost()->SetFocus(true);
  EXPECT_TRUE(PumpUntil([&] { return GetFocus() == window; }));
}

}  // namespace
}  // namespace browser_test

// A page whose view is hidden, by the client, with its window or with its minimised top-level
// window, is a background tab: "hidden", no animation frames, no pictures. Shown again, it is
// "visible", animates and shows what changed meanwhile, at the size it had.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "browser_test_support.h"
#include "src/browser/browser_impl.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

// The box starts at the top left, is 40 pixels high and its left edge stays below 300, so it never
// covers the point (350, 250) where the tests read the background. The list of changes holds only
// what happens after the script has run, not the state the page started in.
const char kAnimatedPage[] = R"HTML(<!doctype html><html><body style='margin:0;background:#2060a0'>
<div id='box' style='position:absolute;width:40px;height:40px;background:#fff'></div><script>
  window.frames_seen = 0;
  window.changes = [];
  document.addEventListener('visibilitychange', () => changes.push(document.visibilityState));
  function step(t) {
    frames_seen++;
    document.getElementById('box').style.left = (t / 5 % 300) + 'px';
    requestAnimationFrame(step);
  }
  requestAnimationFrame(step);
</script></body></html>)HTML";

// Evaluate hands back JSON text, so a number arrives as bare digits: "12" gives 12. Text that does
// not start with a number, such as a quoted string or nothing at all, gives 0, which the waits
// below treat as no frames yet.
int Number(const std::string& json) {
  return atoi(json.c_str());
}

// One way to hide a view. The test calls apply twice, first with hide true and then with false, so
// each way has to undo itself. The name becomes the last part of the test's name, where gtest
// accepts only letters, digits and underscores.
struct HideCase {
  const char* name;
  // Hides or shows the view of |browser| inside |host|.
  std::function<void(CefRefPtr<CefBrowser> browser, HWND host, bool hide)> apply;
};

class BrowserVisibilityTest : public ::testing::TestWithParam<HideCase> {
 protected:
  void SetUp() override {
    EnsureEngine();
    ASSERT_TRUE(server_.Start());
    server_.ServePage("/animated.html", kAnimatedPage);
    client_ = new TestClient();
    client_->refuse_navigation_focus = true;
  }
  // Browsers are closed here, while the host window still exists: the members are destroyed only
  // after TearDown has returned.
  void TearDown() override {
    CloseOpenBrowsers(client_);
    server_.Stop();
  }

  TestHttpServer server_;
  CefRefPtr<TestClient> client_;
  HostWindow host_{400, 300};
};

TEST_P(BrowserVisibilityTest, HiddenViewIsABackgroundTabAndShownAgainIsCurrent) {
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 400, 300}, server_.Url("/animated.html"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser));
  HWND window = browser->GetHost()->GetWindowHandle();
  ASSERT_TRUE(WaitForValue(browser, "document.visibilityState", "\"visible\""));
  // The animation has to be running before the view is hidden; otherwise a frame count that stands
  // still later would prove nothing.
  ASSERT_TRUE(PumpUntil([&] { return Number(Evaluate(browser, "frames_seen")) > 10; }));
  const std::string size = Evaluate(browser, "innerWidth + 'x' + innerHeight");

  GetParam().apply(browser, host_.hwnd(), true);
  ASSERT_TRUE(WaitForValue(browser, "document.visibilityState", "\"hidden\""));
  EXPECT_EQ(Evaluate(browser, "document.hasFocus()"), "false");
  // Nothing is drawn for it: no animation frames, no pictures.
  auto* impl = static_cast<dzengine::BrowserImpl*>(browser.get());
  // The condition is never true, so this simply pumps for 300 ms. Frames and pictures that were
  // already under way when the page turned hidden arrive now, before the counts are taken.
  PumpUntil([] { return false; }, 300);
  const int frames = Number(Evaluate(browser, "frames_seen"));
  const uint64_t pictures = impl->frame_counters().received.load();
  // A page still animating at 60 frames a second would add about 60 frames in this second.
  PumpUntil([] { return false; }, 1000);
  EXPECT_EQ(Number(Evaluate(browser, "frames_seen")), frames);
  // One late picture is tolerated, while the frame count above has to stay exactly the same.
  EXPECT_LE(impl->frame_counters().received.load(), pictures + 1);

  // What changes while it is hidden shows once it is shown again.
  Evaluate(browser, "document.body.style.background = '#e0a020'");
  GetParam().apply(browser, host_.hwnd(), false);
  ASSERT_TRUE(WaitForValue(browser, "document.visibilityState", "\"visible\""));
  // Counted from the value taken while hidden: with 25 frames then, at least 36 are needed now, so
  // a single frame on showing is not enough.
  EXPECT_TRUE(PumpUntil([&] { return Number(Evaluate(browser, "frames_seen")) > frames + 10; }))
      << "no animation frames after it was shown again";
  std::string seen;
  // The picture with the new background can arrive after the page already reports itself visible,
  // so the pixel is polled. The last colour read is kept for the failure message.
  EXPECT_TRUE(PumpUntil([&] {
    const COLORREF color = PaintedPixel(window, 350, 250);
    seen = ColorText(color);
    return ColorNear(color, RGB(0xe0, 0xa0, 0x20), 4);
  })) << seen;
  EXPECT_EQ(Evaluate(browser, "innerWidth + 'x' + innerHeight"), size);
  // Exactly one change each way: a view that flickered between the states would leave a longer
  // list. The inner quotes are there because the result is JSON.
  EXPECT_EQ(Evaluate(browser, "changes.join()"), "\"hidden,visible\"");
  EXPECT_EQ(Evaluate(browser, "document.hasFocus()"), "true");
}

INSTANTIATE_TEST_SUITE_P(
    Ways,
    BrowserVisibilityTest,
    ::testing::Values(HideCase{"ByTheClient",
                               [](CefRefPtr<CefBrowser> browser, HWND, bool hide) {
                                 browser->GetHost()->WasHidden(hide);
                               }},
                      HideCase{"WithItsWindow",
                               [](CefRefPtr<CefBrowser> browser, HWND, bool hide) {
                                 HWND window = browser->GetHost()->GetWindowHandle();
                                 // SW_SHOWNA shows the window without activating it.
                                 RunOnUi([window, hide] {
                                   ShowWindow(window, hide ? SW_HIDE : SW_SHOWNA);
                                 });
                               }},
                      HideCase{"WithItsParentWindow",
                               [](CefRefPtr<CefBrowser>, HWND host, bool hide) {
                                 // Hiding a parent leaves the child's own WS_VISIBLE style set, so
                                 // the view's style alone does not tell that it is out of sight.
                                 ShowWindow(host, hide ? SW_HIDE : SW_SHOWNOACTIVATE);
                               }},
                      HideCase{"WithItsMinimisedTopLevelWindow",
                               [](CefRefPtr<CefBrowser>, HWND host, bool hide) {
                                 // A minimised window still counts as visible for IsWindowVisible,
                                 // and so do its children, which makes this a case apart from the
                                 // hidden parent. SW_SHOWNOACTIVATE also restores a minimised
                                 // window to its former size.
                                 ShowWindow(host, hide ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
                               }}),
    [](const ::testing::TestParamInfo<HideCase>& info) { return std::string(info.param.name); });

TEST(BrowserVisibilityStartTest, ViewCreatedHiddenStartsHiddenAndBecomesVisibleWhenShown) {
  EnsureEngine();
  TestHttpServer server;
  ASSERT_TRUE(server.Start());
  server.ServePage("/animated.html", kAnimatedPage);
  CefRefPtr<TestClient> client = new TestClient();
  client->refuse_navigation_focus = true;
  {
    // The inner scope ends the host window's life after the browser has closed and before the
    // server stops.
    HostWindow host(400, 300);
    CefRefPtr<CefBrowser> browser =
        CreateBrowser(client, host.hwnd(), {0, 0, 400, 300}, server.Url("/animated.html"), false);
    ASSERT_TRUE(browser);
    ASSERT_TRUE(WaitForMainLoadEnd(client, browser));
    EXPECT_TRUE(WaitForValue(browser, "document.visibilityState", "\"hidden\""));
    HWND window = browser->GetHost()->GetWindowHandle();
    RunOnUi([window] { ShowWindow(window, SW_SHOWNA); });
    EXPECT_TRUE(WaitForValue(browser, "document.visibilityState", "\"visible\""));
    // This page was never changed, so the colour expected is the one from its own style, #2060a0.
    EXPECT_TRUE(PumpUntil([&] {
      return ColorNear(PaintedPixel(window, 350, 250), RGB(0x20, 0x60, 0xa0), 4);
    })) << "the page was not painted once shown";
    CloseAndWait(client, browser);
  }
  server.Stop();
}

}  // namespace
}  // namespace browser_test

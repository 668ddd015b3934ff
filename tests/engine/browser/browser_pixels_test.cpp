// What the screen shows of a still page is exactly what Chromium drew: text, hairlines and
// coloured text on white, read back from the screen and compared with Chromium's own lossless
// screenshot of the page, at rest, after scrolling, after a resize, after motion with large
// pictures, and after a storm of resizes.
#include <gtest/gtest.h>

#include <string>

#include "browser_test_support.h"
#include "page_pixels.h"
#include "src/browser/browser_impl.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

// What JPEG frames blur: small and thin glyphs, coloured text, one-pixel lines at odd places.
const char kTextPage[] = R"HTML(<!doctype html><html><head><style>
body { margin: 8px; background: #fff; font-family: sans-serif; color: #111; }
p { margin: 4px 0; }
.small { font-size: 9px; } .big { font-size: 22px; font-weight: bold; }
.red { color: #d01010; } .blue { color: #1030e0; } .green { color: #108020; }
.hair { height: 0; border-top: 1px solid #333; margin: 3px 0; }
.box { display: inline-block; width: 37px; height: 23px; border: 1px solid #c00; margin: 2px; }
</style></head><body>
<p class='big'>Exact pixels: <span class='red'>red</span> <span class='blue'>blue</span>
<span class='green'>green</span></p>
<p class='small'>The quick brown fox jumps over the lazy dog 0123456789 ,.;:!? ([{}])</p>
<div class='hair'></div><div class='hair' style='width:333px'></div>
<p><span class='red'>Red text on white</span>, <span class='blue'>blue text</span> and
<span class='green'>green text</span> in a line of ordinary text, with <i>italics</i>.</p>
<svg width='300' height='60'><line x1='0' y1='0' x2='299' y2='59' stroke='#000'/>
<line x1='0' y1='59' x2='299' y2='0' stroke='#e00' stroke-width='1'/>
<rect x='10.5' y='10.5' width='50' height='30' fill='none' stroke='#00f'/></svg>
<div id='rows'></div>
<script>
  var rows = document.getElementById('rows');
  for (var i = 0; i < 120; i++) {
    var p = document.createElement('p');
    p.className = i % 3 == 0 ? 'red' : i % 3 == 1 ? 'blue small' : '';
    p.textContent = 'Line ' + i + ': pack my box with five dozen liquor jugs';
    for (var j = 0; j < i % 5; j++) {
      var box = document.createElement('span');
      box.className = 'box';
      p.appendChild(box);
    }
    rows.appendChild(p);
  }
</script></body></html>)HTML";

// Random pixels over the whole view, moving for a moment and then still: large pictures in
// quick succession, which come lossy while they move.
const std::string kNoisePage = R"HTML(<!doctype html><html><head><style>
body { margin: 0; overflow: hidden; background: #fff; }
canvas { position: absolute; left: 0; top: 0; }
</style></head><body><canvas id='noise'></canvas><p style='position:absolute;top:4px;left:4px;
background:#fff;color:#c01010;font:13px sans-serif'>moving, then still</p><script>
)HTML" + std::string(kMovingNoiseScript) +
                               "</script></body></html>";

// Identical pictures give an infinite PSNR; 50 dB allows a few levels of rounding somewhere.
constexpr double kMinPsnrDb = 50.0;

class BrowserPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngine();
    ASSERT_TRUE(server_.Start());
    server_.ServePage("/text.html", kTextPage);
    server_.ServePage("/noise.html", kNoisePage);
    client_ = new TestClient();
    client_->refuse_navigation_focus = true;
  }
  void TearDown() override {
    CloseOpenBrowsers(client_);
    server_.Stop();
  }

  CefRefPtr<CefBrowser> Open(const char* path, int width, int height) {
    CefRefPtr<CefBrowser> browser =
        CreateBrowser(client_, host_.hwnd(), {0, 0, width, height}, server_.Url(path));
    if (!browser || !WaitForMainLoadEnd(client_, browser))
      return nullptr;
    return browser;
  }

  void ExpectScreenShowsPage(CefRefPtr<CefBrowser> browser, const char* when) {
    Difference last;
    EXPECT_TRUE(WaitForScreenToMatchPage(browser, kMinPsnrDb, &last))
        << when << ": " << last.Describe();
    // The page at rest ends with a lossless picture (a lossy one that Chromium's screenshot may
    // have set off gives way to it).
    auto* impl = static_cast<dzengine::BrowserImpl*>(browser.get());
    EXPECT_TRUE(PumpUntil([impl] { return impl->frame_buffer().HasLosslessPicture(); }, 5000))
        << when;
  }

  // Sizes the browser window (and the host's client area with it) on the UI thread.
  void Resize(CefRefPtr<CefBrowser> browser, int width, int height) {
    HWND window = browser->GetHost()->GetWindowHandle();
    RunOnUi([window, width, height] { MoveWindow(window, 0, 0, width, height, TRUE); });
  }

  TestHttpServer server_;
  CefRefPtr<TestClient> client_;
  // At the screen's origin, within the area the display-sharing programs keep to.
  HostWindow host_{640, 480, HostWindow::Place::kAtTheOrigin};
};

TEST_F(BrowserPixelsTest, StillTextPageIsExactAtRestAfterScrollingAndAfterAResize) {
  CefRefPtr<CefBrowser> browser = Open("/text.html", 560, 420);
  ASSERT_TRUE(browser);
  ExpectScreenShowsPage(browser, "at rest");

  // Wheel turns over the window, as the mouse sends them.
  HWND window = browser->GetHost()->GetWindowHandle();
  POINT centre = {280, 210};
  ClientToScreen(window, &centre);
  for (int i = 0; i < 3; ++i) {
    PostMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA),
                 MAKELPARAM(centre.x, centre.y));
  }
  ASSERT_TRUE(PumpUntil([&] { return atoi(Evaluate(browser, "scrollY").c_str()) > 100; }))
      << "the page did not scroll";
  std::string before;
  ASSERT_TRUE(PumpUntil([&] {
    const std::string now = Evaluate(browser, "scrollY");
    const bool still = now == before;
    before = now;
    PumpUntil([] { return false; }, 100);
    return still;
  })) << "the page kept scrolling";
  ExpectScreenShowsPage(browser, "after scrolling");

  Resize(browser, 640, 480);
  ASSERT_TRUE(WaitForValue(browser, "innerWidth + 'x' + innerHeight", "\"640x480\""));
  ExpectScreenShowsPage(browser, "after a resize");
}

TEST_F(BrowserPixelsTest, PictureIsExactAgainOnceMotionWithLargePicturesStops) {
  CefRefPtr<CefBrowser> browser = Open("/noise.html", 600, 450);
  ASSERT_TRUE(browser);
  ExpectScreenShowsPage(browser, "before the motion");

  auto* impl = static_cast<dzengine::BrowserImpl*>(browser.get());
  dzengine::FrameCounters& counters = impl->frame_counters();
  const uint64_t painted = counters.painted.load();
  const uint64_t lossless = counters.lossless.load();
  Evaluate(browser, "move(1500)");
  ASSERT_TRUE(WaitForValue(browser, "moving", "false"));
  // The motion was carried by lossy pictures, and the still page is exact again.
  EXPECT_GT(counters.painted.load() - painted, counters.lossless.load() - lossless)
      << "every picture of the motion was lossless";
  ExpectScreenShowsPage(browser, "after the motion");
}

TEST_F(BrowserPixelsTest, PictureIsExactAfterAStormOfResizes) {
  CefRefPtr<CefBrowser> browser = Open("/text.html", 640, 480);
  ASSERT_TRUE(browser);
  HWND window = browser->GetHost()->GetWindowHandle();
  // One size after the other on the UI thread, while pictures of the sizes before are decoded.
  RunOnUi([window] {
    for (int i = 0; i < 40; ++i) {
      MoveWindow(window, 0, 0, 300 + (i * 37) % 340, 200 + (i * 53) % 280, TRUE);
      Sleep(3);
    }
    MoveWindow(window, 0, 0, 520, 390, TRUE);
  });
  ASSERT_TRUE(WaitForValue(browser, "innerWidth + 'x' + innerHeight", "\"520x390\""));
  ExpectScreenShowsPage(browser, "after the resizes");
}

TEST_F(BrowserPixelsTest, HugePageIsPaintedExactlyAtItsViewport) {
  // A document of 16,000 x 16,000 CSS pixels: the pictures stay of the view's size.
  server_.ServePage("/huge.html",
                    "<!doctype html><body style='margin:0'>"
                    "<div style='width:16000px;height:16000px;background:"
                    "repeating-linear-gradient(45deg,#fff 0 3px,#c02020 3px 4px)'>"
                    "<p style='font:12px sans-serif;background:#fff'>a huge page</p></div>");
  CefRefPtr<CefBrowser> browser = Open("/huge.html", 600, 400);
  ASSERT_TRUE(browser);
  ExpectScreenShowsPage(browser, "at the top");
  Evaluate(browser, "scrollTo(15000, 15000)");
  ASSERT_TRUE(WaitForValue(browser, "scrollY > 14000", "true"));
  ExpectScreenShowsPage(browser, "at the far corner");
}

}  // namespace
}  // namespace browser_test

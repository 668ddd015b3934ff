// The page's pictures keep up with the window: after a burst of resizes, navigations, zoom
// changes and script runs from another thread, the window ends up painted with the page laid
// out at its final size.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "browser_test_support.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

// Quadrants of the window and a mark of a fixed size in the bottom-right corner: a picture of
// another size, merely stretched, shows the mark at another size.
const char kQuadrantsPage[] =
    "<!doctype html><html><head><style>"
    "html, body { margin: 0; height: 100%; overflow: hidden; }"
    ".q { position: fixed; width: 50%; height: 50%; }"
    "#tl { left: 0; top: 0; background: rgb(224,32,32); }"
    "#tr { right: 0; top: 0; background: rgb(32,192,32); }"
    "#bl { left: 0; bottom: 0; background: rgb(32,64,224); }"
    "#br { right: 0; bottom: 0; background: rgb(224,224,32); }"
    "#mark { position: fixed; right: 0; bottom: 0; width: 60px; height: 60px;"
    " background: rgb(255,255,255); }"
    "</style></head><body>"
    "<div class='q' id='tl'></div><div class='q' id='tr'></div>"
    "<div class='q' id='bl'></div><div class='q' id='br'></div><div id='mark'></div>"
    "</body></html>";

class BrowserFrameDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngine();
    ASSERT_TRUE(server_.Start());
    server_.ServePage("/quadrants.html", kQuadrantsPage);
    client_ = new TestClient();
  }
  void TearDown() override {
    for (const auto& browser : client_->Browsers()) {
      if (client_->Count("OnBeforeClose", browser->GetIdentifier()) == 0)
        CloseAndWait(client_, browser);
    }
    server_.Stop();
  }

  // The window shows the page laid out at |width| x |height|.
  static bool LaidOutAt(HWND window, int width, int height, std::string* seen) {
    struct Probe {
      int x, y;
      COLORREF color;
    };
    const Probe probes[] = {{width / 4, height / 4, RGB(224, 32, 32)},
                            {3 * width / 4, height / 4, RGB(32, 192, 32)},
                            {width / 4, 3 * height / 4, RGB(32, 64, 224)},
                            {width - 90, height - 30, RGB(224, 224, 32)},
                            {width - 30, height - 30, RGB(255, 255, 255)}};
    bool all = true;
    seen->clear();
    for (const Probe& probe : probes) {
      const COLORREF color = PaintedPixel(window, probe.x, probe.y);
      *seen += ColorText(color) + " ";
      all = ColorNear(color, probe.color) && all;
    }
    return all;
  }

  // Hammers |browser| from another thread for a while, then moves it to 640x480 at zoom 0 and
  // expects the page's picture at that size.
  void Burst(bool navigate) {
    const std::string url = server_.Url("/quadrants.html");
    CefRefPtr<CefBrowser> browser = CreateBrowser(client_, host_.hwnd(), {0, 0, 400, 300}, url);
    ASSERT_TRUE(browser);
    ASSERT_TRUE(WaitForMainLoadEnd(client_, browser));
    HWND window = browser->GetHost()->GetWindowHandle();
    std::string seen;
    ASSERT_TRUE(PumpUntil([&] { return LaidOutAt(window, 400, 300, &seen); })) << seen;

    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread hammer([&] {
      for (unsigned n = 0; !stop.load(); ++n) {
        switch (n % 5) {
          case 0:
            if (navigate && n % 15 == 0)
              browser->GetMainFrame()->LoadURL(url + "?burst" + std::to_string(n));
            break;
          case 1:
            MoveWindow(window, static_cast<int>(n % 40), static_cast<int>(n % 30),
                       400 + static_cast<int>(n % 200), 300 + static_cast<int>(n % 150), TRUE);
            break;
          case 2:
            browser->GetHost()->SetZoomLevel((n & 8) ? 0.25 : -0.25);
            break;
          case 3:
            browser->GetMainFrame()->ExecuteJavaScript(
                "document.body.dataset.n = String(Date.now())", "", 0);
            break;
          default:
            break;
        }
        Sleep(2);
      }
      done.store(true);
    });
    PumpUntil([] { return false; }, 1500);
    stop.store(true);
    const bool ended = PumpUntil([&] { return done.load(); });
    hammer.join();
    ASSERT_TRUE(ended);

    browser->GetHost()->SetZoomLevel(0.0);
    MoveWindow(window, 0, 0, 640, 480, TRUE);
    if (navigate) {
      const std::string final_url = url + "?final";
      browser->GetMainFrame()->LoadURL(final_url);
      ASSERT_TRUE(WaitForMainLoadEnd(client_, browser, final_url));
    }
    ASSERT_TRUE(WaitForValue(browser, "innerWidth + 'x' + innerHeight", "\"640x480\""));
    EXPECT_TRUE(PumpUntil([&] { return LaidOutAt(window, 640, 480, &seen); }, 15000)) << seen;
  }

  TestHttpServer server_;
  CefRefPtr<TestClient> client_;
  HostWindow host_;
};

TEST_F(BrowserFrameDeliveryTest, AfterResizesNavigationsAndZoomsThePageIsPaintedAtTheFinalSize) {
  Burst(true);
}

TEST_F(BrowserFrameDeliveryTest, AfterResizesAndZoomsThePageIsPaintedAtTheFinalSize) {
  Burst(false);
}

}  // namespace
}  // namespace browser_test

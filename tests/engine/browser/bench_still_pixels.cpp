// Still-page benchmark (not a test): how close what the screen shows of a still page of text is
// to Chromium's own lossless screenshot of it (PSNR), and how soon after the last lossy picture
// of a motion the window holds the exact picture again.
// Run: xvfb-run -a -s "-screen 0 2000x1200x24" wine bench_still_pixels.exe [rounds] [w] [h]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "browser_test_support.h"
#include "page_pixels.h"
#include "src/browser/browser_impl.h"
#include "test_http_server.h"

using namespace browser_test;

namespace {

// Text of several sizes and colours, and one-pixel lines, over random pixels that move when
// asked to (large pictures, which come lossy while they move).
const std::string kPage = R"HTML(<!doctype html><html><head><style>
body { margin: 0; overflow: hidden; background: #fff; font-family: sans-serif; }
canvas { position: absolute; left: 0; bottom: 0; }
#text { position: absolute; left: 0; top: 0; width: 45%; padding: 8px; background: #fff; }
.r { color: #d01010; } .b { color: #1030e0; } .s { font-size: 9px; }
.hair { border-top: 1px solid #333; margin: 3px 0; }
</style></head><body><canvas id='noise'></canvas><div id='text'></div><script>
  var text = document.getElementById('text');
  for (var i = 0; i < 14; i++) {
    var p = document.createElement('p');
    p.className = ['', 'r', 'b s'][i % 3];
    p.textContent = 'Line ' + i + ': the quick brown fox jumps over the lazy dog 0123456789';
    text.appendChild(p);
    if (i % 4 == 0) {
      var hair = document.createElement('div');
      hair.className = 'hair';
      text.appendChild(hair);
    }
  }
)HTML" + std::string(kMovingNoiseScript) +
                          "</script></body></html>";

double Median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 5;
  const int width = argc > 2 ? atoi(argv[2]) : 800;
  const int height = argc > 3 ? atoi(argv[3]) : 600;
  EnsureEngine(false);
  TestHttpServer server;
  if (!server.Start()) {
    fprintf(stderr, "no server\n");
    return 1;
  }
  server.ServePage("/still.html", kPage);
  CefRefPtr<TestClient> client = new TestClient();
  client->refuse_navigation_focus = true;
  int status = 0;
  {
    HostWindow host(width, height, HostWindow::Place::kAtTheOrigin);
    CefRefPtr<CefBrowser> browser =
        CreateBrowser(client, host.hwnd(), {0, 0, width, height}, server.Url("/still.html"));
    if (!browser || !WaitForMainLoadEnd(client, browser)) {
      fprintf(stderr, "the page did not load\n");
      status = 1;
    } else {
      auto* impl = static_cast<dzengine::BrowserImpl*>(browser.get());
      LARGE_INTEGER frequency;
      QueryPerformanceFrequency(&frequency);
      const double per_ms = static_cast<double>(frequency.QuadPart) / 1000.0;
      std::vector<double> psnr, exact_after;
      for (int round = 0; round < rounds; ++round) {
        Difference still;
        WaitForScreenToMatchPage(browser, 1000.0, &still, 5000);
        psnr.push_back(std::isinf(still.psnr_db) ? 1000.0 : still.psnr_db);
        printf("round %d: still page %s\n", round + 1, still.Describe().c_str());
        // Motion with large pictures, then rest: from the last lossy picture's arrival to the
        // lossless one in the window.
        impl->frame_buffer().TakeTimings();
        Evaluate(browser, "move(1000)");
        PumpUntil([&] { return Evaluate(browser, "moving") == "false"; }, 10000);
        PumpUntil([] { return false; }, 1500);
        int64_t last_lossy = 0;
        int64_t exact = 0;
        for (const auto& timing : impl->frame_buffer().TakeTimings()) {
          if (!timing.lossless) {
            last_lossy = timing.arrived;
            exact = 0;
          } else if (last_lossy && !exact) {
            exact = timing.painted;
          }
        }
        if (last_lossy && exact) {
          exact_after.push_back((exact - last_lossy) / per_ms);
          printf("round %d: exact %.1f ms after the last lossy picture\n", round + 1,
                 exact_after.back());
        } else {
          printf("round %d: %s\n", round + 1,
                 last_lossy ? "the last picture stayed lossy" : "the motion came lossless");
        }
      }
      // PSNR of identical pictures is infinite: printed as 1000.
      printf("still page PSNR: median %.1f dB (1000: identical)\n", Median(psnr));
      if (!exact_after.empty()) {
        printf("exact after motion: median %.1f ms after the last lossy picture\n",
               Median(exact_after));
      }
      CloseAndWait(client, browser);
    }
  }
  server.Stop();
  StopEngine();
  return status;
}

// Frame-rate benchmark (not a test): an animating page in a browser window, the pictures
// Chromium sent, decoded and painted per second, and the page's own animation frame rate. The
// page is a box moving over changing solid colours, or ("noise") a picture of random pixels
// over half the window moving under it, as hard to compress as photographs.
// Run: xvfb-run -a wine bench_frame_rate.exe [seconds] [width] [height] [solid|noise]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browser_test_support.h"
#include "src/browser/browser_impl.h"
#include "test_http_server.h"

using namespace browser_test;

namespace {

// The page counts its own animation callbacks in rafFrames, which main reads before and after the
// measured span. Position and hue come from the timestamp t, not from the count, so the motion
// keeps its speed at any frame rate: with innerWidth 800, t = 4000 puts the box at 1000 % 680 =
// 320px.
const char kAnimation[] = R"HTML(<html><head><title>animation</title><style>
body { margin: 0; overflow: hidden; }
#box { position: absolute; width: 120px; height: 120px; background: #2040c0; }
</style></head><body><div id='box'></div><script>
  window.rafFrames = 0;
  var box = document.getElementById('box');
  function step(t) {
    rafFrames++;
    box.style.left = ((t / 4) % (innerWidth - 120)) + 'px';
    box.style.top = ((t / 7) % (innerHeight - 120)) + 'px';
    document.body.style.background = 'hsl(' + ((t / 20) % 360) + ',70%,60%)';
    requestAnimationFrame(step);
  }
  requestAnimationFrame(step);
</script></body></html>)HTML";

const char kNoise[] = R"HTML(<html><head><title>noise</title><style>
body { margin: 0; overflow: hidden; background: #e0e0e0; }
canvas { position: absolute; left: 0; top: 0; }
</style></head><body><canvas id='noise'></canvas><script>
  window.rafFrames = 0;
  var canvas = document.getElementById('noise');
  canvas.width = innerWidth;
  canvas.height = innerHeight / 2;
  var context = canvas.getContext('2d');
  var pixels = context.createImageData(canvas.width, canvas.height);
  for (var i = 0; i < pixels.data.length; i++)
    pixels.data[i] = (i & 3) == 3 ? 255 : Math.random() * 256;
  context.putImageData(pixels, 0, 0);
  function step(t) {
    rafFrames++;
    canvas.style.top = ((t / 8) % (innerHeight / 2)) + 'px';
    requestAnimationFrame(step);
  }
  requestAnimationFrame(step);
</script></body></html>)HTML";

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 5;
  const int width = argc > 2 ? atoi(argv[2]) : 800;
  const int height = argc > 3 ? atoi(argv[3]) : 600;
  const bool noise = argc > 4 && strcmp(argv[4], "noise") == 0;
  EnsureEngine(false);
  TestHttpServer server;
  if (!server.Start()) {
    fprintf(stderr, "no server\n");
    return 1;
  }
  server.ServePage("/animation.html", noise ? kNoise : kAnimation);
  CefRefPtr<TestClient> client = new TestClient();
  client->refuse_navigation_focus = true;
  int status = 0;
  {
    HostWindow host(width, height, HostWindow::Place::kAtTheOrigin);
    CefRefPtr<CefBrowser> browser =
        CreateBrowser(client, host.hwnd(), {0, 0, width, height}, server.Url("/animation.html"));
    if (!browser || !WaitForMainLoadEnd(client, browser)) {
      fprintf(stderr, "the page did not load\n");
      status = 1;
    } else {
      auto* impl = static_cast<dzengine::BrowserImpl*>(browser.get());
      dzengine::FrameCounters& counters = impl->frame_counters();
      PumpUntil([] { return false; }, 1000);  // settle
      const uint64_t received = counters.received.load();
      const uint64_t decoded = counters.decoded.load();
      const uint64_t dropped = counters.dropped.load();
      const uint64_t painted = counters.painted.load();
      const uint64_t lossless = counters.lossless.load();
      const uint64_t decode_us = counters.decode_us.load();
      const std::string raf_before = Evaluate(browser, "rafFrames");
      const DWORD start = GetTickCount();
      PumpUntil([] { return false; }, seconds * 1000);
      const double elapsed = (GetTickCount() - start) / 1000.0;
      const std::string raf_after = Evaluate(browser, "rafFrames");
      const uint64_t decoded_now = counters.decoded.load() - decoded;
      printf("window %dx%d, %s page, %.1f s\n", width, height, noise ? "noise" : "solid", elapsed);
      printf("  page animation frames: %.1f per second\n",
             (atof(raf_after.c_str()) - atof(raf_before.c_str())) / elapsed);
      printf("  pictures received:     %.1f per second\n",
             (counters.received.load() - received) / elapsed);
      printf("  pictures decoded:      %.1f per second (%.1f ms each)\n", decoded_now / elapsed,
             decoded_now ? (counters.decode_us.load() - decode_us) / 1000.0 / decoded_now : 0.0);
      printf("  pictures dropped:      %.1f per second\n",
             (counters.dropped.load() - dropped) / elapsed);
      printf("  pictures painted:      %.1f per second\n",
             (counters.painted.load() - painted) / elapsed);
      printf("  of them lossless:      %.1f per second\n",
             (counters.lossless.load() - lossless) / elapsed);
      CloseAndWait(client, browser);
    }
  }
  server.Stop();
  StopEngine();
  return status;
}

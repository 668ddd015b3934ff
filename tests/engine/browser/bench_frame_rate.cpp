// Frame-rate benchmark (not a test): an animating page in a browser window, the pictures
// Chromium sent, decoded and painted per second, and the page's own animation frame rate.
// Run: xvfb-run -a wine bench_frame_rate.exe [seconds] [width] [height]
#include <cstdio>
#include <cstdlib>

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

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 5;
  const int width = argc > 2 ? atoi(argv[2]) : 800;
  const int height = argc > 3 ? atoi(argv[3]) : 600;
  EnsureEngine(false);
  TestHttpServer server;
  if (!server.Start()) {
    fprintf(stderr, "no server\n");
    return 1;
  }
  server.ServePage("/animation.html", kAnimation);
  CefRefPtr<TestClient> client = new TestClient();
  client->refuse_navigation_focus = true;
  // A page that fails to load sets this to 1 instead of returning, so the server and the engine
  // are still stopped below.
  int status = 0;
  {
    // The inner scope destroys the host window and drops the browser reference before StopEngine
    // runs.
    HostWindow host(width, height);
    CefRefPtr<CefBrowser> browser =
        CreateBrowser(client, host.hwnd(), {0, 0, width, height}, server.Url("/animation.html"));
    if (!browser || !WaitForMainLoadEnd(client, browser)) {
      fprintf(stderr, "the page did not load\n");
      status = 1;
    } else {
      auto* impl = static_cast<dzengine::BrowserImpl*>(browser.get());
      dzengine::FrameCounters& counters = impl->frame_counters();
      // The condition is never true, so this pumps messages for the whole second and keeps the
      // start-up work out of the figures.
      PumpUntil([] { return false; }, 1000);  // settle
      // The counters are running totals, so the values at the start are kept and subtracted after
      // the span.
      const uint64_t received = counters.received.load();
      const uint64_t decoded = counters.decoded.load();
      const uint64_t dropped = counters.dropped.load();
      const uint64_t painted = counters.painted.load();
      const uint64_t decode_us = counters.decode_us.load();
      const std::string raf_before = Evaluate(browser, "rafFrames");
      const DWORD start = GetTickCount();
      PumpUntil([] { return false; }, seconds * 1000);
      // The rates divide by the measured time, since the pump can run past the requested seconds.
      // The unsigned subtraction stays right when the tick count wraps.
      const double elapsed = (GetTickCount() - start) / 1000.0;
      const std::string raf_after = Evaluate(browser, "rafFrames");
      const uint64_t decoded_now = counters.decoded.load() - decoded;
      printf("window %dx%d, %.1f s\n", width, height, elapsed);
      printf("  page animation frames: %.1f per second\n",
             (atof(raf_after.c_str()) - atof(raf_before.c_str())) / elapsed);
      printf("  pictures received:     %.1f per second\n",
             (counters.received.load() - received) / elapsed);
      // The decode time is in microseconds: 600000 more over 150 pictures prints 4.0 ms each. With
      // no picture decoded it prints 0.0 instead of dividing by zero.
      printf("  pictures decoded:      %.1f per second (%.1f ms each)\n", decoded_now / elapsed,
             decoded_now ? (counters.decode_us.load() - decode_us) / 1000.0 / decoded_now : 0.0);
      printf("  pictures dropped:      %.1f per second\n",
             (counters.dropped.load() - dropped) / elapsed);
      printf("  pictures painted:      %.1f per second\n",
             (counters.painted.load() - painted) / elapsed);
      CloseAndWait(client, browser);
    }
  }
  server.Stop();
  StopEngine();
  return status;
}

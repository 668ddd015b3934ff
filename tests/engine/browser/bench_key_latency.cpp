// Key latency benchmark (not a test): a page whose colour changes on every key press, in a
// browser window at the screen's origin, for tests/bench/key_latency.py to press keys at and
// watch the screen. Prints "ready X Y" (the screen point to watch) once the page is painted,
// runs its messages for the given time, then prints where the time of each key press went
// inside the engine (medians over the first picture after each key that reached the window).
// Run: key_latency.py W H ROUNDS -- wine bench_key_latency.exe W H SECONDS
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "browser_test_support.h"
#include "src/browser/browser_impl.h"
#include "test_http_server.h"

using namespace browser_test;

namespace {

const char kKeyPage[] = R"HTML(<html><head><title>keys</title></head>
<body style='margin:0;background:#204060'><script>
  var presses = 0;
  onkeydown = function() {
    presses++;
    document.body.style.background = presses % 2 ? '#e0a020' : '#204060';
  };
</script></body></html>)HTML";

double Median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The medians of each step from a key's arrival at the window to its picture in the window.
void PrintBreakdown(const std::vector<dzengine::PictureTiming>& timings) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const double per_ms = static_cast<double>(frequency.QuadPart) / 1000.0;
  std::vector<double> dispatch, chromium, queued, decode, ui, paint, total;
  int64_t last_input = 0;
  for (const auto& t : timings) {
    if (t.input == 0 || t.input == last_input || t.arrived < t.input_sent)
      continue;  // no new input before this picture: not the answer to a key
    last_input = t.input;
    dispatch.push_back((t.input_sent - t.input) / per_ms);
    chromium.push_back((t.arrived - t.input_sent) / per_ms);
    queued.push_back((t.decode_begin - t.arrived) / per_ms);
    decode.push_back((t.decoded - t.decode_begin) / per_ms);
    ui.push_back((t.paint_begin - t.decoded) / per_ms);
    paint.push_back((t.painted - t.paint_begin) / per_ms);
    total.push_back((t.painted - t.input) / per_ms);
  }
  printf("engine breakdown (%zu key pictures), medians in ms:\n", total.size());
  printf("  key handed to the page:      %.2f\n", Median(dispatch));
  printf("  Chromium's frame arriving:   %.2f\n", Median(chromium));
  printf("  waiting for a decoder:       %.2f\n", Median(queued));
  printf("  decoding:                    %.2f\n", Median(decode));
  printf("  waiting for the UI thread:   %.2f\n", Median(ui));
  printf("  painting:                    %.2f\n", Median(paint));
  printf("  window's key to its picture: %.2f\n", Median(total));
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 1 ? atoi(argv[1]) : 800;
  const int height = argc > 2 ? atoi(argv[2]) : 600;
  const int seconds = argc > 3 ? atoi(argv[3]) : 30;
  EnsureEngine(false);
  TestHttpServer server;
  if (!server.Start()) {
    fprintf(stderr, "no server\n");
    return 1;
  }
  server.ServePage("/keys.html", kKeyPage);
  CefRefPtr<TestClient> client = new TestClient();
  int status = 0;
  {
    HostWindow host(width, height, HostWindow::Place::kAtTheOrigin);
    CefRefPtr<CefBrowser> browser =
        CreateBrowser(client, host.hwnd(), {0, 0, width, height}, server.Url("/keys.html"));
    if (!browser || !WaitForMainLoadEnd(client, browser)) {
      fprintf(stderr, "the page did not load\n");
      status = 1;
    } else {
      auto* impl = static_cast<dzengine::BrowserImpl*>(browser.get());
      HWND window = browser->GetHost()->GetWindowHandle();
      const bool painted = PumpUntil([&] {
        return ColorNear(ScreenPixel(window, width / 2, height / 2), RGB(0x20, 0x40, 0x60), 2);
      });
      SetForegroundWindow(host.hwnd());
      browser->GetHost()->SetFocus(true);
      PumpUntil([] { return false; }, 300);
      if (!painted) {
        fprintf(stderr, "the page was not painted\n");
        status = 1;
      } else {
        POINT centre = {width / 2, height / 2};
        ClientToScreen(window, &centre);
        impl->frame_buffer().TakeTimings();
        printf("ready %ld %ld\n", centre.x, centre.y);
        fflush(stdout);
        PumpUntil([] { return false; }, seconds * 1000);
        PrintBreakdown(impl->frame_buffer().TakeTimings());
        printf("key presses the page saw: %s\n", Evaluate(browser, "presses").c_str());
      }
      CloseAndWait(client, browser);
    }
  }
  server.Stop();
  StopEngine();
  return status;
}

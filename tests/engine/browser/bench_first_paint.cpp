// Creation-to-first-paint benchmark (not a test): the time from CefBrowserHost::CreateBrowser to
// the first picture of the page shown in the browser window (the screen at the window's centre
// has the page's colour), for the engine's first browser and for later ones, a few rounds.
// Run: xvfb-run -a wine bench_first_paint.exe [rounds] [width] [height]
// tests/bench/cdp_floor.py paint measures the same page natively, without Wine and the engine.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "browser_test_support.h"
#include "support/bench_clock.h"
#include "src/browser_impl.h"
#include "test_http_server.h"

using namespace browser_test;

namespace {

// The page of tests/bench/cdp_floor.py paint.
const char kPage[] = "<html><body style='margin:0;background:#30a050'>first paint</body></html>";
const COLORREF kPageColour = RGB(0x30, 0xa0, 0x50);

// Runs this thread's messages, looking every millisecond, until |done| or |timeout_ms|.
bool PumpFinely(const std::function<bool()>& done, DWORD timeout_ms) {
  return testwait::PumpUntil(done, timeout_ms, 1);
}

// One browser from CreateBrowser to the page's first picture on the screen; -1 on failure.
double CreationToFirstPaint(HWND parent, int width, int height, const std::string& url) {
  CefRefPtr<TestClient> client = new TestClient();
  client->refuse_navigation_focus = true;
  CefWindowInfo info;
  info.SetAsChild(parent, {0, 0, width, height});
  const double start = benchclock::NowMs();
  if (!CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(), nullptr,
                                     nullptr)) {
    fprintf(stderr, "CreateBrowser failed\n");
    return -1;
  }
  if (!PumpFinely([&] { return !client->Browsers().empty(); }, kWaitMs)) {
    fprintf(stderr, "no OnAfterCreated\n");
    return -1;
  }
  CefRefPtr<CefBrowser> browser = client->Browsers().front();
  auto* impl = static_cast<dzengine::BrowserImpl*>(browser.get());
  const HWND window = browser->GetHost()->GetWindowHandle();
  const bool shown = PumpFinely(
      [&] {
        return impl->frame_counters().painted.load() > 0 &&
               ColorNear(ScreenPixel(window, width / 2, height / 2), kPageColour, 12);
      },
      kWaitMs);
  const double elapsed = benchclock::NowMs() - start;
  CloseAndWait(client, browser);
  if (!shown) {
    fprintf(stderr, "the page was not painted\n");
    return -1;
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(1, argc > 1 ? atoi(argv[1]) : 5);
  const int width = argc > 2 ? atoi(argv[2]) : 800;
  const int height = argc > 3 ? atoi(argv[3]) : 600;
  TestHttpServer server;
  if (!server.Start()) {
    fprintf(stderr, "no server\n");
    return 1;
  }
  server.ServePage("/first-paint.html", kPage);
  EnsureEngine(false);
  int status = 0;
  {
    HostWindow host(width, height);
    const std::string url = server.Url("/first-paint.html");
    const double first = CreationToFirstPaint(host.hwnd(), width, height, url);
    std::vector<double> later;
    for (int i = 0; i < rounds && first >= 0; ++i) {
      const double ms = CreationToFirstPaint(host.hwnd(), width, height, url);
      if (ms < 0)
        break;
      later.push_back(ms);
    }
    if (first < 0 || later.size() != static_cast<size_t>(rounds)) {
      status = 1;
    } else {
      std::sort(later.begin(), later.end());
      printf("first browser: creation to first paint %.1f ms (%dx%d)\n", first, width, height);
      printf("later browsers: creation to first paint median %.1f ms, best %.1f ms (%d rounds)\n",
             later[later.size() / 2], later.front(), rounds);
    }
  }
  server.Stop();
  StopEngine();
  return status;
}

// The message router's round trip through a real Chromium: a page query reaches OnQuery on the
// UI thread, the handler answers with Success at once, the page gets the answer. Measured one
// query at a time (each waits for the previous answer) and with every query in flight at once.
// Not a test; prints its numbers.
#include <gtest/gtest.h>

#include <cstdio>

#include "feature_test_page.h"
#include "router_test_handler.h"
#include "test_client.h"
#include "test_http_server.h"

using features_test::EngineEnvironment;
using features_test::Json;
using features_test::QueryRecord;
using features_test::TestClient;
using features_test::TestHttpServer;
using features_test::TestPage;

namespace {

struct Run {
  const char* name;
  const char* script;  // evaluates to the elapsed milliseconds
  int count;
};

}  // namespace

int main() {
  EngineEnvironment engine;
  engine.SetUp();
  if (!EngineEnvironment::running()) {
    fprintf(stderr, "the engine did not start\n");
    return 1;
  }
  int status = 0;
  {
    TestHttpServer server;
    server.Start();
    server.SetHtml("/bench.html", features_test::HtmlPage("<p>bench</p>"));

    CefRefPtr<TestClient> client = new TestClient();
    CefRefPtr<CefMessageRouterBrowserSide> router =
        CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    features_test::TestRouterHandler handler;
    handler.decide = [](const QueryRecord& query) {
      query.callback->Success(query.request);
      return true;
    };
    router->AddHandler(&handler, true);
    client->router = router;

    CefRefPtr<CefDictionaryValue> methods = CefDictionaryValue::Create();
    CefRefPtr<CefListValue> names = CefListValue::Create();
    names->SetString(0, "ping");
    methods->SetList("external", names);
    TestPage::Options options;
    options.client = client.get();
    options.extra_info = methods;
    std::unique_ptr<TestPage> page = TestPage::Create(options);
    if (!page || !page->Navigate(server.Url("/bench.html"))) {
      fprintf(stderr, "the page did not load\n");
      status = 1;
    } else {
      const Run runs[] = {
          {"sequential",
           "(async () => { const n = %d; const t = performance.now();"
           " for (let i = 0; i < n; ++i) await external.ping(i);"
           " return performance.now() - t; })()",
           500},
          {"pipelined",
           "(async () => { const n = %d; const t = performance.now();"
           " await Promise.all(Array.from({length: n}, (_, i) => external.ping(i)));"
           " return performance.now() - t; })()",
           2000},
          {"sequential 10 KB",
           "(async () => { const n = %d; const s = 'x'.repeat(10000);"
           " const t = performance.now();"
           " for (let i = 0; i < n; ++i) await external.ping(s);"
           " return performance.now() - t; })()",
           200},
      };
      page->Eval("external.ping(0)");  // warm up
      for (const Run& run : runs) {
        char script[512];
        snprintf(script, sizeof(script), run.script, run.count);
        const Json elapsed = page->Eval(script, 120000);
        if (!elapsed.is_number()) {
          fprintf(stderr, "%s: %s\n", run.name, elapsed.dump().c_str());
          status = 1;
          continue;
        }
        const double ms = elapsed.get<double>();
        printf("%-18s %5d queries in %8.1f ms: %7.3f ms per query, %8.0f queries/s\n", run.name,
               run.count, ms, ms / run.count, run.count * 1000.0 / ms);
      }
    }
    page.reset();
    router->RemoveHandler(&handler);
  }
  engine.TearDown();
  return status;
}

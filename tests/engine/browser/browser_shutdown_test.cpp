// CefShutdown with browsers still open: each of them is closed the way CloseBrowser(true) closes
// it, so its client hears DoClose and OnBeforeClose before the engine stops.
#include <gtest/gtest.h>

#include "browser_test_support.h"
#include "support/home_queue_flush.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

TEST(BrowserShutdownCloseTest, BrowsersLeftOpenAreClosedBeforeTheEngineStops) {
  EnsureEngine();
  TestHttpServer server;
  ASSERT_TRUE(server.Start());
  server.ServePage("/page.html", "<html><body style='background:#208040'>open</body></html>");
  CefRefPtr<TestClient> client = new TestClient();
  HostWindow host;
  CefRefPtr<CefBrowser> loaded =
      CreateBrowser(client, host.hwnd(), {0, 0, 300, 200}, server.Url("/page.html"));
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(WaitForMainLoadEnd(client, loaded));
  HWND loaded_window = loaded->GetHost()->GetWindowHandle();
  // A second one is still being created when the engine is asked to stop.
  CefWindowInfo info;
  info.SetAsChild(host.hwnd(), {300, 0, 600, 200});
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), server.Url("/page.html"),
                                            CefBrowserSettings(), nullptr, nullptr));

  StopEngine();

  EXPECT_EQ(client->Count("DoClose", loaded->GetIdentifier()), 1);
  EXPECT_EQ(client->Count("OnBeforeClose", loaded->GetIdentifier()), 1);
  EXPECT_FALSE(IsWindow(loaded_window)) << "the browser window outlived the engine";
  // Whichever browser was told of its creation was told of its end as well, once.
  for (const auto& browser : client->Browsers()) {
    EXPECT_EQ(client->Count("OnAfterCreated", browser->GetIdentifier()), 1);
    EXPECT_EQ(client->Count("OnBeforeClose", browser->GetIdentifier()), 1)
        << "browser " << browser->GetIdentifier();
  }
  // Nothing arrives once the engine has stopped.
  const size_t events = client->Events().size();
  ASSERT_TRUE(testwait::FlushOwnQueue());
  EXPECT_EQ(client->Events().size(), events);
  server.Stop();
  EnsureEngine();
}

}  // namespace
}  // namespace browser_test

// The render process ending (crashed or killed) is reported, and the browser renders again
// after a reload; the developer tools open Chromium's front end when there is a debugging port.
#include <gtest/gtest.h>

#include <algorithm>

#include "browser_test_support.h"
#include "src/browser_impl.h"
#include "src/browser_registry.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

// Every load of /counted.html gets the next colour: red, then blue, then green...
const COLORREF kColors[] = {RGB(220, 0, 0), RGB(0, 0, 220), RGB(0, 200, 0), RGB(200, 200, 0)};

class BrowserCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngine();
    ASSERT_TRUE(server_.Start());
    server_.Serve("/counted.html", [this](const std::string&) {
      const COLORREF color = kColors[loads_++ % 4];
      HttpResponse response;
      response.body = "<html><body style='background:" + ColorText(color) + "'></body></html>";
      return response;
    });
    client_ = new TestClient();
    client_->refuse_navigation_focus = true;
  }
  void TearDown() override {
    for (const auto& browser : client_->Browsers()) {
      if (client_->Count("OnBeforeClose", browser->GetIdentifier()) == 0)
        CloseAndWait(client_, browser);
    }
    server_.Stop();
  }
  bool WaitForPainted(CefRefPtr<CefBrowser> browser, COLORREF color) {
    HWND window = browser->GetHost()->GetWindowHandle();
    return PumpUntil([&] { return ColorNear(PaintedPixel(window, 150, 100), color); });
  }

  TestHttpServer server_;
  std::atomic<int> loads_{0};
  CefRefPtr<TestClient> client_;
  HostWindow host_;
};

TEST_F(BrowserCrashTest, AnEndedRenderProcessIsReportedAndAReloadRendersAgain) {
  struct Case {
    const char* url;
    int status;
  };
  const Case cases[] = {{"chrome://crash", TS_PROCESS_CRASHED},
                        {"chrome://kill", TS_PROCESS_WAS_KILLED}};
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 300, 200}, server_.Url("/counted.html"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser));
  int load = 0;
  ASSERT_TRUE(WaitForPainted(browser, kColors[load]));
  for (const auto& c : cases) {
    client_->Clear();
    browser->GetMainFrame()->LoadURL(c.url);
    Event ended;
    ASSERT_TRUE(client_->WaitFor(
        [](const Event& e) { return e.name == "OnRenderProcessTerminated"; }, &ended))
        << c.url;
    EXPECT_EQ(ended.code, c.status) << c.url;
    EXPECT_TRUE(ended.on_ui);
    EXPECT_EQ(client_->Count("OnLoadError"), 0) << "the crash is no load error";

    browser->Reload();
    ASSERT_TRUE(WaitForMainLoadEnd(client_, browser, server_.Url("/counted.html")));
    ++load;
    EXPECT_TRUE(WaitForPainted(browser, kColors[load]))
        << ColorText(PaintedPixel(browser->GetHost()->GetWindowHandle(), 150, 100));
  }
}

// The developer tools browser of |browser| (it has no client of its own).
CefRefPtr<dzengine::BrowserImpl> DevToolsBrowser() {
  for (const auto& browser : dzengine::AllBrowsers()) {
    if (browser->is_devtools())
      return browser;
  }
  return nullptr;
}

TEST_F(BrowserCrashTest, DevToolsShowChromiumsFrontEndForTheBrowser) {
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 300, 200}, server_.Url("/counted.html"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser));
  CefWindowInfo info;
  info.SetAsPopup(nullptr, "develop tools");
  RunOnUi([&] {
    browser->GetHost()->ShowDevTools(info, nullptr, CefBrowserSettings(), CefPoint(20, 20));
  });
  bool has = false;
  RunOnUi([&] { has = browser->GetHost()->HasDevTools(); });
  EXPECT_TRUE(has);
  CefRefPtr<dzengine::BrowserImpl> devtools;
  ASSERT_TRUE(PumpUntil([&] {
    devtools = DevToolsBrowser();
    return devtools && devtools->GetMainFrame() &&
           Evaluate(devtools.get(), "document.title").find("DevTools") != std::string::npos;
  })) << Evaluate(devtools.get(), "document.title");
  const std::string front_end = devtools->GetMainFrame()->GetURL().ToString();
  EXPECT_NE(front_end.find("/devtools/inspector.html?ws=127.0.0.1:"), std::string::npos);
  EXPECT_NE(front_end.find(TargetOf(browser)), std::string::npos);
  HWND window = devtools->GetWindowHandle();
  ASSERT_TRUE(IsWindow(window));
  EXPECT_EQ(GetParent(window), nullptr) << "a top-level window";
  EXPECT_TRUE(IsWindowVisible(window));
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  EXPECT_STREQ(title, L"develop tools");

  // Shown again: the same window.
  RunOnUi(
      [&] { browser->GetHost()->ShowDevTools(info, nullptr, CefBrowserSettings(), CefPoint()); });
  EXPECT_EQ(DevToolsBrowser(), devtools);

  const std::string target = TargetOf(devtools.get());
  RunOnUi([&] { browser->GetHost()->CloseDevTools(); });
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window) && !DevToolsBrowser(); }));
  RunOnUi([&] { has = browser->GetHost()->HasDevTools(); });
  EXPECT_FALSE(has);
  const auto targets = PageTargets();
  EXPECT_EQ(std::find(targets.begin(), targets.end(), target), targets.end());
}

TEST_F(BrowserCrashTest, WithoutADebuggingPortThereAreNoDevTools) {
  EnsureEngine(/*with_debug_port=*/false);
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 300, 200}, server_.Url("/counted.html"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser));
  const size_t targets = PageTargets().size();
  CefWindowInfo info;
  info.SetAsPopup(nullptr, "develop tools");
  RunOnUi(
      [&] { browser->GetHost()->ShowDevTools(info, nullptr, CefBrowserSettings(), CefPoint()); });
  bool has = true;
  RunOnUi([&] { has = browser->GetHost()->HasDevTools(); });
  EXPECT_FALSE(has);
  EXPECT_FALSE(DevToolsBrowser());
  EXPECT_EQ(PageTargets().size(), targets);
  ASSERT_TRUE(CloseAndWait(client_, browser));
  EnsureEngine(/*with_debug_port=*/true);
}

}  // namespace
}  // namespace browser_test

// The render process ending (crashed or killed) is reported, and the browser renders again
// after a reload; the developer tools show Chromium's front end over the engine's own pipe,
// with or without a debugging port.
#include <gtest/gtest.h>

#include <algorithm>

#include "browser_test_support.h"
#include "src/browser/browser_impl.h"
#include "src/browser/browser_registry.h"
#include "src/chromium/wine_chromium_launcher.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

// Every load of /counted.html gets the next colour: red, then blue, then green...
const COLORREF kColors[] = {RGB(220, 0, 0), RGB(0, 0, 220), RGB(0, 200, 0), RGB(200, 200, 0)};
const COLORREF kPlainColor = RGB(200, 120, 0);

// A page file of the test, removed with it; Chromium reads it through its Unix path.
class PageFile {
 public:
  explicit PageFile(const std::string& html) {
    wchar_t directory[MAX_PATH] = {};
    wchar_t path[MAX_PATH] = {};
    if (!GetTempPathW(MAX_PATH, directory) || !GetTempFileNameW(directory, L"dzc", 0, path))
      return;
    DeleteFileW(path);
    path_ = std::wstring(path) + L".html";
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      path_.clear();
      return;
    }
    DWORD written = 0;
    WriteFile(file, html.data(), static_cast<DWORD>(html.size()), &written, nullptr);
    CloseHandle(file);
  }
  ~PageFile() {
    if (!path_.empty())
      DeleteFileW(path_.c_str());
  }
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;
  // "file:///..." or "" when the file could not be written or mapped.
  std::string Url() const {
    const std::wstring unix_path = path_.empty() ? std::wstring() : dzengine::ToUnixPath(path_);
    return unix_path.empty() ? std::string() : "file://" + CefString(unix_path).ToString();
  }

 private:
  std::wstring path_;
};

std::string ColouredPage(COLORREF color) {
  return "<html><body style='background:" + ColorText(color) + "'></body></html>";
}

class BrowserCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngine();
    ASSERT_TRUE(server_.Start());
    server_.Serve("/counted.html", [this](const std::string&) {
      const COLORREF color = kColors[loads_++ % 4];
      HttpResponse response;
      response.body = ColouredPage(color);
      return response;
    });
    server_.ServePage("/plain.html", ColouredPage(kPlainColor));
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

// Whatever the page was loaded from, the end of its renderer is reported with CEF's status and
// a reload brings that page back; also when the end is asked for while another page is on its
// way (that navigation is replaced).
TEST_F(BrowserCrashTest, TheEndOfTheRendererOfAnyPageIsReported) {
  const COLORREF file_color = RGB(0, 160, 160);
  const COLORREF data_color = RGB(160, 0, 160);
  PageFile file(ColouredPage(file_color));
  ASSERT_FALSE(file.Url().empty());
  const std::string data = "data:text/html," + ColouredPage(data_color);
  struct Case {
    const char* what;
    std::string shown;
    COLORREF color;
    std::string on_its_way;  // asked for right before the end, not waited for
    const char* end_url;
    int status;
  };
  const Case cases[] = {
      {"file page", file.Url(), file_color, "", "chrome://crash", TS_PROCESS_CRASHED},
      {"file page, killed", file.Url(), file_color, "", "chrome://kill", TS_PROCESS_WAS_KILLED},
      {"data page", data, data_color, "", "chrome://crash", TS_PROCESS_CRASHED},
      {"data page, file page on its way", data, data_color, file.Url(), "chrome://crash",
       TS_PROCESS_CRASHED},
      {"http page, file page on its way", server_.Url("/plain.html"), kPlainColor, file.Url(),
       "CHROME://CRASH/", TS_PROCESS_CRASHED},
  };
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 300, 200}, "about:blank");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    client_->Clear();
    browser->GetMainFrame()->LoadURL(c.shown);
    ASSERT_TRUE(WaitForMainLoadEnd(client_, browser, c.shown));
    ASSERT_TRUE(WaitForPainted(browser, c.color));

    client_->Clear();
    if (!c.on_its_way.empty())
      browser->GetMainFrame()->LoadURL(c.on_its_way);
    browser->GetMainFrame()->LoadURL(c.end_url);
    Event ended;
    ASSERT_TRUE(client_->WaitFor(
        [](const Event& e) { return e.name == "OnRenderProcessTerminated"; }, &ended));
    EXPECT_EQ(ended.code, c.status);
    EXPECT_TRUE(ended.on_ui);
    for (const auto& error : client_->EventsNamed("OnLoadError")) {
      EXPECT_FALSE(c.on_its_way.empty()) << "the end is no load error";
      EXPECT_EQ(error.code, ERR_ABORTED) << "only the replaced navigation fails";
      EXPECT_EQ(error.url, c.on_its_way);
    }

    client_->Clear();
    browser->Reload();
    ASSERT_TRUE(WaitForMainLoadEnd(client_, browser, c.shown));
    EXPECT_TRUE(WaitForPainted(browser, c.color))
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

// Asks the front end shown in |devtools| about what it sees; "" until it knows.
//   "document": the address of the inspected document in its DOM model;
//   "selected": the element selected in the Elements panel, as "H1#id".
std::string FrontEndSees(CefRefPtr<dzengine::BrowserImpl> devtools, const std::string& what) {
  if (!devtools || !devtools->GetMainFrame())
    return std::string();
  const std::string probe = R"JS(
(function (what) {
  Promise.all([import('./core/sdk/sdk.js'), import('./ui/legacy/legacy.js')]).then(function (m) {
    var target = m[0].TargetManager.TargetManager.instance().primaryPageTarget();
    var model = target && target.model(m[0].DOMModel.DOMModel);
    var seen = '';
    if (what === 'document') {
      var document = model && model.existingDocument();
      seen = document ? document.documentURL : '';
    } else {
      var node = m[1].Context.Context.instance().flavor(m[0].DOMModel.DOMNode);
      seen = node ? node.nodeName() + '#' + node.getAttribute('id') : '';
    }
    window['__seen_' + what] = seen;
  }, function () {});
  return window['__seen_' + what] || '';
})(')JS" + what + "')";
  const std::string seen = Evaluate(devtools.get(), probe);
  return seen.size() >= 2 && seen.front() == '"' ? seen.substr(1, seen.size() - 2) : std::string();
}

// Sends |message| as the front end would, past the front end's own bookkeeping.
void SendAsFrontEnd(CefRefPtr<dzengine::BrowserImpl> devtools, const std::string& message) {
  Evaluate(devtools.get(), "InspectorFrontendHost.sendMessageToBackend(" +
                               dzengine::Json(message).dump() + "), 'sent'");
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
  // The bundled front end, not the one of the debugging port.
  EXPECT_EQ(devtools->GetMainFrame()->GetURL().ToString(),
            "devtools://devtools/bundled/devtools_app.html");
  EXPECT_TRUE(PumpUntil([&] {
    return FrontEndSees(devtools, "document") == server_.Url("/counted.html");
  })) << FrontEndSees(devtools, "document");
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

TEST_F(BrowserCrashTest, WithoutADebuggingPortTheDevToolsInspectThePageOverThePipe) {
  EnsureEngine(/*with_debug_port=*/false);
  server_.ServePage("/inspected.html",
                    "<html><body style='margin:0'><h1 id='first' style='margin:0;height:60px'>"
                    "one</h1><p id='second' style='margin:0;height:60px'>two</p></body></html>");
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 300, 200}, server_.Url("/inspected.html"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser));
  CefWindowInfo info;
  info.SetAsPopup(nullptr, "develop tools");
  // Inspect the paragraph at (20, 90).
  RunOnUi([&] {
    browser->GetHost()->ShowDevTools(info, nullptr, CefBrowserSettings(), CefPoint(20, 90));
  });
  CefRefPtr<dzengine::BrowserImpl> devtools;
  ASSERT_TRUE(PumpUntil([&] {
    devtools = DevToolsBrowser();
    return FrontEndSees(devtools, "document") == server_.Url("/inspected.html");
  })) << FrontEndSees(devtools, "document");
  EXPECT_TRUE(PumpUntil([&] { return FrontEndSees(devtools, "selected") == "P#second"; }))
      << FrontEndSees(devtools, "selected");
  // Inspecting again in the open tools selects the other element.
  RunOnUi([&] {
    browser->GetHost()->ShowDevTools(info, nullptr, CefBrowserSettings(), CefPoint(20, 20));
  });
  EXPECT_TRUE(PumpUntil([&] { return FrontEndSees(devtools, "selected") == "H1#first"; }))
      << FrontEndSees(devtools, "selected");

  // The front end reaches its own session only: a message for the inspected browser's own
  // session is refused, one for its own goes through, in order.
  const std::string own_session = static_cast<dzengine::BrowserImpl*>(browser.get())->session_id();
  SendAsFrontEnd(devtools, dzengine::Json{{"id", 900001},
                                          {"method", "Runtime.evaluate"},
                                          {"sessionId", own_session},
                                          {"params", {{"expression", "window.__foreign = 1"}}}}
                               .dump());
  SendAsFrontEnd(
      devtools,
      dzengine::Json{
          {"id", 900002},
          {"method", "Runtime.evaluate"},
          {"params", {{"expression", "document.title = 'relayed ' + (window.__foreign || 0)"}}}}
          .dump());
  EXPECT_TRUE(PumpUntil([&] { return Evaluate(browser, "document.title") == "\"relayed 0\""; }))
      << Evaluate(browser, "document.title");

  // A reloaded front end gets a session of its own and sees the page again.
  Evaluate(devtools.get(), "window.__before_reload = 1, location.reload(), 'reloading'");
  EXPECT_TRUE(PumpUntil([&] {
    return Evaluate(devtools.get(), "window.__before_reload") == "undefined" &&
           FrontEndSees(devtools, "document") == server_.Url("/inspected.html");
  })) << FrontEndSees(devtools, "document");

  // Another document in the tools' browser reaches nothing through the front end's binding; the
  // front end loaded again works, and sees that nothing came through before it.
  devtools->GetMainFrame()->LoadURL(server_.Url("/plain.html"));
  ASSERT_TRUE(PumpUntil([&] {
    return devtools->GetMainFrame()->GetURL().ToString() == server_.Url("/plain.html") &&
           Evaluate(devtools.get(), "typeof __dzFrontEndSend") == "\"function\"";
  }));
  Evaluate(devtools.get(),
           "__dzFrontEndSend(''), __dzFrontEndSend(JSON.stringify({id: 1, method: "
           "'Runtime.evaluate', params: {expression: 'window.__stranger = 1'}})), 'sent'");
  devtools->GetMainFrame()->LoadURL("devtools://devtools/bundled/devtools_app.html");
  ASSERT_TRUE(PumpUntil([&] {
    return FrontEndSees(devtools, "document") == server_.Url("/inspected.html");
  })) << FrontEndSees(devtools, "document");
  SendAsFrontEnd(
      devtools,
      dzengine::Json{
          {"id", 900003},
          {"method", "Runtime.evaluate"},
          {"params", {{"expression", "document.title = 'after ' + (window.__stranger || 0)"}}}}
          .dump());
  EXPECT_TRUE(PumpUntil([&] { return Evaluate(browser, "document.title") == "\"after 0\""; }))
      << Evaluate(browser, "document.title");

  // Closing the inspected browser closes its tools.
  HWND window = devtools->GetWindowHandle();
  ASSERT_TRUE(CloseAndWait(client_, browser));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window) && !DevToolsBrowser(); }));
  EnsureEngine(/*with_debug_port=*/true);
}

}  // namespace
}  // namespace browser_test

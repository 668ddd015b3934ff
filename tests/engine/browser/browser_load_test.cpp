// Load notifications, errors, history, reload, stop, zoom and script of a browser.
#include <gtest/gtest.h>

#include <algorithm>

#include "browser_test_support.h"
#include "include/cef_values.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

// Each test starts with one browser showing /a.html, idle, and with an empty event record, so
// whatever a test waits for was caused by the test itself. browser_ is declared last and so is
// released before the host window and the client go.
class BrowserLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngine();
    ASSERT_TRUE(server_.Start());
    // Nothing listens on this port, so a load of the address is refused at once. It is kept in a
    // member because /frames.html embeds it and the tests compare reported addresses with it.
    refused_ = "http://127.0.0.1:" + std::to_string(TestHttpServer::ClosedPort()) + "/nothing";
    server_.ServePage("/a.html", "<html><head><title>A</title></head><body>a</body></html>");
    server_.ServePage("/b.html", "<html><head><title>B</title></head><body>b</body></html>");
    server_.ServePage("/untitled.html", "<html><body>no title</body></html>");
    server_.ServePage("/sub.html", "<html><body>sub</body></html>");
    // One frame that loads and one that is refused, so a single navigation yields both an
    // OnLoadEnd and an OnLoadError from sub frames.
    server_.ServePage("/frames.html",
                      "<html><head><title>F</title></head><body>"
                      "<iframe src='/sub.html'></iframe>"
                      "<iframe src='" +
                          refused_ + "'></iframe></body></html>");
    HttpResponse missing;
    missing.status = 404;
    missing.body = "<html><body>gone</body></html>";
    server_.Serve("/missing.html", missing);
    HttpResponse slow;
    // Long enough that the answer is still outstanding when StopLoadAbortsTheNavigation stops the
    // load.
    slow.delay_ms = 20000;
    slow.body = "<html><body>late</body></html>";
    server_.Serve("/slow.html", slow);
    client_ = new TestClient();
    browser_ = CreateBrowser(client_, host_.hwnd(), {0, 0, 400, 300}, server_.Url("/a.html"));
    ASSERT_TRUE(browser_);
    ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, server_.Url("/a.html")));
    // The end of the load and the end of the loading state are separate notifications. Both must
    // be in before Clear, or a late one would turn up in the test's own record.
    ASSERT_TRUE(WaitIdle());
    client_->Clear();
  }
  void TearDown() override {
    // browser_ is null when SetUp failed before creating it. The count keeps a browser that
    // already reported its end from being closed a second time. The server stops last, after the
    // browser that talks to it.
    if (browser_ && client_->Count("OnBeforeClose", browser_->GetIdentifier()) == 0)
      CloseAndWait(client_, browser_);
    server_.Stop();
  }

  // Waits until the browser has reported that it stopped loading, after the last Clear.
  bool WaitIdle() {
    // An empty record counts as still loading, so a caller that clears the record must start a
    // navigation before it waits here. The last report and IsLoading have to agree, because a
    // report from before the navigation could already say idle.
    return PumpUntil([&] {
      const auto states = client_->EventsNamed("OnLoadingStateChange");
      return !states.empty() && !states.back().flag && !browser_->IsLoading();
    });
  }
  // Matches on e.url, since OnLoadError keeps the failed address there and puts the error's name
  // in e.text.
  bool WaitForError(const std::string& url, Event* found) {
    return client_->WaitFor([&](const Event& e) { return e.name == "OnLoadError" && e.url == url; },
                            found);
  }

  TestHttpServer server_;
  std::string refused_;
  CefRefPtr<TestClient> client_;
  HostWindow host_;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(BrowserLoadTest, FailedMainFrameLoadsReportChromiumsErrorCodeOnly) {
  struct Case {
    std::string url;
    int code;
    const char* name;
  };
  const Case cases[] = {
      {refused_, ERR_CONNECTION_REFUSED, "ERR_CONNECTION_REFUSED"},
      {"http://127.0.0.1:1/", -312, "ERR_UNSAFE_PORT"},
  };
  for (const auto& c : cases) {
    // Without this the idle report of the previous case would satisfy WaitIdle, and its events
    // would be searched again below.
    client_->Clear();
    browser_->GetMainFrame()->LoadURL(c.url);
    Event error;
    ASSERT_TRUE(WaitForError(c.url, &error)) << c.url;
    EXPECT_EQ(error.code, c.code) << c.url;
    EXPECT_EQ(error.text, c.name);
    EXPECT_TRUE(error.main_frame);
    EXPECT_TRUE(error.on_ui);
    // The loop below proves an absence, so it has to run after loading has ended and nothing more
    // of this navigation is expected.
    ASSERT_TRUE(WaitIdle());
    // Load events carry the frame's address in text, so a start or end for the failed address
    // would show up here with c.url.
    for (const auto& event : client_->Events()) {
      EXPECT_FALSE((event.name == "OnLoadEnd" || event.name == "OnLoadStart") &&
                   event.text == c.url)
          << "the error page was reported as a load: " << event.name;
    }
  }
}

TEST_F(BrowserLoadTest, SubFramesReportTheirOwnLoadsAndErrors) {
  const std::string url = server_.Url("/frames.html");
  browser_->GetMainFrame()->LoadURL(url);
  Event main_end;
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, url, &main_end));
  Event error;
  // The order of this wait and the one for the main frame doesn't matter: WaitFor searches the
  // whole record, so an error that came before the page's load end is still found.
  ASSERT_TRUE(WaitForError(refused_, &error));
  EXPECT_EQ(error.code, ERR_CONNECTION_REFUSED);
  EXPECT_FALSE(error.main_frame);
  const int64_t main_id = browser_->GetMainFrame()->GetIdentifier();
  // The failing frame hangs directly below the main frame, although it never showed a document of
  // its own.
  EXPECT_EQ(error.parent_frame_id, main_id);

  Event sub_end;
  ASSERT_TRUE(client_->WaitFor(
      [&](const Event& e) {
        return e.name == "OnLoadEnd" && !e.main_frame && e.text == server_.Url("/sub.html");
      },
      &sub_end));
  EXPECT_EQ(sub_end.code, 200);
  EXPECT_EQ(sub_end.parent_frame_id, main_id);
  Event sub_start;
  // The start is looked up by the frame id taken from the end, which ties both notifications to
  // the same frame. It came earlier and is found in the record.
  ASSERT_TRUE(client_->WaitFor(
      [&](const Event& e) { return e.name == "OnLoadStart" && e.frame_id == sub_end.frame_id; },
      &sub_start));
  EXPECT_EQ(sub_start.code, TT_AUTO_SUBFRAME);
  EXPECT_TRUE(client_->WaitFor([&](const Event& e) {
    return e.name == "OnAddressChange" && e.frame_id == sub_end.frame_id &&
           e.text == server_.Url("/sub.html");
  }));
  // The page's load ends after its frames'.
  const auto events = client_->Events();
  // Gives the position of the first event with the same name and frame. Both events searched for
  // were read from this record, so the -1 for a missing one, which would sort before everything,
  // doesn't come up.
  auto index_of = [&](const Event& wanted) {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].name == wanted.name && events[i].frame_id == wanted.frame_id)
        return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_LT(index_of(sub_end), index_of(main_end));

  CefRefPtr<CefFrame> sub = browser_->GetFrame(sub_end.frame_id);
  ASSERT_TRUE(sub);
  EXPECT_FALSE(sub->IsMain());
  EXPECT_EQ(sub->GetURL().ToString(), server_.Url("/sub.html"));
  EXPECT_TRUE(sub->GetParent()->IsMain());
  std::vector<int64_t> ids;
  browser_->GetFrameIdentifiers(ids);
  // The main frame, the loaded frame and the refused one: a frame whose load failed still counts
  // and keeps its id.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(browser_->GetFrameCount(), 3u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), error.frame_id), ids.end());
}

// The code of an OnLoadEnd event is the HTTP status. A 404 that brings a body is a finished load
// like a 200, not an OnLoadError, while data: and about: addresses involve no HTTP answer and
// report 0.
TEST_F(BrowserLoadTest, LoadEndCarriesTheHttpStatusOrZeroForLocalDocuments) {
  struct Case {
    std::string url;
    int status;
  };
  const Case cases[] = {
      {server_.Url("/missing.html"), 404},
      {server_.Url("/b.html"), 200},
      {"data:text/html,<p>local</p>", 0},
      {"about:blank", 0},
  };
  for (const auto& c : cases) {
    client_->Clear();
    browser_->GetMainFrame()->LoadURL(c.url);
    Event end;
    ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, c.url, &end)) << c.url;
    EXPECT_EQ(end.code, c.status) << c.url;
    ASSERT_TRUE(WaitIdle());
  }
}

TEST_F(BrowserLoadTest, HistoryGoesBackAndForward) {
  // /a.html is the first page the host asked for, so there is nothing to go back to, whatever
  // blank page the browser started on.
  EXPECT_FALSE(browser_->CanGoBack());
  const std::string b = server_.Url("/b.html");
  browser_->GetMainFrame()->LoadURL(b);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, b));
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(browser_->CanGoBack());
  EXPECT_FALSE(browser_->CanGoForward());
  const auto states = client_->EventsNamed("OnLoadingStateChange");
  ASSERT_FALSE(states.empty());
  // The code has 1 for back and 2 for forward, so exactly 1 means back is possible and forward is
  // not.
  EXPECT_EQ(states.back().code, 1) << "canGoBack in the report";

  // Drops the idle report of the load of /b.html, which would otherwise let the next WaitIdle
  // return before the step back has finished.
  client_->Clear();
  browser_->GoBack();
  const std::string a = server_.Url("/a.html");
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, a));
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(browser_->CanGoBack());
  EXPECT_TRUE(browser_->CanGoForward());
  EXPECT_TRUE(
      client_->WaitFor([&](const Event& e) { return e.name == "OnAddressChange" && e.text == a; }));
  EXPECT_EQ(browser_->GetMainFrame()->GetURL().ToString(), a);

  // The first load of /b.html has been cleared by now, so the load end awaited below can only come
  // from the step forward.
  client_->Clear();
  browser_->GoForward();
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, b));
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(browser_->CanGoBack());
  EXPECT_FALSE(browser_->CanGoForward());
}

// The library starts every browser on a blank page and then loads the host's addresses; a host
// goes back as soon as it hears of the second one, before the engine has read the new history.
TEST_F(BrowserLoadTest, GoingBackAtOnceAfterTwoLoadsReachesTheFirstPage) {
  // A client of its own keeps the hook and the events of this browser apart from those of the
  // fixture's browser.
  CefRefPtr<TestClient> client = new TestClient();
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client, host_.hwnd(), {0, 0, 400, 300}, "about:blank");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client, browser, "about:blank"));
  const std::string a = server_.Url("/a.html");
  const std::string b = server_.Url("/b.html");
  browser->GetMainFrame()->LoadURL(a);
  ASSERT_TRUE(WaitForMainLoadEnd(client, browser, a));
  // GoBack is called from inside the address notification, the earliest moment a host learns of
  // the second page. Stepping back reports the address of /a.html, which doesn't match b, so the
  // hook doesn't fire again for it.
  client->on_address_change = [b](CefRefPtr<CefBrowser> changed, const std::string& url) {
    if (url == b)
      changed->GoBack();
  };
  // The first load of /a.html also recorded a start and an end. Left in the record, they would
  // satisfy both waits below without any step back.
  client->Clear();
  browser->GetMainFrame()->LoadURL(b);
  ASSERT_TRUE(client->WaitFor([&](const Event& e) {
    return e.name == "OnLoadStart" && e.main_frame && e.text == a;
  })) << "the step back loads the first page";
  ASSERT_TRUE(WaitForMainLoadEnd(client, browser, a));
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), a);
  client->on_address_change = nullptr;
  CloseAndWait(client, browser);
}

TEST_F(BrowserLoadTest, ReloadReloadsFromTheServerWithAReloadTransition) {
  // Counted relative to the requests so far, because SetUp has already fetched the page. With one
  // request before, the test must end at three.
  const int before = server_.RequestCount("/a.html");
  browser_->Reload();
  Event start;
  // SetUp cleared the record, so the first OnLoadStart found here belongs to the reload.
  ASSERT_TRUE(client_->WaitFor([](const Event& e) { return e.name == "OnLoadStart"; }, &start));
  EXPECT_EQ(start.code, TT_RELOAD);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, server_.Url("/a.html")));
  ASSERT_TRUE(WaitIdle());
  // Both reloads end with the same address, so the end of the first must go before the second is
  // awaited.
  client_->Clear();
  browser_->ReloadIgnoreCache();
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, server_.Url("/a.html")));
  // Each of the two reloads must have reached the server; an answer taken from the cache would
  // leave the count short.
  EXPECT_EQ(server_.RequestCount("/a.html"), before + 2);
}

TEST_F(BrowserLoadTest, StopLoadAbortsTheNavigation) {
  const std::string slow = server_.Url("/slow.html");
  browser_->GetMainFrame()->LoadURL(slow);
  // Stopping is only meaningful once the request is under way. Seeing it at the server proves
  // that, and the page's delay keeps the navigation open from here on.
  ASSERT_TRUE(PumpUntil([&] { return server_.RequestCount("/slow.html") > 0; }));
  EXPECT_TRUE(browser_->IsLoading());
  browser_->StopLoad();
  Event error;
  // A stopped load is reported as an error with the address that was being loaded, not as a load
  // end.
  ASSERT_TRUE(WaitForError(slow, &error));
  EXPECT_EQ(error.code, ERR_ABORTED);
  EXPECT_EQ(error.text, "ERR_ABORTED");
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(browser_->IsLoading());
}

TEST_F(BrowserLoadTest, TitlesComeFromThePageOrElseFromItsAddress) {
  const std::string b = server_.Url("/b.html");
  browser_->GetMainFrame()->LoadURL(b);
  ASSERT_TRUE(
      client_->WaitFor([](const Event& e) { return e.name == "OnTitleChange" && e.text == "B"; }));
  ASSERT_TRUE(WaitIdle());

  const std::string untitled = server_.Url("/untitled.html");
  browser_->GetMainFrame()->LoadURL(untitled);
  ASSERT_TRUE(client_->WaitFor(
      [&](const Event& e) { return e.name == "OnTitleChange" && e.text == untitled.substr(7); }));
  // A title set by script long after the load has to be reported like one from the markup.
  browser_->GetMainFrame()->ExecuteJavaScript("document.title = 'Later'", "", 0);
  ASSERT_TRUE(client_->WaitFor(
      [](const Event& e) { return e.name == "OnTitleChange" && e.text == "Later"; }));
  for (const auto& event : client_->EventsNamed("OnTitleChange"))
    EXPECT_TRUE(event.on_ui);
}

// The scale is 1.2 to the power of the level: level 1 gives 1.2, level -1 gives 1 / 1.2 = 0.833.
// The expected values take a device pixel ratio of 1 at level 0, which the end of the test checks.
TEST_F(BrowserLoadTest, ZoomLevelScalesThePageByPowersOfOnePointTwo) {
  EXPECT_EQ(browser_->GetHost()->GetZoomLevel(), 0.0);
  // RunOnUi returns after the task has run, so GetZoomLevel can be checked at once. The page
  // itself follows later, which is why its ratio is polled.
  RunOnUi([&] { browser_->GetHost()->SetZoomLevel(1.0); });
  EXPECT_EQ(browser_->GetHost()->GetZoomLevel(), 1.0);
  ASSERT_TRUE(WaitForValue(browser_, "Math.round(devicePixelRatio * 100)", "120"));
  EXPECT_EQ(Evaluate(browser_, "innerWidth"), "333");  // 400 device pixels / 1.2

  RunOnUi([&] { browser_->GetHost()->SetZoomLevel(-1.0); });
  ASSERT_TRUE(WaitForValue(browser_, "Math.round(devicePixelRatio * 1000)", "833"));
  // The zoom stays with the browser across navigations.
  browser_->GetMainFrame()->LoadURL(server_.Url("/b.html"));
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, server_.Url("/b.html")));
  // Read once instead of polled: the zoom must already be in force when the new page reports its
  // load end.
  EXPECT_EQ(Evaluate(browser_, "Math.round(devicePixelRatio * 1000)"), "833");
  RunOnUi([&] { browser_->GetHost()->SetZoomLevel(0.0); });
  ASSERT_TRUE(WaitForValue(browser_, "devicePixelRatio", "1"));
  EXPECT_EQ(Evaluate(browser_, "innerWidth"), "400");
}

TEST_F(BrowserLoadTest, ExecuteDevToolsMethodAndJavaScriptReachThePage) {
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("expression", "document.title = 'from devtools'");
  // An id chosen by the caller comes back unchanged; with 0 the browser picks a positive one
  // itself, and an empty method name is turned down with 0.
  EXPECT_EQ(browser_->GetHost()->ExecuteDevToolsMethod(77, "Runtime.evaluate", params), 77);
  ASSERT_TRUE(client_->WaitFor(
      [](const Event& e) { return e.name == "OnTitleChange" && e.text == "from devtools"; }));
  EXPECT_GT(browser_->GetHost()->ExecuteDevToolsMethod(0, "Runtime.evaluate", params), 0);
  EXPECT_EQ(browser_->GetHost()->ExecuteDevToolsMethod(0, "", params), 0);

  // Script in a sub frame runs in that frame.
  const std::string url = server_.Url("/frames.html");
  browser_->GetMainFrame()->LoadURL(url);
  Event sub_end;
  ASSERT_TRUE(client_->WaitFor(
      [&](const Event& e) {
        return e.name == "OnLoadEnd" && !e.main_frame && e.text == server_.Url("/sub.html");
      },
      &sub_end));
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, url));
  // The script reads its own body, "sub", and writes to the title of its parent, which gives "sub
  // sub". Run in the main frame it would read that page's body instead, and the title would
  // differ.
  browser_->GetFrame(sub_end.frame_id)
      ->ExecuteJavaScript("parent.document.title = 'sub ' + document.body.textContent", "", 0);
  ASSERT_TRUE(client_->WaitFor(
      [](const Event& e) { return e.name == "OnTitleChange" && e.text == "sub sub"; }));
}

}  // namespace
}  // namespace browser_test

// The request chain in browsers made by CefBrowserHost::CreateBrowser: the core's frames in the
// callbacks, custom-scheme loads started with LoadURL, the request context handler, and the
// end of a browser's requests when it closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "include/cef_browser.h"
#include "include/cef_display_handler.h"
#include "include/cef_life_span_handler.h"
#include "include/cef_load_handler.h"
#include "include/cef_request_context.h"
#include "include/cef_scheme.h"
#include "include/wrapper/cef_closure_task.h"
#include "net_test_client.h"
#include "net_test_env.h"
#include "net_test_handlers.h"
#include "net_test_server.h"

namespace {

using nettest::kLongWaitMs;
using nettest::TextResponse;

// The comma expression calls UseEngine while the program's globals are set up, before any test
// runs; the value itself is just true.
const bool kEngine = (nettest::UseEngine({}), true);

// Every URL a browser reported through its display and load handlers and OnBeforeBrowse.
struct ReportedUrl {
  std::string what;  // "address", "start", "end", "error"
  std::string url;
  int code = 0;  // OnLoadEnd's status, OnLoadError's error
};

// The test client, with the life span of its browser and what it reports of its loads.
class BrowserClient : public nettest::TestClient,
                      public CefLifeSpanHandler,
                      public CefDisplayHandler,
                      public CefLoadHandler {
 public:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }

  // CefLifeSpanHandler methods:
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A non-null browser_ is the sign that creation has finished; Create waits for it.
    browser_ = browser;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The client has to let go of its reference here so that the browser can be destroyed. Both
    // fields change under one lock, so nobody sees a closed browser that is still set.
    browser_ = nullptr;
    closed_ = true;
  }

  // CefDisplayHandler methods:
  void OnAddressChange(CefRefPtr<CefBrowser>,
                       CefRefPtr<CefFrame> frame,
                       const CefString& url) override {
    Note("address", url.ToString(), 0);
  }

  // CefLoadHandler methods:
  void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, TransitionType) override {
    // The URL is read from the frame at the moment of the callback, so what is noted is the
    // address the frame gives while the load is being reported. Subframes are noted as well as the
    // main frame.
    Note("start", frame->GetURL().ToString(), 0);
  }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int status) override {
    Note("end", frame->GetURL().ToString(), status);
  }
  void OnLoadError(CefRefPtr<CefBrowser>,
                   CefRefPtr<CefFrame>,
                   ErrorCode error,
                   const CefString&,
                   const CefString& failed_url) override {
    // A failed load is noted under the URL passed in, not under the frame's own, since the frame
    // may still be showing the page before it.
    Note("error", failed_url.ToString(), error);
  }

  CefRefPtr<CefBrowser> browser() {
    std::lock_guard<std::mutex> lock(mutex_);
    return browser_;
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  std::vector<ReportedUrl> reported() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reported_;
  }
  // Searches a copy, so mutex_ must not be held here: reported() locks it, and it cannot be locked
  // twice by one thread. The first match wins, and code is written only on a match, so a caller's
  // start value survives a miss.
  bool Reported(const std::string& what, const std::string& url, int* code = nullptr) {
    for (const auto& r : reported()) {
      if (r.what == what && r.url == url) {
        if (code)
          *code = r.code;
        return true;
      }
    }
    return false;
  }

 private:
  void Note(const char* what, const std::string& url, int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    reported_.push_back({what, url, code});
  }

  std::mutex mutex_;
  CefRefPtr<CefBrowser> browser_;
  bool closed_ = false;
  std::vector<ReportedUrl> reported_;
};

class BrowserRequestsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    client_ = new BrowserClient();
  }
  void TearDown() override {
    // The order matters: the browser is closed first, so its requests are over before the
    // factories go, and wrong_thread is read last, when it can also hold what the callbacks during
    // closing added.
    Close();
    CefClearSchemeHandlerFactories();
    EXPECT_EQ(client_->wrong_thread, 0);
  }
  // A hidden browser loading |url|; null when it did not come up.
  CefRefPtr<CefBrowser> Create(const std::string& url,
                               CefRefPtr<CefRequestContext> context = nullptr) {
    CefWindowInfo info;
    info.style = WS_POPUP;  // hidden: no WS_VISIBLE
    info.width = 400;
    info.height = 300;
    // CreateBrowser only starts the creation; the browser itself arrives later through
    // OnAfterCreated. After a timeout browser() is still null, and the ASSERT_TRUE in the calling
    // test stops there.
    if (!CefBrowserHost::CreateBrowser(info, client_.get(), url, CefBrowserSettings(), nullptr,
                                       context))
      return nullptr;
    nettest::WaitUntil([&] { return client_->browser() != nullptr; }, kLongWaitMs);
    return client_->browser();
  }
  // May be called twice: a test can close its browser itself, and TearDown then finds browser()
  // null and returns at once.
  void Close() {
    CefRefPtr<CefBrowser> browser = client_->browser();
    if (!browser)
      return;
    // true forces the close, so no page script can hold it up by asking the user.
    browser->GetHost()->CloseBrowser(true);
    // The local reference is dropped before the wait, so this function does not keep alive the
    // browser whose end it waits for.
    browser = nullptr;
    EXPECT_TRUE(nettest::WaitUntil([&] { return client_->closed(); }, kLongWaitMs));
  }

  nettest::TestServer server_;
  CefRefPtr<BrowserClient> client_;
};

TEST_F(BrowserRequestsTest, CallbacksGetTheBrowsersOwnFrames) {
  server_.Route("/main", [&](const nettest::HttpRequest&) {
    return TextResponse("text/html", "<html><body><iframe src='/frame'></iframe></body></html>");
  });
  server_.Route("/frame", [](const nettest::HttpRequest&) {
    return TextResponse("text/html", "<html><body><img src='/pic.png'></body></html>");
  });
  server_.Route("/pic.png", [](const nettest::HttpRequest&) {
    return TextResponse("image/png", nettest::TinyPng());
  });
  CefRefPtr<CefBrowser> browser = Create(server_.Url("/main"));
  ASSERT_TRUE(browser);
  // The picture is asked for only after /main and then /frame have been parsed, so this one wait
  // covers the whole chain.
  ASSERT_TRUE(server_.WaitForRequest("/pic.png", kLongWaitMs));
  nettest::LoadComplete pic;
  // The server sees a request before the browser reports it complete, so the completion needs a
  // wait of its own.
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->FindCompletion("/pic.png", &pic); }));
  EXPECT_EQ(pic.request_status, UR_SUCCESS);
  // The main document's frame is the browser's main frame.
  const auto calls = client_->browse_calls();
  auto main_call = std::find_if(calls.begin(), calls.end(), [&](const nettest::BrowseCall& c) {
    return c.url == server_.Url("/main");
  });
  ASSERT_NE(main_call, calls.end());
  EXPECT_TRUE(main_call->main_frame);
  // Comparing identifiers shows that the callback got the very frame the browser hands out, not
  // just one that is also flagged as main.
  EXPECT_EQ(main_call->frame_id, browser->GetMainFrame()->GetIdentifier());
  auto frame_call = std::find_if(calls.begin(), calls.end(), [&](const nettest::BrowseCall& c) {
    return c.url == server_.Url("/frame");
  });
  ASSERT_NE(frame_call, calls.end());
  EXPECT_FALSE(frame_call->main_frame);
  // By the time the frame loads its picture, the browser knows the frame.
  EXPECT_TRUE(pic.frame_known);
  EXPECT_FALSE(pic.frame_main);
  // The picture belongs to the iframe, so its completion must carry that frame's identifier and
  // not the main one.
  EXPECT_NE(pic.frame_id, browser->GetMainFrame()->GetIdentifier());
  // The main frame and one iframe.
  EXPECT_EQ(browser->GetFrameCount(), 2u);
}

TEST_F(BrowserRequestsTest, LoadUrlOfACustomSchemeIsServedByItsFactory) {
  CefRefPtr<nettest::TaggedFactory> factory = new nettest::TaggedFactory("custom");
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("myapp", "host", factory.get()));
  CefRefPtr<CefBrowser> browser = Create(server_.Url("/start"));
  ASSERT_TRUE(browser);
  // LoadURL comes only after the first page has been requested, so the custom-scheme load starts
  // in a browser that is already navigating. The request itself is enough; no route is set for
  // /start.
  ASSERT_TRUE(server_.WaitForRequest("/start", kLongWaitMs));
  CefRefPtr<CefFrame> main = browser->GetMainFrame();
  ASSERT_TRUE(main);
  main->LoadURL("myapp://host/page");
  ASSERT_TRUE(nettest::WaitUntil([&] { return !factory->created().empty(); }, kLongWaitMs));
  const auto created = factory->created()[0];
  EXPECT_EQ(created.url, "myapp://host/page");
  EXPECT_TRUE(created.has_browser);
  EXPECT_TRUE(created.has_frame);
  // Script of the served page reaches the factory too.
  main->ExecuteJavaScript("fetch('myapp://host/from-script', {method: 'POST', body: 'ping'})", "",
                          0);
  ASSERT_TRUE(nettest::WaitUntil(
      [&] {
        // URL and body must match in one record, which proves that the POST data came through
        // along with the address.
        for (const auto& c : factory->created()) {
          if (c.url == "myapp://host/from-script" && c.body == "ping")
            return true;
        }
        return false;
      },
      kLongWaitMs));
  EXPECT_TRUE(client_->SawBrowse("myapp://host/page"));
}

TEST_F(BrowserRequestsTest, CustomSchemePagesAreReportedUnderTheirOwnUrls) {
  // A handler that refuses its request: the navigation fails.
  class RefusingFactory : public CefSchemeHandlerFactory {
   public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>,
                                         CefRefPtr<CefFrame>,
                                         const CefString&,
                                         CefRefPtr<CefRequest>) override {
      class Refusing : public nettest::BufferHandler {
       public:
        Refusing() : BufferHandler(200, "text/html", "") {}
        // Reports an error in place of a status and headers, so the 200 and "text/html" given to
        // the base class never reach the response. The same error code is expected from
        // OnLoadError below.
        void GetResponseHeaders(CefRefPtr<CefResponse> response,
                                int64_t& length,
                                CefString& redirect) override {
          response->SetError(ERR_ACCESS_DENIED);
        }
      };
      return new Refusing();
    }
    IMPLEMENT_REFCOUNTING(RefusingFactory);
  };
  CefRefPtr<nettest::TaggedFactory> factory = new nettest::TaggedFactory("custom");
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("myapp", "host", factory.get()));
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("myapp", "refused", new RefusingFactory()));

  // The first page of a browser, and LoadURL.
  const std::string start = "myapp://host/start";
  CefRefPtr<CefBrowser> browser = Create(start);
  ASSERT_TRUE(browser);
  // Waiting for "end" means the start and address reports of this page are normally in as well;
  // they are checked together further down.
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->Reported("end", start); }, kLongWaitMs));
  CefRefPtr<CefFrame> main = browser->GetMainFrame();
  EXPECT_EQ(main->GetURL().ToString(), start);
  const std::string page = "myapp://host/page?x=1";
  main->LoadURL(page);
  int status = 0;
  // status is filled by the poll that finds the report, so it is read only after the wait has
  // succeeded.
  ASSERT_TRUE(
      nettest::WaitUntil([&] { return client_->Reported("end", page, &status); }, kLongWaitMs));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(main->GetURL().ToString(), page);
  // Same-document navigations too.
  main->ExecuteJavaScript("location.hash = 'part'", "", 0);
  // A change of the hash loads nothing, so there is no "end" to wait for and only the address is
  // reported. It also asks nothing of the factory, which is why page is still counted once below.
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->Reported("address", page + "#part"); },
                                 kLongWaitMs));
  EXPECT_EQ(main->GetURL().ToString(), page + "#part");
  // A failed load names the URL that failed.
  const std::string refused = "myapp://refused/x";
  main->LoadURL(refused);
  int error = 0;
  ASSERT_TRUE(
      nettest::WaitUntil([&] { return client_->Reported("error", refused, &error); }, kLongWaitMs));
  EXPECT_EQ(error, ERR_ACCESS_DENIED);

  // The refused URL is left out, since this loop is about the two pages that did load.
  for (const std::string& url : {start, page}) {
    EXPECT_TRUE(client_->Reported("start", url)) << url;
    EXPECT_TRUE(client_->Reported("address", url)) << url;
    EXPECT_TRUE(client_->SawBrowse(url)) << url;
  }
  // The factory served the pages under their own URLs; the stand-in addresses never show.
  std::vector<std::string> served;
  for (const auto& c : factory->created())
    served.push_back(c.url);
  // Exactly one: 0 would mean the factory saw the page under another address, 2 that a single
  // navigation asked for it twice.
  EXPECT_EQ(std::count(served.begin(), served.end(), start), 1);
  EXPECT_EQ(std::count(served.begin(), served.end(), page), 1);
  // Looks through everything noted during the test, the failed load and the hash change included,
  // so a wrong address in any one callback is caught.
  for (const auto& r : client_->reported())
    EXPECT_EQ(r.url.find("dzscheme"), std::string::npos) << r.what << " " << r.url;
  for (const auto& c : client_->browse_calls())
    EXPECT_EQ(c.url.find("dzscheme"), std::string::npos) << c.url;
}

TEST_F(BrowserRequestsTest, TheRequestContextHandlerServesWhenTheClientDoesNot) {
  // One object plays both parts: asked as the context's handler, it returns itself as the handler
  // of the request. The two counters tell being asked apart from having served.
  class ContextHandler : public CefRequestContextHandler, public CefResourceRequestHandler {
   public:
    CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser>,
                                                                   CefRefPtr<CefFrame>,
                                                                   CefRefPtr<CefRequest> request,
                                                                   bool,
                                                                   bool,
                                                                   const CefString&,
                                                                   bool&) override {
      ++asked;
      return this;
    }
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>,
                                                     CefRefPtr<CefFrame>,
                                                     CefRefPtr<CefRequest> request) override {
      // Other URLs the browser may load get null and do not count as served.
      if (request->GetURL().ToString().find("context.test") == std::string::npos)
        return nullptr;
      ++served;
      return new nettest::BufferHandler(200, "text/html", "<html>from the context</html>");
    }
    // Atomic because the callbacks count on browser threads while the test thread polls.
    std::atomic<int> asked{0};
    std::atomic<int> served{0};
    IMPLEMENT_REFCOUNTING(ContextHandler);
  };
  CefRefPtr<ContextHandler> handler = new ContextHandler();
  // The context's handler has its turn only when the client offers none. This must be set before
  // Create, since the first request starts with the browser.
  client_->offer_resource_request_handler = false;
  // The new context shares the global one's storage but has its own handler, so no other browser's
  // requests are counted here.
  CefRefPtr<CefRequestContext> context =
      CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(), handler.get());
  CefRefPtr<CefBrowser> browser = Create("http://context.test/page", context);
  ASSERT_TRUE(browser);
  EXPECT_TRUE(nettest::WaitUntil([&] { return handler->served > 0; }, kLongWaitMs));
  EXPECT_GT(handler->asked, 0);
  EXPECT_EQ(browser->GetHost()->GetRequestContext(), context);
}

TEST_F(BrowserRequestsTest, ClosingTheBrowserCancelsAHandlerThatNeverAnswers) {
  // Set from a callback on a browser thread and polled by the test thread, hence atomic.
  std::atomic<bool> started{false};
  client_->get_resource_handler =
      [&](CefRefPtr<CefRequest> request) -> CefRefPtr<CefResourceHandler> {
    if (request->GetURL().ToString().find("/hang") == std::string::npos)
      return nullptr;
    CefRefPtr<nettest::BufferHandler> handler =
        new nettest::BufferHandler(200, "text/html", "never");
    // The request is taken but never continued, so it stays open until something cancels it, and
    // here that is the closing of the browser.
    handler->never_continue = true;
    handler->on_request = [&](const nettest::SeenRequest&) { started = true; };
    return handler.get();
  };
  // The count is static and carries over from earlier tests, so the check compares with the value
  // from before this browser: if it was 3, it must become 4.
  const int cancels_before = nettest::BufferHandler::cancels();
  CefRefPtr<CefBrowser> browser = Create(server_.Url("/hang"));
  ASSERT_TRUE(browser);
  // Closing before the handler has the request would leave nothing to cancel.
  ASSERT_TRUE(nettest::WaitUntil([&] { return started.load(); }, kLongWaitMs));
  // Gives up the test's own reference first, so that Close lets go of the last one held on this
  // side.
  browser = nullptr;
  Close();
  EXPECT_TRUE(nettest::WaitUntil(
      [&] { return nettest::BufferHandler::cancels() == cancels_before + 1; }, kLongWaitMs));
}

}  // namespace

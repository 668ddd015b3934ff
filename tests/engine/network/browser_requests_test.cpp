// The request chain in browsers made by CefBrowserHost::CreateBrowser: the core's frames in the
// callbacks, custom-scheme loads started with LoadURL, the request context handler, and the
// end of a browser's requests when it closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "include/cef_browser.h"
#include "include/cef_life_span_handler.h"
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

const bool kEngine = (nettest::UseEngine({}), true);

// The test client, with the life span of its browser.
class BrowserClient : public nettest::TestClient, public CefLifeSpanHandler {
 public:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    std::lock_guard<std::mutex> lock(mutex_);
    browser_ = browser;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    std::lock_guard<std::mutex> lock(mutex_);
    browser_ = nullptr;
    closed_ = true;
  }
  CefRefPtr<CefBrowser> browser() {
    std::lock_guard<std::mutex> lock(mutex_);
    return browser_;
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  std::mutex mutex_;
  CefRefPtr<CefBrowser> browser_;
  bool closed_ = false;
};

class BrowserRequestsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    client_ = new BrowserClient();
  }
  void TearDown() override {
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
    if (!CefBrowserHost::CreateBrowser(info, client_.get(), url, CefBrowserSettings(), nullptr,
                                       context))
      return nullptr;
    nettest::WaitUntil([&] { return client_->browser() != nullptr; }, kLongWaitMs);
    return client_->browser();
  }
  void Close() {
    CefRefPtr<CefBrowser> browser = client_->browser();
    if (!browser)
      return;
    browser->GetHost()->CloseBrowser(true);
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
  ASSERT_TRUE(server_.WaitForRequest("/pic.png", kLongWaitMs));
  nettest::LoadComplete pic;
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->FindCompletion("/pic.png", &pic); }));
  EXPECT_EQ(pic.request_status, UR_SUCCESS);
  // The main document's frame is the browser's main frame.
  const auto calls = client_->browse_calls();
  auto main_call = std::find_if(calls.begin(), calls.end(), [&](const nettest::BrowseCall& c) {
    return c.url == server_.Url("/main");
  });
  ASSERT_NE(main_call, calls.end());
  EXPECT_TRUE(main_call->main_frame);
  EXPECT_EQ(main_call->frame_id, browser->GetMainFrame()->GetIdentifier());
  auto frame_call = std::find_if(calls.begin(), calls.end(), [&](const nettest::BrowseCall& c) {
    return c.url == server_.Url("/frame");
  });
  ASSERT_NE(frame_call, calls.end());
  EXPECT_FALSE(frame_call->main_frame);
  // By the time the frame loads its picture, the browser knows the frame.
  EXPECT_TRUE(pic.frame_known);
  EXPECT_FALSE(pic.frame_main);
  EXPECT_NE(pic.frame_id, browser->GetMainFrame()->GetIdentifier());
  EXPECT_EQ(browser->GetFrameCount(), 2u);
}

TEST_F(BrowserRequestsTest, LoadUrlOfACustomSchemeIsServedByItsFactory) {
  CefRefPtr<nettest::TaggedFactory> factory = new nettest::TaggedFactory("custom");
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("myapp", "host", factory.get()));
  CefRefPtr<CefBrowser> browser = Create(server_.Url("/start"));
  ASSERT_TRUE(browser);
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
        for (const auto& c : factory->created()) {
          if (c.url == "myapp://host/from-script" && c.body == "ping")
            return true;
        }
        return false;
      },
      kLongWaitMs));
  EXPECT_TRUE(client_->SawBrowse("myapp://host/page"));
}

TEST_F(BrowserRequestsTest, TheRequestContextHandlerServesWhenTheClientDoesNot) {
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
      if (request->GetURL().ToString().find("context.test") == std::string::npos)
        return nullptr;
      ++served;
      return new nettest::BufferHandler(200, "text/html", "<html>from the context</html>");
    }
    std::atomic<int> asked{0};
    std::atomic<int> served{0};
    IMPLEMENT_REFCOUNTING(ContextHandler);
  };
  CefRefPtr<ContextHandler> handler = new ContextHandler();
  client_->offer_resource_request_handler = false;
  CefRefPtr<CefRequestContext> context =
      CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(), handler.get());
  CefRefPtr<CefBrowser> browser = Create("http://context.test/page", context);
  ASSERT_TRUE(browser);
  EXPECT_TRUE(nettest::WaitUntil([&] { return handler->served > 0; }, kLongWaitMs));
  EXPECT_GT(handler->asked, 0);
  EXPECT_EQ(browser->GetHost()->GetRequestContext(), context);
}

TEST_F(BrowserRequestsTest, ClosingTheBrowserCancelsAHandlerThatNeverAnswers) {
  std::atomic<bool> started{false};
  client_->get_resource_handler =
      [&](CefRefPtr<CefRequest> request) -> CefRefPtr<CefResourceHandler> {
    if (request->GetURL().ToString().find("/hang") == std::string::npos)
      return nullptr;
    CefRefPtr<nettest::BufferHandler> handler =
        new nettest::BufferHandler(200, "text/html", "never");
    handler->never_continue = true;
    handler->on_request = [&](const nettest::SeenRequest&) { started = true; };
    return handler.get();
  };
  const int cancels_before = nettest::BufferHandler::cancels();
  CefRefPtr<CefBrowser> browser = Create(server_.Url("/hang"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(nettest::WaitUntil([&] { return started.load(); }, kLongWaitMs));
  browser = nullptr;
  Close();
  EXPECT_TRUE(nettest::WaitUntil(
      [&] { return nettest::BufferHandler::cancels() == cancels_before + 1; }, kLongWaitMs));
}

}  // namespace

// The request chain of a page against Chromium: OnBeforeBrowse, OnBeforeResourceLoad, and
// OnResourceLoadComplete from the Network domain.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "net_test_client.h"
#include "net_test_env.h"
#include "net_test_handlers.h"
#include "net_test_page.h"
#include "net_test_server.h"

namespace {

using nettest::kLongWaitMs;
using nettest::TextResponse;

// Runs before main, ahead of the first test; the variable only gives the call a place.
const bool kEngine = (nettest::UseEngine({}), true);

class RequestChainTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    client_ = new nettest::TestClient();
  }
  // Called by the tests after they set routes and client hooks, because callbacks on other threads
  // read the hooks once a page is open.
  void OpenPage() {
    page_ = std::make_unique<nettest::TestPage>(client_.get());
    ASSERT_TRUE(page_->Open());
  }
  void TearDown() override {
    // A test that stopped before OpenPage has no page.
    if (page_)
      page_->Close();
    EXPECT_EQ(client_->wrong_thread, 0) << "a callback ran on the wrong thread";
  }

  nettest::TestServer server_;
  CefRefPtr<nettest::TestClient> client_;
  std::unique_ptr<nettest::TestPage> page_;
};

TEST_F(RequestChainTest, OnBeforeBrowseSeesMainAndSubFrameDocumentsAndCancelsNavigations) {
  server_.Route("/main", [&](const nettest::HttpRequest&) {
    return TextResponse("text/html", "<html><body>main<iframe src='" + server_.Url("/frame") +
                                         "'></iframe></body></html>");
  });
  server_.Route("/frame", [](const nettest::HttpRequest&) {
    return TextResponse("text/html", "<html><body>frame</body></html>");
  });
  // Answers /after and /after2, and would answer /blocked too, so an empty request list there
  // comes from the cancelling and not from a missing route.
  server_.Fallback([](const nettest::HttpRequest&) {
    return TextResponse("text/html", "<html><body>other</body></html>");
  });
  // Returning true cancels; "/blocked" matches with or without a query.
  client_->on_before_browse = [](CefRefPtr<CefRequest> request) {
    return request->GetURL().ToString().find("/blocked") != std::string::npos;
  };
  OpenPage();
  ASSERT_TRUE(page_->Load(server_.Url("/main")));
  ASSERT_TRUE(server_.WaitForRequest("/frame", kLongWaitMs));
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->SawBrowse("/frame"); }));
  // The loop passes when no call matches, so the flags prove that both documents came by.
  bool main_seen = false, frame_seen = false;
  for (const auto& call : client_->browse_calls()) {
    EXPECT_TRUE(call.on_ui);
    EXPECT_TRUE(call.read_only);
    if (call.url == server_.Url("/main")) {
      main_seen = true;
      EXPECT_TRUE(call.main_frame);
      EXPECT_EQ(call.type, RT_MAIN_FRAME);
    }
    if (call.url == server_.Url("/frame")) {
      frame_seen = true;
      EXPECT_FALSE(call.main_frame);
      EXPECT_EQ(call.type, RT_SUB_FRAME);
    }
  }
  EXPECT_TRUE(main_seen);
  EXPECT_TRUE(frame_seen);

  // A cancelled navigation never reaches the server; the page stays where it was.
  page_->Navigate(server_.Url("/blocked"));
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->SawBrowse("/blocked"); }));
  // That a request did not come cannot be waited for; loading another page first gives a stray one
  // time to arrive.
  ASSERT_TRUE(page_->Load(server_.Url("/after")));
  EXPECT_TRUE(server_.RequestsFor("/blocked").empty());
  // Script-started navigations go the same way.
  page_->Evaluate("location.href = '/blocked?by=script'; 1");
  // The query tells this call from the earlier one: "/blocked" alone would match that at once.
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->SawBrowse("/blocked?by=script"); }));
  ASSERT_TRUE(page_->Load(server_.Url("/after2")));
  EXPECT_TRUE(server_.RequestsFor("/blocked").empty());
}

TEST_F(RequestChainTest, EveryRequestOfACrossSiteFrameGoesThroughTheChain) {
  std::mutex mutex;
  std::vector<std::string> served;
  // Answers every request itself, so neither host has to exist. It runs outside the test thread,
  // hence the mutex around served.
  client_->get_resource_handler =
      [&](CefRefPtr<CefRequest> request) -> CefRefPtr<CefResourceHandler> {
    const std::string url = request->GetURL().ToString();
    {
      std::lock_guard<std::mutex> lock(mutex);
      served.push_back(url);
    }
    if (url == "http://top.test/")
      return new nettest::BufferHandler(
          200, "text/html",
          "<html><body><iframe src='http://other-site.test/frame'></iframe></body></html>");
    if (url == "http://other-site.test/frame")
      return new nettest::BufferHandler(
          200, "text/html", "<html><body><img src='http://other-site.test/pic.png'></body></html>");
    // Everything else gets a picture, including the frame's pic.png.
    return new nettest::BufferHandler(200, "image/png", nettest::TinyPng());
  };
  OpenPage();
  ASSERT_TRUE(page_->Load("http://top.test/"));
  // The picture is the last link: it is asked for only after the top page named the frame and the
  // frame's document named the picture, so its arrival covers all three.
  ASSERT_TRUE(nettest::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(served.begin(), served.end(), "http://other-site.test/pic.png") !=
           served.end();
  }));
  bool frame_seen = false;
  for (const auto& call : client_->browse_calls()) {
    if (call.url == "http://other-site.test/frame") {
      frame_seen = true;
      EXPECT_FALSE(call.main_frame);
    }
  }
  EXPECT_TRUE(frame_seen);
}

TEST_F(RequestChainTest, HeaderChangesReachTheServerAndCancelledLoadsNever) {
  server_.Route("/page", [&](const nettest::HttpRequest&) {
    return TextResponse("text/html", "<html><body><img src='/cancel-me.png'></body></html>");
  });
  server_.Fallback([](const nettest::HttpRequest&) { return TextResponse("text/plain", "ok"); });
  client_->on_before_resource_load = [](CefRefPtr<CefRequest> request, CefRefPtr<CefCallback>) {
    const std::string url = request->GetURL().ToString();
    if (url.find("cancel-me") != std::string::npos)
      return RV_CANCEL;
    request->SetHeaderByName("X-Added", "from-handler", true);
    // The last argument, true, replaces a value that is there already; with false a User-Agent
    // already in the request would stay.
    request->SetHeaderByName("User-Agent", "TestAgent/1.0", true);
    return RV_CONTINUE;
  };
  OpenPage();
  // A failed image does not hold back the page's load, so this still completes.
  ASSERT_TRUE(page_->Load(server_.Url("/page")));
  auto requests = server_.RequestsFor("/page");
  // One request: changing the headers must not send it twice.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("x-added"), "from-handler");
  EXPECT_EQ(requests[0].Header("user-agent"), "TestAgent/1.0");
  nettest::LoadComplete cancelled;
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->FindCompletion("cancel-me", &cancelled); }));
  EXPECT_NE(cancelled.request_status, UR_SUCCESS);
  EXPECT_TRUE(server_.RequestsFor("/cancel-me.png").empty());
  // Script requests go through the chain too.
  EXPECT_EQ(page_->Evaluate("fetch('/xhr').then(r => r.text())"), "ok");
  ASSERT_EQ(server_.RequestsFor("/xhr").size(), 1u);
  EXPECT_EQ(server_.RequestsFor("/xhr")[0].Header("x-added"), "from-handler");
}

TEST_F(RequestChainTest, AsynchronousDecisionsContinueOrCancelLater) {
  server_.Fallback([](const nettest::HttpRequest&) { return TextResponse("text/plain", "late"); });
  client_->on_before_resource_load = [](CefRefPtr<CefRequest> request,
                                        CefRefPtr<CefCallback> callback) {
    const std::string url = request->GetURL().ToString();
    // The thread holds its own references to request and callback, which outlive the handler's
    // return.
    CefRefPtr<CefRequest> kept = request;
    nettest::RunOnNewThread([callback, kept, url] {
      // Lets the handler return RV_CONTINUE_ASYNC well before the decision comes.
      Sleep(100);
      if (url.find("refuse") != std::string::npos) {
        callback->Cancel();
        return;
      }
      // The header has to be set before Continue, which lets the request go.
      kept->SetHeaderByName("X-Late", "1", true);
      callback->Continue();
    });
    return RV_CONTINUE_ASYNC;
  };
  OpenPage();
  ASSERT_TRUE(page_->Load(server_.Url("/async")));
  ASSERT_EQ(server_.RequestsFor("/async").size(), 1u);
  EXPECT_EQ(server_.RequestsFor("/async")[0].Header("x-late"), "1");
  // A cancelled request rejects the fetch, so the second function gives 'failed'; an HTTP error
  // status would still give 'loaded'.
  EXPECT_EQ(page_->Evaluate("fetch('/refuse').then(() => 'loaded', () => 'failed')"), "failed");
  EXPECT_TRUE(server_.RequestsFor("/refuse").empty());
}

TEST_F(RequestChainTest, ADroppedContinuationCancelsInsteadOfHanging) {
  server_.Fallback([](const nettest::HttpRequest&) { return TextResponse("text/plain", "x"); });
  // For a URL with "drop" the handler promises a later decision but keeps no reference to the
  // callback, so it can never call Continue.
  client_->on_before_resource_load = [](CefRefPtr<CefRequest> request, CefRefPtr<CefCallback>) {
    return request->GetURL().ToString().find("drop") != std::string::npos ? RV_CONTINUE_ASYNC
                                                                          : RV_CONTINUE;
  };
  OpenPage();
  ASSERT_TRUE(page_->Load(server_.Url("/start")));
  // A hanging fetch would run into Evaluate's 30 second limit and give null, which is not
  // 'failed'.
  EXPECT_EQ(page_->Evaluate("fetch('/drop').then(() => 'loaded', () => 'failed')"), "failed");
}

TEST_F(RequestChainTest, LoadCompletionReportsStatusAndReceivedLength) {
  const std::string body(12345, 'b');
  server_.Route("/body",
                [&](const nettest::HttpRequest&) { return TextResponse("text/plain", body); });
  server_.Route("/missing",
                [](const nettest::HttpRequest&) { return TextResponse("text/html", "gone", 404); });
  OpenPage();
  ASSERT_TRUE(page_->Load(server_.Url("/body")));
  nettest::LoadComplete ok;
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->FindCompletion("/body", &ok); }));
  EXPECT_EQ(ok.request_status, UR_SUCCESS);
  EXPECT_EQ(ok.status, 200);
  // Counts the 12345 bytes of the body alone, without headers.
  EXPECT_EQ(ok.received, static_cast<int64_t>(body.size()));
  EXPECT_EQ(ok.mime, "text/plain");
  EXPECT_TRUE(ok.on_io);
  // An error page loads like any other, so Load succeeds with a 404.
  ASSERT_TRUE(page_->Load(server_.Url("/missing")));
  nettest::LoadComplete missing;
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->FindCompletion("/missing", &missing); }));
  EXPECT_EQ(missing.status, 404);
  // The four bytes of "gone".
  EXPECT_EQ(missing.received, 4);
  // A server that is not there: the load fails with Chromium's error.
  const std::string nowhere =
      "http://127.0.0.1:" + std::to_string(nettest::UnusedLoopbackPort()) + "/nothing";
  // The catch turns the rejection into a value, so that the script ends normally; the outcome is
  // read from the completion instead.
  page_->Evaluate("fetch('" + nowhere + "').catch(() => 0)");
  nettest::LoadComplete refused;
  // The whole URL with its port is searched for, so the earlier completions do not match.
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->FindCompletion(nowhere, &refused); }));
  EXPECT_EQ(refused.request_status, UR_FAILED);
  EXPECT_EQ(refused.error, ERR_CONNECTION_REFUSED);
}

}  // namespace

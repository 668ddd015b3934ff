// Resource handlers serving a page's requests: documents, binary bodies of every size, request
// bodies, and handlers that never answer.
#include <gtest/gtest.h>

#include "net_test_client.h"
#include "net_test_env.h"
#include "net_test_fixture.h"
#include "net_test_handlers.h"
#include "net_test_page.h"

namespace {

using dzengine::Json;
using nettest::BufferHandler;

// The comma expression calls UseEngine while the program's globals are initialised, ahead of the
// tests, and then yields true. The constant exists only for that call.
const bool kEngine = (nettest::UseEngine({}), true);

// Serves pages from a list of routes, each a piece of URL text and a function that makes a
// handler. Routes stay for the whole test, so what their functions capture must live as long as
// requests can arrive.
class ResourceHandlerTest : public nettest::ServedPageTest {
 protected:
  // The answer for |url| (null: the network).
  CefRefPtr<CefResourceHandler> Serve(const std::string& url) override {
    // The lock is still held while the route's function runs. That function must not call Route,
    // because std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(mutex_);
    // The first route whose text occurs anywhere in the URL wins, so a route with a broad text
    // hides later ones.
    for (auto& route : routes_) {
      if (url.find(route.first) != std::string::npos)
        return route.second();
    }
    return nullptr;
  }
  void Route(const std::string& part, std::function<CefRefPtr<CefResourceHandler>()> make) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_.emplace_back(part, std::move(make));
  }

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::function<CefRefPtr<CefResourceHandler>()>>> routes_;
};

const char kPage[] = "<html><head><title>served</title></head><body>from the handler</body></html>";

TEST_F(ResourceHandlerTest, AHandlerServesADocumentWithItsStatusAndHeaders) {
  Route("handled.test/page", [] {
    CefRefPtr<BufferHandler> handler = new BufferHandler(201, "text/html", kPage);
    handler->headers.emplace_back("X-Served", "handler");
    return handler;
  });
  OpenPage();
  ASSERT_TRUE(page_->Load("http://handled.test/page"));
  EXPECT_EQ(page_->Evaluate("document.title + '|' + document.body.innerText"),
            "served|from the handler");
  // This request runs the route's function again and gets a fresh handler. It goes to the page's
  // own origin, so script may read the custom header.
  EXPECT_EQ(page_->Evaluate("fetch('/page').then(r => r.status + ' ' + r.headers.get('x-served'))"),
            "201 handler");
  nettest::LoadComplete complete;
  // The completion is reported apart from the script's promise, hence the wait. The navigation and
  // the fetch both match "/page" and have the same status and length, so either will do.
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->FindCompletion("/page", &complete); }));
  EXPECT_EQ(complete.request_status, UR_SUCCESS);
  EXPECT_EQ(complete.status, 201);
  EXPECT_EQ(complete.received, static_cast<int64_t>(strlen(kPage)));
}

TEST_F(ResourceHandlerTest, BinaryBodiesOfEverySizeArriveByteExact) {
  struct Case {
    const char* path;
    std::string mime;
    std::string body;
    bool modern;
  };
  // The sizes run from nothing to 5 MiB. The odd size, 5242883 bytes, leaves a partial last block
  // for any even block size.
  std::vector<Case> cases = {
      {"/tiny.png", "image/png", nettest::TinyPng(), false},
      {"/empty.bin", "application/octet-stream", "", true},
      {"/medium.bin", "application/octet-stream", nettest::TestPattern(100 * 1024), true},
      {"/big.bin", "application/octet-stream", nettest::TestPattern(5 * 1024 * 1024 + 3), false},
      {"/big-modern.bin", "application/octet-stream", nettest::TestPattern(5 * 1024 * 1024), true},
  };
  Route("handled.test/page", [] { return new BufferHandler(200, "text/html", kPage); });
  for (const auto& c : cases) {
    // The route's lambda takes its own copy of the case, so it does not depend on the loop
    // variable or the local vector.
    const Case copy = c;
    Route(c.path, [copy] { return new BufferHandler(200, copy.mime, copy.body, copy.modern); });
  }
  OpenPage();
  ASSERT_TRUE(page_->Load("http://handled.test/page"));
  for (const auto& c : cases) {
    // The script gives status, length, hash and type in that order. Comparing a hash avoids
    // bringing megabytes back from the page.
    const Json result = page_->Evaluate(nettest::PageHashScript(c.path), nettest::kLongWaitMs);
    // The streamed text is evaluated only on failure: it repeats the request with a catch, so the
    // message shows the page's error.
    ASSERT_TRUE(result.is_array())
        << c.path << " "
        << page_->Evaluate(nettest::PageHashScript(c.path) + ".catch(e => String(e))").dump();
    EXPECT_EQ(result[0], 200) << c.path;
    EXPECT_EQ(result[1], c.body.size()) << c.path;
    EXPECT_EQ(result[2].get<uint32_t>(), nettest::Fnv1a(c.body)) << c.path;
    EXPECT_EQ(result[3], c.mime) << c.path;
  }
  // The picture is a picture to the page.
  EXPECT_EQ(page_->Evaluate("new Promise(done => { const i = new Image(); "
                            "i.onload = () => done(i.naturalWidth + 'x' + i.naturalHeight); "
                            "i.onerror = () => done('error'); i.src = '/tiny.png'; })"),
            "2x3");
}

// The callback runs on the IO thread while the test thread reads the list, so a mutex guards it.
// Both are captured by reference and must outlive the handlers.
TEST_F(ResourceHandlerTest, TheRequestBodyReachesTheHandler) {
  std::mutex mutex;
  std::vector<nettest::SeenRequest> seen;
  Route("handled.test/page", [] { return new BufferHandler(200, "text/html", kPage); });
  Route("/post", [&] {
    CefRefPtr<BufferHandler> handler = new BufferHandler(200, "text/plain", "posted");
    handler->on_request = [&](const nettest::SeenRequest& request) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(request);
    };
    return handler;
  });
  OpenPage();
  ASSERT_TRUE(page_->Load("http://handled.test/page"));
  // The bytes include 0 and 255, which would be cut or altered if the body were handled as text.
  EXPECT_EQ(page_->Evaluate("fetch('/post', {method: 'POST', body: new Uint8Array([0, 1, 2, 255, "
                            "65])}).then(r => r.text())"),
            "posted");
  std::string big(300000, 'q');
  EXPECT_EQ(page_->Evaluate("fetch('/post', {method: 'POST', body: 'q'.repeat(300000)})"
                            ".then(r => r.text())"),
            "posted");
  std::lock_guard<std::mutex> lock(mutex);
  // Each fetch is awaited before the next starts, so the order of the entries is fixed.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  // The literal is split because a hex escape takes every hex digit after it, and "\xffA" would be
  // one escape. The length 5 is needed for the leading zero byte.
  EXPECT_EQ(seen[0].body, std::string("\x00\x01\x02\xff"
                                      "A",
                                      5));
  EXPECT_GE(seen[0].elements, 1u);
  EXPECT_TRUE(seen[0].read_only);
  EXPECT_TRUE(seen[0].on_io);
  // A plain truth check keeps 300000 characters out of a failure message.
  EXPECT_TRUE(seen[1].body == big);
}

TEST_F(ResourceHandlerTest, AHandlerThatNeverAnswersIsCancelledWhenTheBrowserCloses) {
  std::atomic<bool> started{false};
  Route("handled.test/page", [] { return new BufferHandler(200, "text/html", kPage); });
  Route("/never", [&] {
    CefRefPtr<BufferHandler> handler = new BufferHandler(200, "text/plain", "never");
    handler->never_continue = true;
    handler->on_request = [&](const nettest::SeenRequest&) { started = true; };
    return handler;
  });
  OpenPage();
  ASSERT_TRUE(page_->Load("http://handled.test/page"));
  // The cancel count is shared by all handlers of the class, so only its increase means something
  // here.
  const int cancels_before = BufferHandler::cancels();
  // The trailing 1 is the script's result. Without it the result would be a promise that never
  // settles.
  page_->Evaluate("fetch('/never'); 1");
  // Closing before the handler has seen the request could leave nothing to cancel, so the start is
  // awaited first.
  ASSERT_TRUE(nettest::WaitUntil([&] { return started.load(); }));
  page_->Close();
  EXPECT_TRUE(nettest::WaitUntil([&] { return BufferHandler::cancels() == cancels_before + 1; }));
}

}  // namespace

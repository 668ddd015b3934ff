// Scheme handler factories serving page requests: custom schemes Chromium does not know
// (documents, subresources, script requests; from secure pages; with preflights; names with
// '+' and '.'), factories for a web scheme and a domain,
// replacement and clearing, and schemes nothing serves.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "include/cef_scheme.h"
#include "net_test_client.h"
#include "net_test_env.h"
#include "net_test_handlers.h"
#include "net_test_page.h"
#include "net_test_server.h"

namespace {

using dzengine::Json;
using nettest::TaggedFactory;

// Brings the engine up while globals are initialised, before a test can open a page.
const bool kEngine = (nettest::UseEngine({}), true);

// Answers CORS preflights itself, allowing what they ask for, and echoes the body of every other
// request as JSON; notes each request (method, body, what a preflight asked for).
class PreflightFactory : public CefSchemeHandlerFactory {
 public:
  struct Seen {
    std::string method;
    std::string body;
    std::string asked_method;
    std::string asked_headers;
  };
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name,
                                       CefRefPtr<CefRequest> request) override {
    Seen seen;
    seen.method = request->GetMethod().ToString();
    seen.body = dzengine::PostDataBytes(request->GetPostData());
    seen.asked_method = request->GetHeaderByName("Access-Control-Request-Method").ToString();
    seen.asked_headers = request->GetHeaderByName("Access-Control-Request-Headers").ToString();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(seen);
    }
    CefRefPtr<nettest::BufferHandler> handler;
    if (seen.method == "OPTIONS") {
      handler = new nettest::BufferHandler(204, "text/plain", "");
      handler->headers.emplace_back("Access-Control-Allow-Methods", seen.asked_method);
      handler->headers.emplace_back("Access-Control-Allow-Headers", seen.asked_headers);
    } else {
      handler = new nettest::BufferHandler(200, "application/json", seen.body);
    }
    handler->headers.emplace_back("Access-Control-Allow-Origin", "*");
    return handler.get();
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;

  IMPLEMENT_REFCOUNTING(PreflightFactory);
};

// Gives each test its own client and open page. Factories are registered for the whole process, so
// they are cleared after each test; one left behind would serve requests of the next.
class SchemeFactoryTest : public testing::Test {
 protected:
  void SetUp() override {
    client_ = new nettest::TestClient();
    page_ = std::make_unique<nettest::TestPage>(client_.get());
    // A fatal failure in SetUp makes the framework skip the test body, so tests can take an open
    // page for granted.
    ASSERT_TRUE(page_->Open());
  }
  void TearDown() override {
    page_->Close();
    CefClearSchemeHandlerFactories();
    // Checked after the close, so that calls made while closing are covered too.
    EXPECT_EQ(client_->wrong_thread, 0);
  }
  // A missing element gives undefined instead of an error, and anything but a string becomes an
  // empty string. That makes it fit for polling while a page is still loading.
  std::string Text(const char* id) {
    const Json text =
        page_->Evaluate(std::string("(document.getElementById('") + id + "') || {}).innerText");
    return text.is_string() ? text.get<std::string>() : std::string();
  }

  CefRefPtr<nettest::TestClient> client_;
  std::unique_ptr<nettest::TestPage> page_;
};

TEST_F(SchemeFactoryTest, ACustomSchemeServesDocumentsSubresourcesAndScriptRequests) {
  CefRefPtr<TaggedFactory> factory = new TaggedFactory("myapp");
  // The registration has to precede the navigation, because the factory is looked up when the
  // request is made.
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("myapp", "host", factory.get()));
  // A navigation to the custom scheme: OnBeforeBrowse sees the custom URL, the factory serves it.
  page_->Navigate("myapp://host/start?x=1");
  // The text "myapp" is the name given to the factory, so seeing it proves that the factory's own
  // page has loaded.
  ASSERT_TRUE(nettest::WaitUntil([&] { return Text("tag") == "myapp"; }, nettest::kLongWaitMs));
  EXPECT_EQ(Text("url"), "myapp://host/start?x=1");
  EXPECT_TRUE(client_->SawBrowse("myapp://host/start?x=1"));
  // Guards the index below: with no recorded request, reading the first entry would be invalid.
  ASSERT_FALSE(factory->created().empty());
  const auto first = factory->created()[0];
  EXPECT_EQ(first.url, "myapp://host/start?x=1");
  EXPECT_EQ(first.scheme, "myapp");
  EXPECT_TRUE(first.has_browser);
  EXPECT_TRUE(first.has_frame);
  EXPECT_TRUE(first.on_io);

  // Subresources, relative and absolute.
  EXPECT_EQ(page_->Evaluate("Promise.all(['pic.png', 'myapp://host/abs.png'].map(src => "
                            "new Promise(done => { const i = new Image(); "
                            "i.onload = () => done(i.naturalWidth); i.onerror = () => done(-1); "
                            "i.src = src; })))"),
            Json::array({2, 2}));
  // Script requests with a body, by fetch and by XMLHttpRequest.
  const Json fetched = page_->Evaluate(
      "fetch('myapp://host/api', {method: 'POST', body: 'hello'})"
      ".then(r => r.text())");
  ASSERT_TRUE(fetched.is_string());
  // The served page repeats the request body in this paragraph, so the text proves that the body
  // travelled to the handler and back.
  EXPECT_NE(fetched.get<std::string>().find("<p id='body'>hello</p>"), std::string::npos)
      << fetched;
  // The promise gives true only if the answer contains the sent text; a failed request gives the
  // string 'error', which the comparison then shows.
  EXPECT_EQ(page_->Evaluate("new Promise(done => { const x = new XMLHttpRequest(); "
                            "x.open('POST', 'myapp://host/xhr'); "
                            "x.onload = () => done(x.responseText.includes('xhr-body')); "
                            "x.onerror = () => done('error'); x.send('xhr-body'); })"),
            true);
  bool saw_post = false;
  // The list also holds the document, the pictures and the XMLHttpRequest, so the POST is found by
  // its address and not by position.
  for (const auto& created : factory->created()) {
    if (created.url == "myapp://host/api") {
      saw_post = true;
      EXPECT_EQ(created.method, "POST");
      EXPECT_EQ(created.body, "hello");
    }
  }
  EXPECT_TRUE(saw_post);
  // A link within the custom-scheme page.
  page_->Evaluate("location.href = 'myapp://host/second'; 1");
  ASSERT_TRUE(nettest::WaitUntil([&] { return Text("url") == "myapp://host/second"; },
                                 nettest::kLongWaitMs));
}

TEST_F(SchemeFactoryTest, ACrossSiteFrameAndItsWorkerAreServedLikeThePage) {
  // The frame runs in a process and a session of its own; its worker's requests pause there.
  client_->get_resource_handler =
      [](CefRefPtr<CefRequest> request) -> CefRefPtr<CefResourceHandler> {
    const std::string url = request->GetURL().ToString();
    if (url == "http://top.test/")
      return new nettest::BufferHandler(
          200, "text/html",
          "<html><body><script>window.got = [];"
          "addEventListener('message', e => got.push(e.data));</script>"
          "<iframe src='http://other-site.test/frame'></iframe></body></html>");
    if (url == "http://other-site.test/frame")
      return new nettest::BufferHandler(
          200, "text/html",
          "<html><body><script>"
          "fetch('myapp://host/api', {method: 'POST', body: 'from-frame'})"
          "  .then(r => r.text()).then(t => parent.postMessage('scheme ' + t, '*'));"
          "const w = new Worker('/worker.js');"
          "w.onmessage = e => parent.postMessage('worker ' + e.data, '*');"
          "</script></body></html>");
    if (url == "http://other-site.test/worker.js")
      return new nettest::BufferHandler(
          200, "text/javascript", "fetch('/data').then(r => r.text()).then(t => postMessage(t));");
    if (url == "http://other-site.test/data")
      return new nettest::BufferHandler(200, "text/plain", "served data");
    return nullptr;
  };
  CefRefPtr<TaggedFactory> factory = new TaggedFactory("myapp");
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("myapp", "host", factory.get()));
  page_->Navigate("http://top.test/");
  ASSERT_TRUE(
      nettest::WaitUntil([&] { return page_->Evaluate("(window.got || []).length") == Json(2); },
                         nettest::kLongWaitMs))
      << page_->Evaluate("window.got");
  const Json got = page_->Evaluate("window.got.slice().sort()");
  ASSERT_TRUE(got.is_array() && got.size() == 2u) << got;
  EXPECT_NE(got[0].get<std::string>().find("<p id='body'>from-frame</p>"), std::string::npos)
      << got;
  EXPECT_EQ(got[1], "worker served data");
  ASSERT_FALSE(factory->created().empty());
  EXPECT_TRUE(factory->created()[0].has_frame);
}

TEST_F(SchemeFactoryTest, AFactoryForAWebSchemeAndDomainServesOnlyThatDomain) {
  nettest::TestServer server;
  ASSERT_TRUE(server.Start());
  // Answers each path on the real server with the tag "network", which tells its pages from those
  // of the factory.
  server.Fallback([](const nettest::HttpRequest&) {
    return nettest::TextResponse("text/html", "<html><body><p id='tag'>network</p></body></html>");
  });
  CefRefPtr<TaggedFactory> factory = new TaggedFactory("served");
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("http", "app.test", factory.get()));
  // No server is started for this host, so the load can succeed only through the factory.
  ASSERT_TRUE(page_->Load("http://app.test/index.html"));
  EXPECT_EQ(Text("tag"), "served");
  ASSERT_TRUE(page_->Load(server.Url("/other")));
  EXPECT_EQ(Text("tag"), "network");
  // Exactly one request reached the factory: it was not asked about the test server's page,
  // although that uses http as well.
  ASSERT_EQ(factory->created().size(), 1u) << factory->created()[1].url;
}

TEST_F(SchemeFactoryTest, ALaterFactoryReplacesTheEarlierOneAndClearingRemovesAll) {
  CefRefPtr<TaggedFactory> first = new TaggedFactory("first");
  CefRefPtr<TaggedFactory> second = new TaggedFactory("second");
  CefRefPtr<TaggedFactory> other_domain = new TaggedFactory("other");
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("http", "pair.test", first.get()));
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("http", "keep.test", other_domain.get()));
  ASSERT_TRUE(page_->Load("http://pair.test/a"));
  EXPECT_EQ(Text("tag"), "first");
  // The same scheme and domain again: the new factory takes the place of the old one instead of
  // standing behind it. The first factory's count stays at 1 after the next load.
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("http", "pair.test", second.get()));
  ASSERT_TRUE(page_->Load("http://pair.test/b"));
  EXPECT_EQ(Text("tag"), "second");
  EXPECT_EQ(first->created().size(), 1u);
  // Replacing one domain's factory must leave the registration of another domain alone.
  ASSERT_TRUE(page_->Load("http://keep.test/c"));
  EXPECT_EQ(Text("tag"), "other");

  ASSERT_TRUE(CefClearSchemeHandlerFactories());
  // Nothing serves the domain now: the load goes to the network and fails there.
  page_->Navigate("http://pair.test/d");
  nettest::LoadComplete failed;
  // The navigation is expected to fail, so the test waits for the client's completion record
  // instead of a successful load. Names under .test are reserved and do not exist in public DNS.
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->FindCompletion("pair.test/d", &failed); },
                                 nettest::kLongWaitMs));
  EXPECT_EQ(failed.request_status, UR_FAILED);
  // Still 1 from the earlier load: a cleared factory is not asked again.
  EXPECT_EQ(second->created().size(), 1u);
}

// The first half sends an unknown scheme through the browse callback, then the protocol callback,
// and ends in an error. The second half stops a navigation at the browse callback, before its
// factory is asked.
TEST_F(SchemeFactoryTest, SchemesNothingServesGoToOnProtocolExecution) {
  ASSERT_TRUE(page_->Load("about:blank"));
  client_->on_protocol_execution = [](CefRefPtr<CefRequest>) { return false; };
  page_->Navigate("nohandler://somewhere/x");
  ASSERT_TRUE(
      nettest::WaitUntil([&] { return !client_->protocol_calls().empty(); }, nettest::kLongWaitMs));
  EXPECT_EQ(client_->protocol_calls()[0], "nohandler://somewhere/x");
  EXPECT_TRUE(client_->SawBrowse("nohandler://somewhere/x"));
  nettest::LoadComplete failed;
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->FindCompletion("nohandler://", &failed); }));
  // The navigation still ends with a completion, and its error names the unknown scheme.
  EXPECT_EQ(failed.error, ERR_UNKNOWN_URL_SCHEME);

  // OnBeforeBrowse can cancel such a navigation before anything else sees it.
  client_->on_before_browse = [](CefRefPtr<CefRequest> request) {
    // True cancels the navigation. Only addresses containing "blocked" match, so the later
    // about:blank load goes through.
    return request->GetURL().ToString().find("blocked") != std::string::npos;
  };
  CefRefPtr<TaggedFactory> factory = new TaggedFactory("never");
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("myapp", "", factory.get()));
  page_->Navigate("myapp://blocked/x");
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->SawBrowse("myapp://blocked/x"); }));
  // A full load after the cancelled one gives a stray request time to show up before the two
  // counts are checked. The fragment makes the address differ from the first load's.
  ASSERT_TRUE(page_->Load("about:blank#after"));
  EXPECT_TRUE(factory->created().empty());
  // The one call is from the first half; the cancelled navigation added none.
  EXPECT_EQ(client_->protocol_calls().size(), 1u);
}

TEST_F(SchemeFactoryTest, SecurePagesReachCustomSchemesWhoseDocumentsAreSecureToo) {
  CefRefPtr<TaggedFactory> secure = new TaggedFactory("secure");
  CefRefPtr<TaggedFactory> factory = new TaggedFactory("myapp");
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("https", "secure.test", secure.get()));
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("myapp", "host", factory.get()));
  ASSERT_TRUE(page_->Load("https://secure.test/index.html"));
  ASSERT_EQ(Text("tag"), "secure");
  // Script of a secure page may send to the custom scheme: it is not mixed content.
  const Json fetched = page_->Evaluate(
      "fetch('myapp://host/api', {method: 'POST', body: 'from-secure'})"
      ".then(r => r.text(), e => 'failed: ' + e)");
  ASSERT_TRUE(fetched.is_string());
  EXPECT_NE(fetched.get<std::string>().find("<p id='body'>from-secure</p>"), std::string::npos)
      << fetched;
  EXPECT_EQ(page_->Evaluate("new Promise(done => { const x = new XMLHttpRequest(); "
                            "x.open('POST', 'myapp://host/xhr'); "
                            "x.onload = () => done(x.responseText.includes('xhr-secure')); "
                            "x.onerror = () => done('error'); x.send('xhr-secure'); })"),
            true);
  // A custom-scheme document is itself a secure page.
  page_->Navigate("myapp://host/doc");
  ASSERT_TRUE(
      nettest::WaitUntil([&] { return Text("url") == "myapp://host/doc"; }, nettest::kLongWaitMs));
  EXPECT_EQ(page_->Evaluate("isSecureContext"), true);
}

TEST_F(SchemeFactoryTest, SchemeNamesWithPlusAndDotAreServed) {
  CefRefPtr<TaggedFactory> dotted = new TaggedFactory("dotted");
  CefRefPtr<TaggedFactory> plus = new TaggedFactory("plus");
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("com.example.app", "host", dotted.get()));
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("my+app", "", plus.get()));
  page_->Navigate("com.example.app://host/start?x=1");
  ASSERT_TRUE(nettest::WaitUntil([&] { return Text("tag") == "dotted"; }, nettest::kLongWaitMs));
  EXPECT_EQ(Text("url"), "com.example.app://host/start?x=1");
  EXPECT_TRUE(client_->SawBrowse("com.example.app://host/start?x=1"));
  const Json fetched = page_->Evaluate(
      "fetch('my+app://any/api', {method: 'POST', body: 'plus-body'})"
      ".then(r => r.text(), e => 'failed: ' + e)");
  ASSERT_TRUE(fetched.is_string());
  EXPECT_NE(fetched.get<std::string>().find("<p id='url'>my+app://any/api</p>"), std::string::npos)
      << fetched;
  EXPECT_NE(fetched.get<std::string>().find("<p id='body'>plus-body</p>"), std::string::npos);
}

TEST_F(SchemeFactoryTest, APreflightReachesTheFactoryAndItsAnswerLetsTheRealRequestFollow) {
  CefRefPtr<TaggedFactory> secure = new TaggedFactory("secure");
  CefRefPtr<PreflightFactory> factory = new PreflightFactory();
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("https", "secure.test", secure.get()));
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("myapp", "api", factory.get()));
  ASSERT_TRUE(page_->Load("https://secure.test/index.html"));
  // A JSON body and a header of its own make Chromium ask first.
  const Json answer = page_->Evaluate(
      "fetch('myapp://api/json', {method: 'POST', headers: {'Content-Type': "
      "'application/json', 'X-Extra': '1'}, body: '{\"a\":1}'})"
      ".then(r => r.text(), e => 'failed: ' + e)");
  EXPECT_EQ(answer, "{\"a\":1}");
  const std::vector<PreflightFactory::Seen> seen = factory->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "OPTIONS");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].asked_method, "POST");
  EXPECT_EQ(seen[0].asked_headers, "content-type,x-extra");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "{\"a\":1}");
}

}  // namespace

// What a page brings along: cross-site frames, each a target of its own in a process of its
// own, that the browser knows as its frames (address, name, parent, loads, script, navigation),
// and workers of every kind, which all run and say the browser's user agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "browser_test_support.h"
#include "include/cef_resource_request_handler.h"
#include "include/cef_values.h"
#include "src/browser/browser_impl.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

using dzengine::Json;

class BrowserChildTargetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngine();
    ASSERT_TRUE(server_.Start());
    client_ = new TestClient();
  }
  void TearDown() override {
    if (browser_ && client_->Count("OnBeforeClose", browser_->GetIdentifier()) == 0)
      CloseAndWait(client_, browser_);
    server_.Stop();
  }

  void Open(const std::string& path) {
    browser_ = CreateBrowser(client_, host_.hwnd(), {0, 0, 400, 300}, server_.Url(path));
    ASSERT_TRUE(browser_);
  }
  // The frame whose load of |url| has ended.
  Event LoadEndOf(const std::string& url) {
    Event found;
    EXPECT_TRUE(client_->WaitFor(
        [&](const Event& e) { return e.name == "OnLoadEnd" && !e.main_frame && e.text == url; },
        &found))
        << "no load end of " << url;
    return found;
  }
  // Chromium's targets of |type| (their URLs).
  std::vector<std::string> TargetUrls(const std::string& type) {
    dzengine::PageContext* page = static_cast<dzengine::BrowserImpl*>(browser_.get());
    dzengine::DevToolsResponse response =
        page->connection()->SendCommandSync("Target.getTargets", Json::object(), "", 5000);
    std::vector<std::string> urls;
    for (const auto& info : response.result.value("targetInfos", Json::array())) {
      if (info.value("type", "") == type)
        urls.push_back(info.value("url", ""));
    }
    return urls;
  }

  TestHttpServer server_;
  CefRefPtr<TestClient> client_;
  HostWindow host_;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(BrowserChildTargetsTest, WorkersOfEveryKindRunInThePageAndInItsFrames) {
  HttpResponse script;
  script.content_type = "text/javascript";
  script.body = "onmessage = e => postMessage(e.data + ':echo');";
  server_.Serve("/echo.js", script);
  // A worker that starts a worker of its own.
  script.body =
      "const inner = new Worker('echo.js');"
      "inner.onmessage = e => postMessage('nested ' + e.data);"
      "onmessage = e => { postMessage(e.data + ':outer'); inner.postMessage(e.data); };";
  server_.Serve("/outer.js", script);
  script.body =
      "onconnect = e => { const port = e.ports[0];"
      "  port.onmessage = m => port.postMessage(m.data + ':shared'); };";
  server_.Serve("/shared.js", script);
  // Now and then Chromium fails (or never starts) a worker that a same-site frame starts, also
  // without any DevTools client: the frame tries again, a few times. A worker held for good
  // would be held at every try.
  server_.ServePage("/framed.html",
                    "<html><body><script>"
                    "const who = location.search.slice(5);"
                    "const posted = new Set();"
                    "let tries = 0;"
                    "const start = () => {"
                    "  if (posted.size || ++tries > 5) return;"
                    "  const w = new Worker('/outer.js');"
                    "  w.onmessage = e => { if (posted.has(e.data)) return; posted.add(e.data);"
                    "                       parent.postMessage(who + ' ' + e.data, '*'); };"
                    "  w.onerror = () => setTimeout(start, 100);"
                    "  setTimeout(start, 2000);"
                    "  w.postMessage('f');"
                    "};"
                    "start();"
                    "</script></body></html>");
  server_.ServePage("/workers.html",
                    "<html><body><script>"
                    "window.answers = [];"
                    "const note = text => answers.push(text);"
                    "addEventListener('message', e => note(e.data));"
                    "const source = new Blob([\"onmessage = e => postMessage(e.data + ':blob')\"],"
                    "                        {type: 'text/javascript'});"
                    "const blob = new Worker(URL.createObjectURL(source));"
                    "blob.onmessage = e => note('top ' + e.data);"
                    "blob.postMessage('b');"
                    "const outer = new Worker('/outer.js');"
                    "outer.onmessage = e => note('top ' + e.data);"
                    "outer.postMessage('o');"
                    "const shared = new SharedWorker('/shared.js');"
                    "shared.port.onmessage = e => note('top ' + e.data);"
                    "shared.port.postMessage('s');"
                    "</script>"
                    "<iframe src='/framed.html?who=same'></iframe>"
                    "<iframe src='" +
                        server_.Url("/framed.html?who=cross", "localhost") +
                        "'></iframe></body></html>");
  Open("/workers.html");
  const std::string expected =
      Json(std::vector<std::string>{"cross f:outer", "cross nested f:echo", "same f:outer",
                                    "same nested f:echo", "top b:blob", "top nested o:echo",
                                    "top o:outer", "top s:shared"})
          .dump();
  const std::string answers = "(window.answers || []).slice().sort()";
  EXPECT_TRUE(WaitForValue(browser_, answers, expected)) << Evaluate(browser_, answers);
}

TEST_F(BrowserChildTargetsTest, ACrossSiteFrameIsATargetOfItsOwnAndAFrameOfTheBrowser) {
  const std::string kid_url = server_.Url("/kid.html", "localhost");
  const std::string grandkid_url = server_.Url("/grandkid.html", "localhost");
  server_.ServePage("/top.html",
                    "<html><body><script>window.got = [];"
                    "addEventListener('message', e => got.push(e.data));</script>"
                    "<iframe name='kid' src='" +
                        kid_url + "'></iframe></body></html>");
  // Its own frame, of its own site: it lives in the cross-site frame's process.
  server_.ServePage("/kid.html",
                    "<html><body>kid<iframe name='grandkid' src='/grandkid.html'></iframe>"
                    "</body></html>");
  server_.ServePage("/grandkid.html", "<html><body>grandkid</body></html>");
  server_.ServePage("/kid2.html", "<html><body>kid again</body></html>");
  Open("/top.html");
  const Event kid_end = LoadEndOf(kid_url);
  const Event grandkid_end = LoadEndOf(grandkid_url);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, server_.Url("/top.html")));
  EXPECT_EQ(kid_end.code, 200);
  EXPECT_EQ(grandkid_end.code, 200);

  const std::vector<std::string> frames = TargetUrls("iframe");
  EXPECT_NE(std::find(frames.begin(), frames.end(), kid_url), frames.end())
      << "the cross-site frame is no target of its own";

  CefRefPtr<CefFrame> main = browser_->GetMainFrame();
  CefRefPtr<CefFrame> kid = browser_->GetFrame(kid_end.frame_id);
  CefRefPtr<CefFrame> grandkid = browser_->GetFrame(grandkid_end.frame_id);
  ASSERT_TRUE(kid);
  ASSERT_TRUE(grandkid);
  EXPECT_FALSE(kid->IsMain());
  EXPECT_EQ(kid->GetURL().ToString(), kid_url);
  EXPECT_EQ(kid->GetName().ToString(), "kid");
  EXPECT_EQ(kid->GetParent()->GetIdentifier(), main->GetIdentifier());
  EXPECT_EQ(grandkid->GetName().ToString(), "grandkid");
  EXPECT_EQ(grandkid->GetURL().ToString(), grandkid_url);
  EXPECT_EQ(grandkid->GetParent()->GetIdentifier(), kid->GetIdentifier());
  EXPECT_EQ(browser_->GetFrameCount(), 3u);

  // Script runs in the frame it was given to.
  kid->ExecuteJavaScript("parent.postMessage('ran in ' + location.href, '*')", "", 0);
  const std::string got = Json(std::vector<std::string>{"ran in " + kid_url}).dump();
  EXPECT_TRUE(WaitForValue(browser_, "got", got)) << Evaluate(browser_, "got");

  // The frame navigates as it is told.
  client_->Clear();
  const std::string next = server_.Url("/kid2.html", "localhost");
  kid->LoadURL(next);
  EXPECT_EQ(LoadEndOf(next).frame_id, kid->GetIdentifier());
  EXPECT_EQ(kid->GetURL().ToString(), next);
  EXPECT_FALSE(grandkid->IsValid()) << "the frame's old document took its frame along";
}

// A client that does what the library does with the user agent: on the document request of a
// page it changes the User-Agent header and makes that the browser's user agent.
class UserAgentClient : public TestClient, public CefResourceRequestHandler {
 public:
  std::mutex mutex;
  std::string agent;  // empty: nothing changed

  // CefRequestHandler methods:
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser>,
                                                                 CefRefPtr<CefFrame>,
                                                                 CefRefPtr<CefRequest>,
                                                                 bool,
                                                                 bool,
                                                                 const CefString&,
                                                                 bool&) override {
    return this;
  }
  // CefResourceRequestHandler methods:
  ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame>,
                                   CefRefPtr<CefRequest> request,
                                   CefRefPtr<CefCallback>) override {
    std::string wanted;
    {
      std::lock_guard<std::mutex> lock(mutex);
      wanted = agent;
    }
    if (wanted.empty() || request->GetHeaderByName("User-Agent").ToString() == wanted)
      return RV_CONTINUE;
    request->SetHeaderByName("User-Agent", wanted, true);
    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    params->SetString("userAgent", wanted);
    browser->GetHost()->ExecuteDevToolsMethod(0, "Emulation.setUserAgentOverride", params);
    return RV_CONTINUE;
  }
};

// What /ua.html reports of itself (answers), its worker, its frame of another site and that
// frame's worker; /echo answers the User-Agent of its request.
void ServeUserAgentPages(TestHttpServer& server) {
  server.Route("/echo", [](const testhttp::HttpRequest& request) {
    HttpResponse response;
    response.content_type = "text/plain";
    response.body = request.Header("user-agent");
    return response;
  });
  HttpResponse script;
  script.content_type = "text/javascript";
  script.body =
      "fetch('/echo').then(r => r.text()).then(h => postMessage(navigator.userAgent + ' | ' + h));";
  server.Serve("/uaworker.js", script);
  server.ServePage("/uaframe.html",
                   "<html><body><script>"
                   "parent.postMessage(['frame', navigator.userAgent], '*');"
                   "const w = new Worker('/uaworker.js');"
                   "w.onmessage = e => parent.postMessage(['frame worker', e.data], '*');"
                   "</script></body></html>");
  server.ServePage(
      "/ua.html",
      "<html><body><script>"
      "window.answers = {};"
      "addEventListener('message', e => answers[e.data[0]] = e.data[1]);"
      "answers.top = navigator.userAgent;"
      "answers.hints = !!navigator.userAgentData && navigator.userAgentData.brands.length > 0;"
      "const w = new Worker('/uaworker.js');"
      "w.onmessage = e => answers['top worker'] = e.data;"
      "</script><iframe src='" +
          server.Url("/uaframe.html", "localhost") + "'></iframe></body></html>");
}

// What /ua.html reports when everything says |agent|.
std::string EveryoneSays(const std::string& agent) {
  return Json{{"top", agent},
              {"hints", true},
              {"top worker", agent + " | " + agent},
              {"frame", agent},
              {"frame worker", agent + " | " + agent}}
      .dump();
}

TEST_F(BrowserChildTargetsTest, AUserAgentOverrideReachesEveryFrameAndWorkerOfLaterDocuments) {
  ServeUserAgentPages(server_);
  Open("/ua.html");
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, server_.Url("/ua.html")));
  // Chromium's own, as every page gets it, before anything is overridden.
  EXPECT_TRUE(WaitForValue(browser_, "Object.keys(answers).length", "5"));
  const std::string before = Evaluate(browser_, "answers.frame");
  EXPECT_NE(before.find("Chrome/"), std::string::npos) << before;
  EXPECT_EQ(before.find("Headless"), std::string::npos) << before;

  // The browser's user agent changes twice: each later document, frame and worker says the
  // newer one, as their requests do, and the client hints stay.
  for (const std::string agent : {"Mozilla/5.0 Engine-Test First/1",
                                  "Mozilla/5.0 Engine-Test "
                                  "First/1 Second/2"}) {
    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    params->SetString("userAgent", agent);
    EXPECT_GT(
        browser_->GetHost()->ExecuteDevToolsMethod(0, "Emulation.setUserAgentOverride", params), 0);
    client_->Clear();
    browser_->GetMainFrame()->LoadURL(server_.Url("/ua.html"));
    ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, server_.Url("/ua.html")));
    EXPECT_TRUE(WaitForValue(browser_, "answers", EveryoneSays(agent)))
        << Evaluate(browser_, "answers");
    for (const char* path : {"/ua.html", "/uaframe.html", "/uaworker.js"}) {
      const auto requests = server_.RequestsFor(path);
      ASSERT_FALSE(requests.empty()) << path;
      EXPECT_EQ(requests.back().Header("user-agent"), agent) << path;
    }
  }
}

TEST_F(BrowserChildTargetsTest, AnOverrideSentForADocumentRequestIsWhatThatDocumentSays) {
  // Chromium holds the override for the page's renderer until the new document has committed;
  // the document's first script already says it all the same.
  ServeUserAgentPages(server_);
  CefRefPtr<UserAgentClient> client = new UserAgentClient();
  client_ = client;
  Open("/ua.html");
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, server_.Url("/ua.html")));
  for (const std::string agent :
       {"Mozilla/5.0 Engine-Test Early/1", "Mozilla/5.0 Engine-Test Early/1 Late/2"}) {
    {
      std::lock_guard<std::mutex> lock(client->mutex);
      client->agent = agent;
    }
    client_->Clear();
    browser_->GetMainFrame()->LoadURL(server_.Url("/ua.html"));
    ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, server_.Url("/ua.html")));
    EXPECT_TRUE(WaitForValue(browser_, "answers", EveryoneSays(agent)))
        << Evaluate(browser_, "answers");
    EXPECT_EQ(server_.RequestsFor("/ua.html").back().Header("user-agent"), agent);
  }
  // Once in effect, the override needs no help: a later document says it by itself.
  client_->Clear();
  browser_->GetMainFrame()->LoadURL(server_.Url("/ua.html?later"));
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser_, server_.Url("/ua.html?later")));
  EXPECT_TRUE(
      WaitForValue(browser_, "answers", EveryoneSays("Mozilla/5.0 Engine-Test Early/1 Late/2")))
      << Evaluate(browser_, "answers");
  EXPECT_EQ(Evaluate(browser_,
                     "Object.getOwnPropertyDescriptor(Navigator.prototype, "
                     "'userAgent').get.toString().includes('[native code]')"),
            "true");
}

}  // namespace
}  // namespace browser_test

// The page features against bad input, with real Chromium: pages that flood the message router,
// answers and calls for frames and browsers that are gone, malformed process messages both ways,
// and addresses that do not parse. Very large texts: large_input_test.cpp.
#include <gtest/gtest.h>

#include <thread>

#include "engine/core/chromium_test_support.h"
#include "feature_test_page.h"
#include "include/cef_load_handler.h"
#include "include/cef_request.h"
#include "include/cef_request_context.h"
#include "include/cef_request_handler.h"
#include "page_input_fixture.h"
#include "router_test_handler.h"
#include "src/render/message_router_browser_side.h"
#include "src/render/render_side_messages.h"
#include "test_client.h"
#include "test_http_server.h"

namespace features_test {
namespace {

using dzengine::MessageRouterBrowserSideImpl;
using testing_chromium::LogCapture;

// Feeds the page bridge, the message router and whole browsers with floods, malformed messages,
// late calls and bad addresses, and checks that they stay usable. PageInputTest tests send queries
// and process messages between one page and the host. BrowserInputTest tests create browsers in a
// window of their own and follow them through InputBrowserClient's callbacks. Results arrive from
// other threads and processes, so they are waited for before they are counted. ExpectPageWorks and
// ExpectBrowserWorks then check for normal service after the bad input.
TEST_F(PageInputTest, QueryFloodIsBoundedAndTheBrowserStaysResponsive) {
  // Taken from the router, so the counts below follow a change of the limit.
  constexpr size_t kMax = MessageRouterBrowserSideImpl::kMaxPendingQueriesPerBrowser;
  LogCapture log;
  Open();
  // Twice as many queries as a browser may have pending, half of them persistent, none
  // answered or cancelled by the page.
  page_->Eval(
      "window.flood = {ok: 0, failed: 0, codes: {}, text: ''};"
      "for (let i = 0; i < " +
      std::to_string(2 * kMax) +
      "; ++i) cefQuery({request: 'flood ' + i, persistent: i % 2 === 1,"
      " onSuccess: () => flood.ok++,"
      " onFailure: (code, text) => { flood.failed++;"
      " flood.codes[code] = (flood.codes[code] || 0) + 1; flood.text = text; }}); true");
  // The UI thread keeps running tasks while it works through them.
  EXPECT_TRUE(RunOnUiThread([] {}, 30000));
  ASSERT_TRUE(page_->WaitForTrue("flood.failed === " + std::to_string(kMax), 60000));
  // Asked minus refused: the router still holds the other half, and none was dropped without an
  // answer.
  EXPECT_EQ(router_->GetPendingCount(nullptr, &handler_), static_cast<int>(kMax));
  // A single key with the full count means that every refusal carried the same code.
  EXPECT_EQ(page_->Eval("flood.codes"),
            Json({{std::to_string(dzengine::kTooManyQueriesCode), kMax}}));
  EXPECT_EQ(page_->Eval("flood.text"), dzengine::kTooManyQueriesText);
  EXPECT_TRUE(log.Contains("queries pending, the most it may"));

  // Answered from another thread: the one-shot queries end, the persistent ones stay open.
  std::vector<QueryRecord> queries = handler_.Queries();
  // The join only makes sure that Success has been called for each query. The answers reach the
  // page later, which is why the next line waits.
  std::thread([&] {
    for (const auto& query : queries) {
      // Matches the start of the text, so that a query of any other kind is left unanswered.
      if (query.request.rfind("flood ", 0) == 0)
        query.callback->Success("r");
    }
  }).join();
  ASSERT_TRUE(page_->WaitForTrue("flood.ok === " + std::to_string(kMax), 60000));
  // An answer ends a one-shot query but not a persistent one, so the odd half of those taken is
  // still pending.
  EXPECT_EQ(router_->GetPendingCount(nullptr, &handler_), static_cast<int>(kMax / 2));
  ExpectPageWorks();

  // The document goes: its open subscriptions end with it.
  ASSERT_TRUE(page_->Navigate(server_->Url("/b.html")));
  // Null for both arguments counts the pending queries of all browsers and handlers.
  ASSERT_TRUE(WaitUntil([&] { return router_->GetPendingCount(nullptr, nullptr) == 0; }, 30000));
  // Only the open subscriptions are cancelled. Queries that were refused or already answered must
  // not be reported again.
  EXPECT_EQ(handler_.Canceled().size(), kMax / 2);
}

// What the host sends to the page, however malformed, leaves the page script working.
TEST_F(PageInputTest, MalformedMessagesFromTheHostLeaveThePageWorking) {
  LogCapture log;
  Open();
  // Counts the page's initialize events from before the first message, so the total further down
  // covers each message sent here.
  page_->Eval("window.inits = 0; DzBridge.addEventListener('initialize', () => inits++); true");
  using Fill = std::function<void(CefRefPtr<CefListValue>)>;
  // Setting index i just past the end grows the list by one each time. No values give an empty
  // list, which one of the cases uses.
  auto list_of = [](std::vector<CefRefPtr<CefValue>> values) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    for (size_t i = 0; i < values.size(); ++i)
      list->SetValue(i, values[i]);
    return list;
  };
  auto value = [](auto set) {
    CefRefPtr<CefValue> v = CefValue::Create();
    set(v);
    return v;
  };
  auto str = [&](const char* s) { return value([s](CefRefPtr<CefValue> v) { v->SetString(s); }); };
  auto num = [&](int n) { return value([n](CefRefPtr<CefValue> v) { v->SetInt(n); }); };
  auto null = [&] { return value([](CefRefPtr<CefValue> v) { v->SetNull(); }); };
  // Each case is a message name and a function that fills its arguments. The cases go to the same
  // page one after another, so what an earlier one leaves behind is still there for the later
  // ones.
  const std::vector<std::pair<std::string, Fill>> cases = {
      {"initalize_info", [](CefRefPtr<CefListValue>) {}},
      {"initalize_info",
       [](CefRefPtr<CefListValue> a) {
         a->SetString(0, "not a dictionary");
         a->SetInt(1, 5);
       }},
      {"initalize_info",
       [&](CefRefPtr<CefListValue> a) {
         a->SetList(0, list_of({num(1), str("x")}));
         a->SetList(1, list_of({}));
       }},
      {"initalize_info",
       [&](CefRefPtr<CefListValue> a) {
         // A dictionary that is partly good: "external" has the wrong type, while "tools" mixes a
         // number, a null and an empty text with one usable name. Only "ok" may come through.
         CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
         dict->SetString("external", "not a list");
         dict->SetInt("other", 5);
         // In JavaScript, assigning to this key on an ordinary object changes its prototype
         // instead of adding an entry.
         dict->SetList("__proto__", list_of({str("p")}));
         dict->SetList("tools", list_of({num(7), null(), str(""), str("ok")}));
         a->SetDictionary(0, dict);
         a->SetDouble(1, 1.5);
       }},
      {"TopParentWndShowWindowNotify", [](CefRefPtr<CefListValue>) {}},
      {"TopParentWndShowWindowNotify", [](CefRefPtr<CefListValue> a) { a->SetString(0, "true"); }},
      {"cefQueryMsg", [](CefRefPtr<CefListValue>) {}},
      {"cefQueryMsg",
       [](CefRefPtr<CefListValue> a) {
         a->SetString(0, "a");
         a->SetString(1, "b");
         a->SetString(2, "c");
       }},
      {"cefQueryMsg",
       [](CefRefPtr<CefListValue> a) {
         a->SetInt(0, 0);
         a->SetInt(1, 0);
         a->SetBool(2, false);
         a->SetDictionary(3, CefDictionaryValue::Create());
       }},
      {std::string(10000, 'n'),
       [](CefRefPtr<CefListValue> a) {
         // Nested deeper than values go: the depth beyond is cut off.
         CefRefPtr<CefListValue> inner = CefListValue::Create();
         // Builds from the inside out: each turn wraps the list so far in a new one, so after 200
         // turns inner is the outermost of 200 levels around an empty list.
         for (int i = 0; i < 200; ++i) {
           CefRefPtr<CefListValue> outer = CefListValue::Create();
           outer->SetList(0, inner);
           inner = outer;
         }
         a->SetList(0, inner);
       }},
  };
  for (const auto& c : cases) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(c.first);
    c.second(message->GetArgumentList());
    SendToPage(message);
  }
  // A well-formed one after them all.
  CefRefPtr<CefProcessMessage> init = CefProcessMessage::Create("initalize_info");
  // "late" is a new name, so finding external.late on the page shows that this message was applied
  // after the bad ones.
  init->GetArgumentList()->SetDictionary(0, Methods("external", {"ping", "late"}));
  init->GetArgumentList()->SetString(1, "context");
  SendToPage(init);
  // Four malformed "initalize_info" messages and the good one: each fires the event, even when
  // nothing in it can be used.
  ASSERT_TRUE(page_->WaitForTrue("inits === 5"));
  // The "tools" list comes from the fourth malformed message and stays, because the good one names
  // only "external". shown is still false: neither a missing argument nor the text "true" counts
  // as the boolean.
  EXPECT_EQ(page_->Eval("[typeof external.late, DzBridge.context, DzBridge.methods.tools,"
                        " DzBridge.methods.external, DzBridge.shown]"),
            Json::parse(R"(["function", "context", ["ok"], ["ping", "late"], false])"));
  EXPECT_FALSE(log.Contains("the document threw"));
  ExpectPageWorks();
}

// Creation information of every wrong shape still gives the page a working bridge.
TEST_F(PageInputTest, MalformedCreationInformationLeavesThePageWorking) {
  auto make = [](std::function<void(CefRefPtr<CefDictionaryValue>)> fill) {
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    fill(dict);
    return dict;
  };
  const std::vector<CefRefPtr<CefDictionaryValue>> cases = {
      make([](CefRefPtr<CefDictionaryValue> d) { d->SetString("external", "not a list"); }),
      make([](CefRefPtr<CefDictionaryValue> d) {
        d->SetString("methods", "not a dictionary");
        d->SetInt("context", 5);
        d->SetList("appendUserAgent", CefListValue::Create());
      }),
      make([](CefRefPtr<CefDictionaryValue> d) {
        CefRefPtr<CefDictionaryValue> methods = CefDictionaryValue::Create();
        // Here the outer dictionary has the right shape and the entries inside it do not, so
        // checking the top level alone is not enough.
        methods->SetDictionary("external", CefDictionaryValue::Create());
        methods->SetInt("tools", 3);
        d->SetDictionary("methods", methods);
        d->SetDouble("context", 2.5);
        d->SetInt("appendUserAgent", 1);
      }),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("creation information " + std::to_string(i));
    Open(cases[i]);
    // The three cases end alike: external exists, the context is empty text and the method list is
    // empty. A wrong type thus reads as if the entry had not been given.
    EXPECT_EQ(page_->Eval("[typeof external, DzBridge.context, DzBridge.methods.external]"),
              Json::parse(R"(["object", "", []])"));
    // Keeps the promise in a variable and ends in true, so that Eval returns before the query is
    // answered. Eval("called") below then gives the promise's result.
    page_->Eval("window.called = DzBridge.call('external.ping'); true");
    // The handler outlives the pages and keeps their queries, so the count grows by one each round
    // and the newest record is the last.
    ASSERT_TRUE(WaitUntil([&] { return handler_.Queries("external.ping").size() == i + 1; }));
    handler_.Queries("external.ping").back().callback->Success("pong");
    EXPECT_EQ(page_->Eval("called"), "pong");
    // Closes this page before the next round opens one with other creation information.
    page_.reset();
  }
}

// What the page sends, however malformed, reaches the client as CEF hands such messages over
// (a missing or mistyped argument reads as 0 or as empty text), and the page goes on working.
TEST_F(PageInputTest, MalformedMessagesFromThePageReachTheClientSafely) {
  LogCapture log;
  Open();
  const char* sends[] = {
      "DzBridge.sendMessage('notifymessage')",
      "DzBridge.sendMessage('notifymessage', 42)",
      "DzBridge.sendMessage('notifymessage', null, 'x')",
      "DzBridge.notify(null)",
      "DzBridge.notify({})",
      "DzBridge.notify(Symbol('s'))",
      "DzBridge.sendMessage('sessionReleased')",
      "DzBridge.sendMessage('sessionReleased', 'abc', 7)",
      "DzBridge.sendMessage('sessionReleased', {a: 1}, [1])",
      // Router messages the router does not take.
      "DzBridge.sendMessage('cefQueryMsg', 'a', 'b')",
      "DzBridge.sendMessage('cefQueryCancelMsg')",
  };
  // The added true gives each call the same plain result, so anything else means that the call
  // threw.
  for (const char* send : sends)
    EXPECT_EQ(page_->Eval(std::string(send) + "; true"), true) << send;
  // A text that throws when made into a string: the page's call throws, nothing changes.
  EXPECT_EQ(page_->Eval("window.s = DzBridge.createSession(5); const bad = {toString() {"
                        " throw new Error('no text'); }};"
                        "[(() => { try { DzBridge.notify(bad); return 'sent'; }"
                        " catch (e) { return e.message; } })(),"
                        " (() => { try { s.release(bad); return 'released'; }"
                        " catch (e) { return e.message; } })(), s.released]"),
            Json({"no text", "no text", false}));
  EXPECT_EQ(page_->Eval("s.release('fine')"), true);

  // Six notes come from the list above. Three releases come from there too, and the fourth is the
  // good one. The two calls that threw add nothing.
  ASSERT_TRUE(WaitUntil([&] {
    return client_->Messages("notifymessage").size() == 6 &&
           client_->Messages("sessionReleased").size() == 4;
  }));
  std::vector<std::string> notes;
  for (const auto& m : client_->Messages("notifymessage"))
    notes.push_back(m.message->GetArgumentList()->GetString(0).ToString());
  // sendMessage passes values with their types, so 42 and null read as empty text. notify makes a
  // text in the page first, hence "null" and "[object Object]".
  EXPECT_EQ(notes, (std::vector<std::string>{"", "", "", "null", "[object Object]", "Symbol(s)"}));
  std::vector<std::pair<int, std::string>> released;
  for (const auto& m : client_->Messages("sessionReleased")) {
    CefRefPtr<CefListValue> a = m.message->GetArgumentList();
    released.emplace_back(a->GetInt(0), a->GetString(1).ToString());
  }
  // 'abc' is no number and 7 is no text, so that release reads as 0 and "". Only the real session
  // gives its id and reason, 5 and "fine".
  EXPECT_EQ(released,
            (std::vector<std::pair<int, std::string>>{{0, ""}, {0, ""}, {0, ""}, {5, "fine"}}));
  EXPECT_TRUE(log.Contains("message router: malformed \"cefQueryMsg\" ignored"));
  EXPECT_TRUE(log.Contains("message router: malformed \"cefQueryCancelMsg\" ignored"));
  ExpectPageWorks();
  // The released session is not released again when its document goes.
  ASSERT_TRUE(page_->Navigate(server_->Url("/b.html")));
  // Gives a second release 300 ms to arrive, since the check that follows is for something that
  // must not happen.
  EXPECT_EQ(page_->Eval("new Promise(r => setTimeout(() => r(1), 300))"), 1);
  EXPECT_EQ(client_->Messages("sessionReleased").size(), 4u);
}

// ---- Real browsers of the browser core ----

struct LoadEvent {
  std::string kind;  // "end" or "error"
  std::string url;
  int code = 0;  // HTTP status for "end", the error code for "error"
};

// Records what one browser reports so that the test's thread can poll it. The callbacks write
// under mutex_, and the readers return copies taken under the same lock.
class InputBrowserClient : public TestClient,
                           public CefLifeSpanHandler,
                           public CefRequestHandler,
                           public CefLoadHandler {
 public:
  TestRouterHandler handler;
  // Atomic because it is polled without the lock while the close callback sets it.
  std::atomic<bool> closed{false};
  // Whether the router hears of the browser's close (a client may forget it).
  bool forward_close = true;

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }

  // CefLifeSpanHandler methods:
  void OnAfterCreated(CefRefPtr<CefBrowser> created) override {
    // The router is ready before browser_ is set, so a test that has waited for browser() can use
    // the router at once.
    router = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    // The router is given the address of a member of this object, so the handler has to be removed
    // before the client goes. The fixture's Close does that.
    router->AddHandler(&handler, true);
    std::lock_guard<std::mutex> lock(mutex_);
    browser_ = created;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> gone) override {
    // Called before the lock is taken, so the router does not cancel queries while mutex_ is held.
    if (router && forward_close)
      router->OnBeforeClose(gone);
    std::lock_guard<std::mutex> lock(mutex_);
    browser_ = nullptr;
    closed = true;
  }

  // CefRequestHandler methods:
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> b,
                      CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest>,
                      bool,
                      bool) override {
    if (router)
      router->OnBeforeBrowse(b, frame);
    // The router has just been told that the old document is going, which cancels its queries.
    // Returning false lets the navigation go on.
    return false;
  }

  // CefLoadHandler methods:
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int status) override {
    // Loads of subframes are left out, so the counts below are about whole pages.
    if (frame && frame->IsMain())
      Record({"end", frame->GetURL().ToString(), status});
  }
  void OnLoadError(CefRefPtr<CefBrowser>,
                   CefRefPtr<CefFrame> frame,
                   ErrorCode code,
                   const CefString&,
                   const CefString& failed_url) override {
    // Records the address that failed, because the frame's own URL need not be that one.
    if (frame && frame->IsMain())
      Record({"error", failed_url.ToString(), static_cast<int>(code)});
  }

  // Null before the browser is created and again after it has closed.
  CefRefPtr<CefBrowser> browser() {
    std::lock_guard<std::mutex> lock(mutex_);
    return browser_;
  }
  std::vector<LoadEvent> Loads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return loads_;
  }
  size_t LoadsOf(const std::string& kind, const std::string& url) {
    size_t count = 0;
    // The comparison adds 1 or 0. Loads() has returned a copy, so the lock is not held while
    // counting.
    for (const auto& load : Loads())
      count += load.kind == kind && load.url == url;
    return count;
  }
  // The test pages send such a note from a query's then(), so a match shows that an answer reached
  // the page's script.
  size_t Notes(const std::string& note) {
    size_t count = 0;
    for (const auto& message : Messages("notifymessage"))
      count += message.message->GetArgumentList()->GetString(0).ToString() == note;
    return count;
  }

 private:
  // Takes the lock itself, and std::mutex is not recursive, so callers must not hold it.
  void Record(LoadEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    loads_.push_back(std::move(event));
  }

  std::mutex mutex_;
  CefRefPtr<CefBrowser> browser_;
  std::vector<LoadEvent> loads_;
};

// The server is shared by the whole suite, while the parent window and the client belong to a
// single test.
class BrowserInputTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestHttpServer();
    ASSERT_TRUE(server_->Start());
    // The top page and its frame each ask one query that stays open until a test answers it, which
    // keeps one pending in each frame.
    server_->SetHtml("/frames.html",
                     HtmlPage("<iframe id=\"f\" src=\"/sub.html\"></iframe><script>"
                              "external.slow('top').then(r => DzBridge.notify('top got ' + r));"
                              "</script>"));
    server_->SetHtml("/sub.html", HtmlPage("<script>external.slow('sub');</script>"));
    server_->SetHtml("/ok.html", HtmlPage("<p>ok</p><script>external.slow('ok')"
                                          ".then(r => DzBridge.notify('ok got ' + r));</script>"));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // A window belongs to the thread that creates it, and only that thread can destroy it, so both
    // are done on the UI thread.
    RunOnUiThread([this] {
      parent_ = CreateWindowExW(0, L"STATIC", L"bad input host", WS_POPUP | WS_CLIPCHILDREN, 0, 0,
                                800, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    });
    ASSERT_TRUE(parent_);
  }
  void TearDown() override {
    // The browser is a child of parent_, so it is closed before the window is destroyed.
    Close();
    RunOnUiThread([this] { DestroyWindow(parent_); });
  }

  void Create(const CefString& url) {
    client_ = new InputBrowserClient();
    CefWindowInfo info;
    info.SetAsChild(parent_, RECT{0, 0, 800, 600});
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client_.get(), url, CefBrowserSettings(),
                                              Methods("external", {"slow"}), nullptr));
    // Success above only means that creation has begun. The browser can be used once
    // OnAfterCreated has stored it.
    ASSERT_TRUE(WaitUntil([&] { return client_->browser() != nullptr; }, 30000));
  }
  void Close() {
    // A test that closed its browser itself and cleared client_ leaves nothing to do here.
    if (!client_)
      return;
    // browser() is null once the browser has closed, so calling this again just finds closed
    // already true.
    if (CefRefPtr<CefBrowser> browser = client_->browser())
      browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(WaitUntil([&] { return client_->closed.load(); }, 30000));
    // Ends the router's use of the handler, which is part of the client.
    if (client_->router)
      client_->router->RemoveHandler(&client_->handler);
  }

  // The |n|th query "external.slow" (1-based) with |arg|, waited for.
  QueryRecord WaitForSlow(const std::string& arg, size_t n = 1) {
    // Comes back empty when the wait runs out. A function that returns a value cannot use ASSERT,
    // so the failure is recorded by EXPECT and the caller goes on.
    QueryRecord found;
    EXPECT_TRUE(WaitUntil(
        [&] {
          size_t seen = 0;
          for (const auto& query : client_->handler.Queries("external.slow")) {
            // ++seen runs only when the argument matches, so n counts the queries with this
            // argument and not all of them. Parsing is told not to throw on bad text.
            if (Json::parse(query.request, nullptr, false)["args"][0] == arg && ++seen == n) {
              found = query;
              return true;
            }
          }
          return false;
        },
        30000))
        << "no query " << n << " " << arg;
    return found;
  }

  // The browser loads a good page, whose query is answered.
  void ExpectBrowserWorks() {
    const std::string url = server_->Url("/ok.html");
    // The page may have been loaded and answered before in this browser, so the waits below ask
    // for more than these counts and not for a first time.
    const size_t loaded = client_->LoadsOf("end", url);
    const size_t asked = client_->handler.Queries("external.slow").size();
    const size_t answered = client_->Notes("ok got fine");
    client_->browser()->GetMainFrame()->LoadURL(url);
    ASSERT_TRUE(WaitUntil([&] { return client_->LoadsOf("end", url) > loaded; }, 30000));
    ASSERT_TRUE(
        WaitUntil([&] { return client_->handler.Queries("external.slow").size() > asked; }, 30000));
    // The newest query is the one from the page just loaded.
    client_->handler.Queries("external.slow").back().callback->Success("fine");
    EXPECT_TRUE(WaitUntil([&] { return client_->Notes("ok got fine") > answered; }, 30000));
  }

  static TestHttpServer* server_;
  CefRefPtr<InputBrowserClient> client_;
  HWND parent_ = nullptr;
};

TestHttpServer* BrowserInputTest::server_ = nullptr;

TEST_F(BrowserInputTest, RemovedFrameAndNavigatedDocumentRefuseLateCalls) {
  LogCapture log;
  Create(server_->Url("/frames.html"));
  // Both queries must have arrived first, or removing the frame could come before its script has
  // asked anything.
  QueryRecord top = WaitForSlow("top");
  QueryRecord sub = WaitForSlow("sub");
  CefRefPtr<CefBrowser> browser = client_->browser();
  // The reference is kept past the removal, so the test can still call the frame object when its
  // frame is gone.
  CefRefPtr<CefFrame> frame = browser->GetFrame(sub.frame_id);
  ASSERT_TRUE(frame);
  ASSERT_FALSE(frame->IsMain());

  browser->GetMainFrame()->ExecuteJavaScript("document.getElementById('f').remove()", "", 0);
  // The script runs in the page without a reply, so the removal shows only later, here and in the
  // cancelled query.
  ASSERT_TRUE(WaitUntil([&] { return !frame->IsValid(); }, 30000));
  ASSERT_TRUE(WaitUntil([&] { return client_->handler.WasCanceled(sub.id); }, 30000));
  frame->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("to.gone"));
  frame->LoadURL(server_->Url("/ok.html"));
  frame->ExecuteJavaScript("window.x = 1", "", 0);
  // An answer and then a failure for the same cancelled query: each is dropped with a log line of
  // its own.
  sub.callback->Success("too late");
  sub.callback->Failure(-5, "too late");
  EXPECT_TRUE(WaitUntil(
      [&] {
        return log.Contains("process message 'to.gone' for a frame that is gone") &&
               log.Contains("LoadURL on a frame that is gone") &&
               log.Contains("ExecuteJavaScript on a frame that is gone") &&
               log.Contains("answer to query " + std::to_string(sub.id) + " dropped") &&
               log.Contains("failure of query " + std::to_string(sub.id) + " dropped");
      },
      10000))
      << log.All();
  EXPECT_FALSE(browser->GetFrame(sub.frame_id));

  // The main frame's document goes: its query is cancelled, a late answer reaches nobody, and
  // the browser goes on.
  ExpectBrowserWorks();
  // The navigation inside ExpectBrowserWorks replaced the document that asked, which cancelled its
  // query.
  EXPECT_TRUE(client_->handler.WasCanceled(top.id));
  top.callback->Success("too late");
  // Waits until the late answer has been handled. Without this, the missing note checked next
  // could just be one that had not arrived yet.
  EXPECT_TRUE(WaitUntil(
      [&] { return log.Contains("answer to query " + std::to_string(top.id) + " dropped"); },
      10000));
  EXPECT_EQ(client_->Notes("top got too late"), 0u);
}

TEST_F(BrowserInputTest, ClosedBrowserRefusesLateCallsAndAnswers) {
  LogCapture log;
  Create(server_->Url("/ok.html"));
  // OnBeforeClose reads this, so it is set before the browser is told to close.
  client_->forward_close = false;  // the router is told only later
  QueryRecord top = WaitForSlow("ok");
  // Both references are taken before the close, because afterwards the browser no longer gives out
  // its main frame.
  CefRefPtr<CefBrowser> browser = client_->browser();
  CefRefPtr<CefFrame> main = browser->GetMainFrame();
  browser->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(WaitUntil([&] { return client_->closed.load(); }, 30000));

  EXPECT_FALSE(main->IsValid());
  EXPECT_FALSE(browser->GetMainFrame());
  main->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("to.closed"));
  main->LoadURL(server_->Url("/ok.html"));
  main->ExecuteJavaScript("window.x = 1", "", 0);
  // Still pending in the router, which has not heard of the close: the answer finds no frame.
  EXPECT_EQ(client_->router->GetPendingCount(browser, nullptr), 1);
  top.callback->Success("after the close");
  EXPECT_TRUE(WaitUntil(
      [&] {
        return log.Contains("process message 'to.closed' for a frame that is gone") &&
               log.Contains("LoadURL on a frame that is gone") &&
               log.Contains("ExecuteJavaScript on a frame that is gone") &&
               log.Contains("dropped: the frame is gone");
      },
      10000))
      << log.All();
  // Tells the router at last, on the UI thread. It then gives up the query, so the failure below
  // meets one that is no longer pending.
  RunOnUiThread([&] { client_->router->OnBeforeClose(browser); });
  EXPECT_EQ(client_->router->GetPendingCount(nullptr, nullptr), 0);
  top.callback->Failure(-1, "after the close");
  EXPECT_TRUE(WaitUntil([&] { return log.Contains("failure of query"); }, 10000));
}

// Addresses that do not parse, or that are hostile to parsers, as start address and later:
// logged, reported where Chromium reports a failed load, and the browser stays usable.
TEST_F(BrowserInputTest, InvalidAddressesLeaveTheBrowserUsable) {
  const std::string base = server_->Url("/");
  // What Chromium does with each: refuses it (logged), drops it without a word, loads it
  // (escaped; the test server has no such page), or fails the load (OnLoadError).
  enum class Outcome { kRefused, kDropped, kNotFound, kLoadError };
  struct Case {
    std::wstring url;
    Outcome outcome;
    std::string loaded;  // kNotFound: the start of the address Chromium loads
  };
  // The server's address without its last slash, because the expected addresses begin with one.
  const std::string origin = base.substr(0, base.size() - 1);
  // The length 13 keeps the null character and the text after it, where a plain literal would end
  // at "nul". In the address with control characters, tab and line feed are removed by URL parsing
  // and the other three are escaped, which gives "ctl%01%7F%1B.html".
  const std::vector<Case> cases = {
      {L"http://", Outcome::kRefused, ""},
      {L"::::", Outcome::kRefused, ""},
      // Longer than Chromium takes an address to be (2 MB).
      {cef_string_util::Utf8ToWide(base + std::string(3 * 1024 * 1024, 'a')), Outcome::kDropped,
       ""},
      {cef_string_util::Utf8ToWide(base + "long.html?" + std::string(100 * 1024, 'a')),
       Outcome::kNotFound, origin + "/long.html?aaaa"},
      {cef_string_util::Utf8ToWide(base) + std::wstring(L"nul\0here.html", 13), Outcome::kNotFound,
       origin + "/nul%00here.html"},
      {cef_string_util::Utf8ToWide(base) + L"ctl\x01\x7f\t\n\x1b.html", Outcome::kNotFound,
       origin + "/ctl%01%7F%1B.html"},
      // Parses, but nothing listens there.
      {L"http://127.0.0.1:1/", Outcome::kLoadError, ""},
  };
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  };
  for (const auto& c : cases) {
    // Cut to 60 bytes, as one of the addresses is 3 MB long and would fill the failure message.
    SCOPED_TRACE(cef_string_util::WideToUtf8(c.url).substr(0, 60));
    // A new capture for each case starts the counts of log lines at zero.
    LogCapture log;
    Create(CefString(c.url));
    // As start address, then once more with LoadURL in the browser that has worked since.
    for (size_t round = 1; round <= 2; ++round) {
      // The first round is the start address given to Create. The waits below count from the start
      // of the case, so round 2 needs a second event and cannot pass on the first one.
      if (round == 2)
        client_->browser()->GetMainFrame()->LoadURL(CefString(c.url));
      switch (c.outcome) {
        case Outcome::kRefused:
          EXPECT_TRUE(
              WaitUntil([&] { return count(log.All(), "Page.navigate: ") >= round; }, 30000));
          break;
        // There is no event to wait for. That the browser still loads a page afterwards is the
        // whole check.
        case Outcome::kDropped:
          break;
        case Outcome::kNotFound:
          EXPECT_TRUE(WaitUntil(
              [&] {
                size_t seen = 0;
                // Compares only the start of the address, since the long one goes on for 100 KB.
                // The 404 shows that the request really reached the test server.
                for (const auto& load : client_->Loads())
                  seen +=
                      load.kind == "end" && load.url.rfind(c.loaded, 0) == 0 && load.code == 404;
                return seen >= round;
              },
              30000));
          break;
        case Outcome::kLoadError:
          EXPECT_TRUE(WaitUntil(
              [&] { return client_->LoadsOf("error", "http://127.0.0.1:1/") >= round; }, 30000));
          break;
      }
      // Also leaves the browser on a good page, so the second round starts from a browser in use
      // and not from a failed start.
      ExpectBrowserWorks();
    }
    // An address that was refused or dropped must leave no load event behind, whether an end or an
    // error, so the good page is the only address seen.
    if (c.outcome == Outcome::kRefused || c.outcome == Outcome::kDropped) {
      for (const auto& load : client_->Loads())
        EXPECT_EQ(load.url, server_->Url("/ok.html"));
    }
    // Each case gets a browser and a client of its own. With client_ cleared, TearDown does not
    // try to close the last one again.
    Close();
    client_ = nullptr;
  }
}

}  // namespace
}  // namespace features_test

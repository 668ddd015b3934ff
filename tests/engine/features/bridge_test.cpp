// The script bridge against real Chromium: the render-side script in every frame, process
// messages both ways, the page functions of the registered methods and the message router.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "feature_test_page.h"
#include "router_test_handler.h"
#include "test_client.h"
#include "src/chromium/wine_chromium_launcher.h"
#include "test_http_server.h"

namespace features_test {
namespace {

// Drives a live page and plays the host on the other side: a test opens a page with a dictionary
// of method names, runs script in it, waits for the query or process message this causes, answers
// it and reads the outcome back from the page. Queries reach the test through the router and its
// handler, other process messages through the client. Both arrive asynchronously, so the tests
// wait for them before looking at what was recorded. One HTTP server serves the whole suite, while
// client, router, handler and page are made anew for each test. Open has to run before page_ is
// used.
CefRefPtr<CefDictionaryValue> Methods(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& objects) {
  // Each key is an object name and its value the list of that object's methods: {{"external",
  // {"getUser"}}} becomes external -> ["getUser"]. An object without methods is still set, with an
  // empty list.
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  for (const auto& object : objects) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    for (size_t i = 0; i < object.second.size(); ++i)
      list->SetString(i, object.second[i]);
    dict->SetList(object.first, list);
  }
  return dict;
}

// Exceptions are turned off, so text that isn't JSON gives a discarded value, which fails the
// comparison with the expected object instead of throwing out of the test.
Json Request(const QueryRecord& query) {
  return Json::parse(query.request, nullptr, false);
}

// A file of the source tree.
std::string SourceFile(const std::string& relative) {
  const std::wstring path = dzengine::ToWindowsPath(
      cef_string_util::Utf8ToWide(std::string(DZ_SOURCE_DIR) + "/" + relative));
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // A file that can't be opened gives the same empty string as an empty one, so callers check for
  // empty.
  if (file == INVALID_HANDLE_VALUE)
    return std::string();
  std::string out;
  char buffer[65536];
  DWORD read = 0;
  // At the end of the file ReadFile succeeds with zero bytes, so the count has to be tested as
  // well as the result.
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
    out.append(buffer, read);
  CloseHandle(file);
  return out;
}

// The router holds the address of handler_, a plain member, so TearDown takes the handler out of
// the router before the fixture goes away.
class BridgeTest : public testing::Test {
 protected:
  // Runs once before the first test. The pages set here are shared; a test that needs one of its
  // own adds it to the same server later.
  static void SetUpTestSuite() {
    server_ = new TestHttpServer();
    ASSERT_TRUE(server_->Start());
    server_->SetHtml("/a.html", HtmlPage("<p>A</p><script>window.loadedA = true;</script>"));
    server_->SetHtml("/b.html", HtmlPage("<p>B</p>"));
    server_->SetHtml("/sub.html", HtmlPage("<p>sub</p>"));
    // The same document in two frames: the first on the page's own host, the second addressed
    // through localhost, which makes it another site than the server's default host.
    server_->SetHtml("/frames.html",
                     HtmlPage("<iframe id=\"same\" src=\"/sub.html\"></iframe>"
                              "<iframe id=\"cross\" src=\"" +
                              server_->Url("/sub.html", "localhost") + "\"></iframe>"));
    // Page script that looks at the bridge before anything else can.
    server_->SetHtml("/early.html", HtmlPage("<script>window.early = {"
                                             "external: typeof external.getUser,"
                                             "query: typeof cefQuery,"
                                             "bridge: typeof DzBridge};</script>"));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Connects client, router and handler before there is a browser, so that queries of the very
  // first document already find the handler.
  void SetUp() override {
    client_ = new TestClient();
    // The default configuration uses the function names cefQuery and cefQueryCancel.
    router_ = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    ASSERT_TRUE(router_);
    router_->AddHandler(&handler_, true);
    client_->router = router_;
  }

  // The page goes first, while the router still has its handler. Removing the handler then cancels
  // what is left for it, and after both no query may be pending, so each test also checks that
  // none is left behind.
  void TearDown() override {
    page_.reset();
    // TearDown also runs when SetUp failed, and then the router may be null.
    if (router_) {
      router_->RemoveHandler(&handler_);
      EXPECT_EQ(router_->GetPendingCount(nullptr, nullptr), 0);
    }
  }

  // Passes extra_info on as the browser's creation information. An empty path skips the
  // navigation, for a test that has to send something before the first document loads.
  void Open(CefRefPtr<CefDictionaryValue> extra_info, const std::string& path = "/a.html") {
    TestPage::Options options;
    options.client = client_.get();
    options.extra_info = extra_info;
    page_ = TestPage::Create(options);
    ASSERT_TRUE(page_);
    if (!path.empty()) {
      ASSERT_TRUE(page_->Navigate(server_->Url(path)));
    }
  }

  CefRefPtr<CefFrame> MainFrame() { return page_->fake_browser()->GetMainFrame(); }

  // Sends as the host would, to the main frame only. It doesn't wait for the message to arrive, so
  // callers wait for its effect in the page.
  void SendToPage(CefRefPtr<CefProcessMessage> message) {
    MainFrame()->SendProcessMessage(PID_RENDERER, message);
  }

  // Waits for the |n|th query (1-based) of |method|.
  QueryRecord WaitForQuery(const std::string& method, size_t n = 1) {
    // EXPECT is used because ASSERT can't stand in a function that returns a value. After a
    // timeout the caller gets a default record.
    EXPECT_TRUE(WaitUntil([&] { return handler_.Queries(method).size() >= n; }))
        << "no query " << n << " of " << method;
    // Records stay in the list after they are answered or canceled, so a later call of the same
    // method needs a higher n.
    auto queries = handler_.Queries(method);
    return queries.size() >= n ? queries[n - 1] : QueryRecord();
  }

  static TestHttpServer* server_;
  CefRefPtr<TestClient> client_;
  CefRefPtr<CefMessageRouterBrowserSide> router_;
  TestRouterHandler handler_;
  // Declared last and so destroyed before the handler, router and client, should TearDown not have
  // reset it.
  std::unique_ptr<TestPage> page_;
};

TestHttpServer* BridgeTest::server_ = nullptr;

// ---- Creation information and page functions ----

TEST_F(BridgeTest, MethodsDictionaryGivesPageFunctionsBeforePageScript) {
  // The early page reads the types in an inline script, so a bridge set up any later than the
  // document start would be recorded as "undefined".
  Open(Methods({{"external", {"getUser", "save"}}, {"tools", {"ping"}}}), "/early.html");
  EXPECT_EQ(page_->Eval("window.early"),
            Json({{"external", "function"}, {"query", "function"}, {"bridge", "object"}}));
  // Chromium has a window.external of its own; the registered names must be the only enumerable
  // keys the page finds on it.
  EXPECT_EQ(page_->Eval("Object.keys(external)"), Json({"getUser", "save"}));
  // Each page function carries a subscribe function, which makes a persistent query of the same
  // method.
  EXPECT_EQ(page_->Eval("typeof tools.ping + typeof tools.ping.subscribe"), "functionfunction");
  EXPECT_EQ(page_->Eval("DzBridge.methods"),
            Json({{"external", {"getUser", "save"}}, {"tools", {"ping"}}}));
  // Without a context in the creation information the page reads an empty string, not undefined.
  EXPECT_EQ(page_->Eval("DzBridge.context"), "");
  // The binding the script talks through is not visible to the page.
  EXPECT_EQ(page_->Eval("Object.getOwnPropertyNames(window).filter("
                        "n => n.startsWith('__dzBinding')).length"),
            0);
}

TEST_F(BridgeTest, CreationDictionaryGivesMethodsContextAndUserAgent) {
  // The other form of creation information: the method lists sit under a key beside the context
  // and the user agent text, where the test above passes them as the dictionary itself.
  CefRefPtr<CefDictionaryValue> info = CefDictionaryValue::Create();
  info->SetDictionary("methods", Methods({{"external", {"login"}}, {"methods", {"inner"}}}));
  info->SetString("context", "ctx \u00e9");
  info->SetString("appendUserAgent", "DzTest/1.0");
  Open(info);
  EXPECT_EQ(page_->Eval("typeof external.login"), "function");
  // An object may itself be called "methods".
  EXPECT_EQ(page_->Eval("typeof window.methods.inner"), "function");
  EXPECT_EQ(page_->Eval("DzBridge.context"), "ctx \u00e9");
  // The space belongs to the expectation: the text is added as a separate token at the end of the
  // user agent.
  EXPECT_EQ(page_->Eval("navigator.userAgent.endsWith(' DzTest/1.0')"), true);
}

TEST_F(BridgeTest, InitializeInfoSentBeforeTheFirstDocumentArrivesAndIsKept) {
  // The browser exists after this, but Open has not navigated it, so the message below goes out
  // ahead of the first navigation.
  Open(Methods({{"external", {"a"}}}), "");
  CefRefPtr<CefProcessMessage> init = CefProcessMessage::Create("initalize_info");
  // Argument 0 holds the method lists, argument 1 the context. The lists repeat "a", add "late" to
  // external and bring a new object, so the page must end up with more than it was created with.
  init->GetArgumentList()->SetDictionary(0,
                                         Methods({{"external", {"a", "late"}}, {"extra", {"x"}}}));
  init->GetArgumentList()->SetString(1, "the context");
  SendToPage(init);  // no document with the render side yet
  ASSERT_TRUE(page_->Navigate(server_->Url("/a.html")));
  // Waits instead of reading once, so the test doesn't depend on the functions being there the
  // moment Navigate returns.
  ASSERT_TRUE(page_->WaitForTrue("typeof external.late === 'function'"));
  EXPECT_EQ(page_->Eval("typeof extra.x"), "function");
  EXPECT_EQ(page_->Eval("DzBridge.context"), "the context");
  // Later documents start with the same lists and context.
  ASSERT_TRUE(page_->Navigate(server_->Url("/b.html")));
  // Read once, without a wait, because the second document has to have both from its start. The
  // expression joins "function" and the context into one string.
  EXPECT_EQ(page_->Eval("typeof external.late + DzBridge.context"), "functionthe context");
}

// ---- Process messages ----

TEST_F(BridgeTest, TypedValuesRoundTripThroughThePage) {
  // The empty list registers no function on external, yet the page still gets DzBridge, which is
  // all this test needs.
  Open(Methods({{"external", {}}}));
  // The listener keeps the plain values for a check inside the page and sends the typed ones back.
  // In JavaScript 2.0 and 2 are the same number, so plain values could not carry the difference
  // between double and int.
  ASSERT_EQ(page_->Eval("DzBridge.addEventListener('message', e => {"
                        "  if (e.detail.name !== 'echo.me') return;"
                        "  window.seen = e.detail.args;"
                        "  DzBridge.sendMessage('echo.back', ...e.detail.typedArgs);"
                        "}); true"),
            true);
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("echo.me");
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetInt(0, 42);
  // A whole number stored as a double is the telling case: it must come back as a double and not
  // as an int.
  args->SetDouble(1, 2.0);
  args->SetDouble(2, -0.5);
  // The last character lies outside the basic plane and takes a surrogate pair in UTF-16.
  args->SetString(3, L"\u4f60\u597d \U0001F600");
  args->SetBool(4, false);
  args->SetNull(5);
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, 1);
  list->SetString(1, "two");
  args->SetList(6, list);
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetDouble("d", 1e300);
  dict->SetInt("i", -7);
  args->SetDictionary(7, dict);
  SendToPage(message);

  // The listener sets window.seen before it sends, so once echo.back is here the value can be
  // read.
  ASSERT_TRUE(WaitUntil([&] { return client_->Messages("echo.back").size() == 1; }));
  // Json treats 2 and 2.0 as equal, so this compares values only; the types are checked on the
  // returned message below.
  EXPECT_EQ(page_->Eval("window.seen"),
            Json::parse(u8R"([42, 2, -0.5, "你好 😀", false, null, [1, "two"],
                              {"d": 1e300, "i": -7}])"));
  const ReceivedMessage received = client_->Messages("echo.back")[0];
  EXPECT_TRUE(received.on_ui_thread);
  EXPECT_TRUE(received.frame_is_main);
  EXPECT_EQ(received.frame_id, TestPage::kMainFrameId);
  EXPECT_EQ(received.source, PID_RENDERER);
  CefRefPtr<CefListValue> back = received.message->GetArgumentList();
  ASSERT_EQ(back->GetSize(), 8u);
  EXPECT_EQ(back->GetType(0), VTYPE_INT);
  EXPECT_EQ(back->GetInt(0), 42);
  EXPECT_EQ(back->GetType(1), VTYPE_DOUBLE);
  EXPECT_EQ(back->GetDouble(1), 2.0);
  EXPECT_EQ(back->GetDouble(2), -0.5);
  EXPECT_EQ(back->GetString(3).ToWString(), L"\u4f60\u597d \U0001F600");
  EXPECT_EQ(back->GetType(4), VTYPE_BOOL);
  EXPECT_EQ(back->GetType(5), VTYPE_NULL);
  // ASSERT for the two container types, because the lines after them reach into the list and the
  // dictionary.
  ASSERT_EQ(back->GetType(6), VTYPE_LIST);
  EXPECT_EQ(back->GetList(6)->GetType(0), VTYPE_INT);
  EXPECT_EQ(back->GetList(6)->GetString(1).ToString(), "two");
  ASSERT_EQ(back->GetType(7), VTYPE_DICTIONARY);
  EXPECT_EQ(back->GetDictionary(7)->GetType("d"), VTYPE_DOUBLE);
  EXPECT_EQ(back->GetDictionary(7)->GetDouble("d"), 1e300);
  EXPECT_EQ(back->GetDictionary(7)->GetInt("i"), -7);
}

TEST_F(BridgeTest, PageNumbersPickIntOrDoubleAndWrappersForceIt) {
  Open(Methods({{"external", {}}}));
  // 3 is whole and fits 32 bits, so it goes as an int. 3.5 has a fraction and 2147483648 is one
  // above the largest int, so both go as doubles. The wrappers override the choice: 4 goes as a
  // double, 5 as an int. The string begins with an unpaired surrogate.
  page_->Eval(
      "DzBridge.sendMessage('nums', 3, 3.5, 2147483648, DzBridge.double(4),"
      " DzBridge.int(5), NaN, '\\uD800x')");
  ASSERT_TRUE(WaitUntil([&] { return client_->Messages("nums").size() == 1; }));
  CefRefPtr<CefListValue> args = client_->Messages("nums")[0].message->GetArgumentList();
  EXPECT_EQ(args->GetType(0), VTYPE_INT);
  EXPECT_EQ(args->GetType(1), VTYPE_DOUBLE);
  EXPECT_EQ(args->GetType(2), VTYPE_DOUBLE);  // beyond 32 bits
  EXPECT_EQ(args->GetDouble(2), 2147483648.0);
  EXPECT_EQ(args->GetType(3), VTYPE_DOUBLE);
  EXPECT_EQ(args->GetDouble(3), 4.0);
  EXPECT_EQ(args->GetType(4), VTYPE_INT);
  // NaN has no JSON form but must still arrive as a number. It needs isnan because it compares
  // unequal to itself.
  EXPECT_TRUE(std::isnan(args->GetDouble(5)));
  // The unpaired surrogate became U+FFFD and the x was kept. The escape ends before the x, which
  // is not a hex digit.
  EXPECT_EQ(args->GetString(6).ToWString(), L"\xFFFDx");
  // DzBridge.int throws for a fraction instead of rounding it; the script returns the error's name
  // so that Eval has a value to compare.
  EXPECT_TRUE(page_->Eval("(() => { try { DzBridge.int(1.5); return 'no'; } "
                          "catch (e) { return e.name; } })()") == "RangeError");
}

TEST_F(BridgeTest, NotifyAndSessionReleasedReachTheClient) {
  Open(Methods({{"external", {"getUser"}}}));
  page_->Eval("DzBridge.notify('hello \u2713')");
  ASSERT_TRUE(WaitUntil([&] { return client_->Messages("notifymessage").size() == 1; }));
  ReceivedMessage notify = client_->Messages("notifymessage")[0];
  EXPECT_TRUE(notify.on_ui_thread);
  EXPECT_TRUE(notify.frame_is_main);
  EXPECT_EQ(notify.message->GetArgumentList()->GetType(0), VTYPE_STRING);
  EXPECT_EQ(notify.message->GetArgumentList()->GetString(0).ToWString(), L"hello \u2713");

  // A session's calls carry its id; releasing it sends the id and the text.
  page_->Eval("window.s = DzBridge.createSession(42); s.external.getUser('me'); true");
  QueryRecord query = WaitForQuery("external.getUser");
  // The session id travels in a field of its own beside args, so the method's arguments keep their
  // positions.
  EXPECT_EQ(Request(query),
            Json({{"method", "external.getUser"}, {"args", {"me"}}, {"sessionId", 42}}));
  // Answered before the release, so the session has no open query when it ends.
  query.callback->Success("done");
  page_->Eval("s.release('bye')");
  ASSERT_TRUE(WaitUntil([&] { return client_->Messages("sessionReleased").size() == 1; }));
  CefRefPtr<CefListValue> released =
      client_->Messages("sessionReleased")[0].message->GetArgumentList();
  // Argument 0 is the session id as an int, argument 1 the text given to release.
  EXPECT_EQ(released->GetType(0), VTYPE_INT);
  EXPECT_EQ(released->GetInt(0), 42);
  EXPECT_EQ(released->GetString(1).ToString(), "bye");
  // A released session refuses further calls locally.
  EXPECT_EQ(page_->Eval("s.external.getUser().catch(e => e.code)"), -2);

  // A session still open when its document goes is released for it.
  EXPECT_EQ(page_->Eval("DzBridge.createSession().id > 0"), true);
  // Two sessions are open now: one with an id the bridge picked and this one, which asked for 7.
  const int open_id = page_->Eval("DzBridge.createSession(7).id").get<int>();
  ASSERT_TRUE(page_->Navigate(server_->Url("/b.html")));
  // One message from the release above and one for each of the two sessions left open make three.
  ASSERT_TRUE(WaitUntil([&] { return client_->Messages("sessionReleased").size() == 3; }));
  bool found = false;
  // The order in which the two open sessions are released isn't assumed, so the one with open_id
  // is searched for.
  for (const auto& message : client_->Messages("sessionReleased")) {
    CefRefPtr<CefListValue> a = message.message->GetArgumentList();
    if (a->GetInt(0) == open_id) {
      found = true;
      EXPECT_EQ(a->GetString(1).ToString(), "unload");
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(BridgeTest, ShownStateReachesThePageAndNewDocuments) {
  Open(Methods({{"external", {}}}));
  // Until a first state message arrives the page reads null, which is neither shown nor hidden.
  EXPECT_EQ(page_->Eval("DzBridge.shown"), nullptr);
  page_->Eval(
      "window.events = []; DzBridge.addEventListener('shown',"
      " e => events.push(e.detail.shown)); true");
  auto send = [&](bool shown) {
    CefRefPtr<CefProcessMessage> message =
        CefProcessMessage::Create("TopParentWndShowWindowNotify");
    message->GetArgumentList()->SetBool(0, shown);
    SendToPage(message);
  };
  send(true);
  ASSERT_TRUE(page_->WaitForTrue("events.length === 1"));
  send(true);  // no change, no event
  // This event also proves that the repeated true before it raised none: had it done so, the list
  // would read true, true and not true, false.
  send(false);
  ASSERT_TRUE(page_->WaitForTrue("events.length === 2"));
  EXPECT_EQ(page_->Eval("events"), Json({true, false}));
  EXPECT_EQ(page_->Eval("DzBridge.shown"), false);
  // Leaves the state at true before the navigation, so a new document that started with null or
  // with the earlier false would be noticed. The wait below makes sure that the change has arrived
  // first.
  send(true);
  ASSERT_TRUE(page_->WaitForTrue("events.length === 3"));
  // A new document knows the state from its start.
  ASSERT_TRUE(page_->Navigate(server_->Url("/b.html")));
  EXPECT_EQ(page_->Eval("DzBridge.shown"), true);
}

// ---- The router ----

TEST_F(BridgeTest, MethodCallReachesOnQueryAndSuccessReachesThePageUnchanged) {
  Open(Methods({{"external", {"getUser"}}}));
  // The closing true is what Eval returns. Ending with the promise would make Eval wait for an
  // answer that is only given further down.
  page_->Eval("window.answer = external.getUser(1, 'x', {a: true, n: null}); true");
  QueryRecord query = WaitForQuery("external.getUser");
  EXPECT_GT(query.id, 0);
  EXPECT_FALSE(query.persistent);
  EXPECT_TRUE(query.on_ui_thread);
  EXPECT_TRUE(query.frame_is_main);
  // The null member of the object must arrive as null and not be dropped.
  EXPECT_EQ(Request(query), Json({{"method", "external.getUser"},
                                  {"args", {1, "x", {{"a", true}, {"n", nullptr}}}}}));
  // Answered from another thread, with text the page must get exactly (an unpaired surrogate
  // becomes U+FFFD).
  const std::wstring response = L"ok \u2713 \U0001F600 \"q\" \\ \n end \xD800!";
  std::thread([&] { query.callback->Success(response); }).join();
  // The quote, the backslash and the line break would need escaping in script or JSON text; they
  // must come out as single characters again.
  EXPECT_EQ(page_->Eval("answer"), u8"ok ✓ 😀 \"q\" \\ \n end \uFFFD!");
  // A second answer of a one-shot query does nothing.
  query.callback->Success("again");
  query.callback->Failure(-5, "late");
  // The first answer ended the query, and the late calls must not bring it back.
  EXPECT_EQ(router_->GetPendingCount(nullptr, nullptr), 0);
}

TEST_F(BridgeTest, ThousandQueriesInFlightGetTheirAnswersInOrderOfTheirIds) {
  Open(Methods({{"external", {"ping"}}}));
  // Each outcome is stored as [call, answer]. A failure puts text in the second place, which can't
  // equal the expected number and shows the error code in the test output.
  page_->Eval(
      "window.order = []; for (let i = 0; i < 1000; ++i)"
      " external.ping(i).then(r => order.push([i, Number(r)]),"
      " e => order.push([i, 'failed ' + e.code])); true");
  ASSERT_TRUE(WaitUntil([&] { return handler_.Queries("external.ping").size() == 1000; }))
      << handler_.Queries("external.ping").size() << " of 1000 queries arrived";
  std::vector<QueryRecord> queries = handler_.Queries("external.ping");
  // Sorted by id, so the check doesn't rest on the order in which the handler recorded them.
  std::sort(queries.begin(), queries.end(),
            [](const QueryRecord& a, const QueryRecord& b) { return a.id < b.id; });
  // Answered in order of the ids, from a thread of their own (as a host does), each with the
  // argument of its own call.
  std::thread([&] {
    // The response is the call's own argument as text: call 7 is answered with "7", which the page
    // turns into a number and stores as [7, 7]. An answer given to the wrong promise would show as
    // an unequal pair.
    for (const QueryRecord& query : queries)
      query.callback->Success(std::to_string(Request(query)["args"][0].get<int>()));
  }).join();
  ASSERT_TRUE(page_->WaitForTrue("order.length === 1000"));
  const Json order = page_->Eval("order");
  std::vector<int> expected_calls;
  for (const QueryRecord& query : queries)
    expected_calls.push_back(Request(query)["args"][0].get<int>());
  ASSERT_EQ(order.size(), 1000u);
  for (size_t i = 0; i < order.size(); ++i) {
    // The page's calls left in order, so the ids follow them; each got its own answer.
    ASSERT_EQ(expected_calls[i], static_cast<int>(i)) << "query " << i;
    // ASSERT stops at the first mismatch; one shifted answer could otherwise report a failure for
    // each entry after it.
    ASSERT_EQ(order[i][0], expected_calls[i]) << "answer " << i;
    ASSERT_EQ(order[i][1], expected_calls[i]) << "answer " << i;
  }
  EXPECT_EQ(router_->GetPendingCount(nullptr, nullptr), 0);
}

TEST_F(BridgeTest, FailureReachesThePageWithCodeAndMessage) {
  Open(Methods({{"external", {"save"}}}));
  // Both outcomes end in a fulfilled promise, so Eval can read either one; an unexpected success
  // would show as text beginning with "ok:".
  page_->Eval(
      "window.result = external.save().then(r => 'ok:' + r,"
      " e => [e.name, e.code, e.message]); true");
  QueryRecord query = WaitForQuery("external.save");
  query.callback->Failure(-3, "CefApi session not found");
  EXPECT_EQ(page_->Eval("result"), Json({"DzBridgeError", -3, "CefApi session not found"}));

  // The callback form: the query id comes back, the callbacks get the answer.
  page_->Eval(
      "window.cb = []; window.qid = external.save('p', r => cb.push('s:' + r),"
      " (c, m) => cb.push('f:' + c + ':' + m)); true");
  QueryRecord second = WaitForQuery("external.save", 2);
  // The two functions at the end are taken as callbacks and not sent: args holds "p" alone.
  EXPECT_EQ(Request(second), Json({{"method", "external.save"}, {"args", {"p"}}}));
  EXPECT_GT(page_->Eval("qid").get<int>(), 0);
  second.callback->Success("yes");
  ASSERT_TRUE(page_->WaitForTrue("cb.length === 1"));
  EXPECT_EQ(page_->Eval("cb"), Json({"s:yes"}));
}

TEST_F(BridgeTest, PersistentQueryGetsThreeSuccessesThenFailureEndsIt) {
  Open(Methods({{"external", {"watch"}}}));
  page_->Eval(
      "window.got = []; window.sub = external.watch.subscribe('topic',"
      " m => got.push(m), (c, t) => got.push('end:' + c + ':' + t)); true");
  QueryRecord query = WaitForQuery("external.watch");
  EXPECT_TRUE(query.persistent);
  EXPECT_EQ(Request(query), Json({{"method", "external.watch"}, {"args", {"topic"}}}));
  std::thread([&] {
    // Success doesn't end a persistent query, so the same callback can be used again for each
    // message.
    query.callback->Success("one");
    query.callback->Success("two");
    query.callback->Success("three");
  }).join();
  ASSERT_TRUE(page_->WaitForTrue("got.length === 3"));
  EXPECT_EQ(page_->Eval("sub.active"), true);
  // Still one pending query after three answers, counted for this handler in whatever browser.
  EXPECT_EQ(router_->GetPendingCount(nullptr, &handler_), 1);
  // Failure ends the subscription even with code 0; the page's failure callback gets that code and
  // text as its last call.
  query.callback->Failure(0, "no error");
  ASSERT_TRUE(page_->WaitForTrue("got.length === 4"));
  EXPECT_EQ(page_->Eval("got"), Json({"one", "two", "three", "end:0:no error"}));
  EXPECT_EQ(page_->Eval("sub.active"), false);
  query.callback->Success("after the end");
  EXPECT_EQ(router_->GetPendingCount(nullptr, nullptr), 0);
  // Gives a stray message 200 ms to turn up. The length stays at 4: three messages and the end.
  EXPECT_EQ(page_->Eval("new Promise(r => setTimeout(() => r(got.length), 200))"), 4);
}

TEST_F(BridgeTest, PageCancelReachesOnQueryCanceledAndSilencesTheCallback) {
  Open(Methods({{"external", {"slow"}}}));
  // Either outcome sets settled, so it tells whether anything at all came through after the
  // cancel.
  page_->Eval(
      "window.settled = false; window.p = external.slow();"
      " p.then(() => settled = true, () => settled = true); true");
  QueryRecord one = WaitForQuery("external.slow");
  page_->Eval("window.sub = external.slow.subscribe(m => settled = true); true");
  QueryRecord two = WaitForQuery("external.slow", 2);
  // A plain call is canceled by handing its promise to DzBridge.cancel, a subscription through its
  // own cancel function.
  EXPECT_EQ(page_->Eval("DzBridge.cancel(p)"), true);
  EXPECT_EQ(page_->Eval("sub.cancel()"), true);
  EXPECT_EQ(page_->Eval("sub.cancel()"), false);  // once
  // The cancel returns in the page at once, but the handler hears of it through a process message,
  // hence the wait.
  ASSERT_TRUE(
      WaitUntil([&] { return handler_.WasCanceled(one.id) && handler_.WasCanceled(two.id); }));
  EXPECT_TRUE(handler_.canceled_on_ui());
  // The host may still hold the callbacks of canceled queries; using them must have no effect in
  // the page.
  one.callback->Success("too late");
  two.callback->Success("too late");
  EXPECT_EQ(page_->Eval("new Promise(r => setTimeout(() => r(settled), 200))"), false);
  // cefQueryCancel directly, for a query made with cefQuery.
  page_->Eval("window.raw = cefQuery({request: 'raw', persistent: false}); true");
  // This request is plain text without a method name, so it is looked up by its text and not with
  // WaitForQuery.
  QueryRecord raw;
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& q : handler_.Queries()) {
      if (q.request == "raw")
        raw = q;
    }
    // A record still at id 0 means that the query has not been found yet, since real ids are above
    // 0.
    return raw.id != 0;
  }));
  EXPECT_EQ(page_->Eval("cefQueryCancel(raw)"), true);
  ASSERT_TRUE(WaitUntil([&] { return handler_.WasCanceled(raw.id); }));
}

TEST_F(BridgeTest, NavigationCancelsPendingQueries) {
  Open(Methods({{"external", {"slow"}}}));
  // One one-shot query and one persistent query, both unanswered when the navigation starts.
  page_->Eval("external.slow(); external.slow.subscribe(m => 0); true");
  QueryRecord one = WaitForQuery("external.slow");
  QueryRecord two = WaitForQuery("external.slow", 2);
  EXPECT_EQ(router_->GetPendingCount(page_->browser(), nullptr), 2);
  ASSERT_TRUE(page_->Navigate(server_->Url("/b.html")));
  ASSERT_TRUE(
      WaitUntil([&] { return handler_.WasCanceled(one.id) && handler_.WasCanceled(two.id); }));
  EXPECT_EQ(router_->GetPendingCount(page_->browser(), nullptr), 0);
  // The new document works as before.
  page_->Eval("window.again = external.slow(); true");
  // The third record, since the two canceled queries are still in the handler's list.
  QueryRecord three = WaitForQuery("external.slow", 3);
  three.callback->Success("fine");
  EXPECT_EQ(page_->Eval("again"), "fine");
}

TEST_F(BridgeTest, UnhandledQueryFailsAndRemovedHandlerCancels) {
  // The result of decide tells whether the handler takes a query. For external.nobody it is false,
  // and as there is no other handler the router itself fails the query.
  handler_.decide = [](const QueryRecord& q) { return q.method != "external.nobody"; };
  Open(Methods({{"external", {"nobody", "slow"}}}));
  EXPECT_EQ(page_->Eval("external.nobody().catch(e => [e.code, e.message])"),
            Json({-1, "The query has been canceled"}));
  page_->Eval("window.slow = external.slow().catch(e => [e.code, e.message]); true");
  QueryRecord slow = WaitForQuery("external.slow");
  // The first removal cancels the handler's pending query and returns true. The second finds
  // nothing to remove and returns false, so the further removal in TearDown does no harm.
  ASSERT_TRUE(router_->RemoveHandler(&handler_));
  EXPECT_FALSE(router_->RemoveHandler(&handler_));
  EXPECT_EQ(page_->Eval("slow"), Json({-1, "The query has been canceled"}));
  EXPECT_TRUE(handler_.WasCanceled(slow.id));
  slow.callback->Success("ignored");
  // Without any handler every query fails at once.
  EXPECT_EQ(page_->Eval("external.slow().catch(e => e.code)"), -1);
}

TEST_F(BridgeTest, CancelPendingByBrowserAndQueryIdsAreUnique) {
  Open(Methods({{"external", {"slow"}}}));
  // Each catch turns a failure into its code. Promise.all below can then give all three codes
  // instead of rejecting at the first.
  page_->Eval(
      "window.r = [external.slow().catch(e => e.code), external.slow().catch(e => e.code),"
      " external.slow().catch(e => e.code)]; true");
  // Called only to wait until all three queries have arrived; the record isn't needed.
  WaitForQuery("external.slow", 3);
  auto queries = handler_.Queries("external.slow");
  EXPECT_LT(queries[0].id, queries[1].id);
  EXPECT_LT(queries[1].id, queries[2].id);
  // The null handler stands for queries of every handler, so only the browser limits what is
  // canceled.
  router_->CancelPending(page_->browser(), nullptr);
  EXPECT_EQ(page_->Eval("Promise.all(r)"), Json({-1, -1, -1}));
  EXPECT_EQ(router_->GetPendingCount(nullptr, nullptr), 0);
  for (const auto& q : queries)
    EXPECT_TRUE(handler_.WasCanceled(q.id));
}

TEST_F(BridgeTest, DomContentLoadedQueryOncePerDocument) {
  Open(Methods({{"external", {}}}), "/frames.html");
  // Waits for at least one, so a surplus query doesn't end as a timeout here but as a wrong count
  // further down.
  ASSERT_TRUE(
      WaitUntil([&] { return handler_.Queries("external._OnDOMContentLoaded").size() >= 1; }));
  ASSERT_TRUE(page_->Navigate(server_->Url("/a.html")));
  ASSERT_TRUE(
      WaitUntil([&] { return handler_.Queries("external._OnDOMContentLoaded").size() >= 2; }));
  // Sub frames send none; each query comes from the main frame and is one-shot.
  EXPECT_EQ(page_->Eval("new Promise(r => setTimeout(() => r(1), 300))"), 1);
  // Exactly two, one for each document loaded in the main frame. Had the two sub frames of the
  // first page sent theirs, there would be four.
  auto loaded = handler_.Queries("external._OnDOMContentLoaded");
  ASSERT_EQ(loaded.size(), 2u);
  for (const auto& q : loaded) {
    EXPECT_TRUE(q.frame_is_main);
    EXPECT_FALSE(q.persistent);
    // The empty array is written out because empty braces would make a JSON null.
    EXPECT_EQ(Request(q),
              Json({{"method", "external._OnDOMContentLoaded"}, {"args", Json::array()}}));
  }
}

TEST_F(BridgeTest, SubFramesHaveTheBridgeAndTheirQueriesEndWithThem) {
  Open(Methods({{"external", {"ping"}}}), "/frames.html");
  // Same-origin frame: reachable from the top document.
  ASSERT_TRUE(
      page_->WaitForTrue("document.getElementById('same').contentWindow.external &&"
                         " typeof document.getElementById('same').contentWindow"
                         ".external.ping === 'function'"));
  // The script runs in the top document, but the function belongs to the frame's window, so the
  // query has to carry the sub frame's id.
  page_->Eval(
      "window.sameAnswer = document.getElementById('same').contentWindow.external"
      ".ping('same'); true");
  ASSERT_TRUE(WaitUntil([&] { return handler_.Queries("external.ping").size() == 1; }));
  QueryRecord same = handler_.Queries("external.ping")[0];
  EXPECT_FALSE(same.frame_is_main);
  EXPECT_NE(same.frame_id, TestPage::kMainFrameId);
  same.callback->Success("to the frame");
  // The promise is kept in the top document's window and still gets the answer that went to the
  // frame.
  EXPECT_EQ(page_->Eval("sameAnswer"), "to the frame");

  // The sub frame's own document can call too, and a query pending there ends when the frame
  // is removed.
  page_->Eval("document.getElementById('same').contentWindow.external.ping('pending'); true");
  QueryRecord pending = WaitForQuery("external.ping", 2);
  // Takes the frame away without any navigation, which is another way for a query's document to
  // end.
  page_->Eval("document.getElementById('same').remove(); true");
  ASSERT_TRUE(WaitUntil([&] { return handler_.WasCanceled(pending.id); }));
}

TEST_F(BridgeTest, CrossSiteFrameGetsTheScriptAndMessages) {
  Open(Methods({{"external", {"ping"}}}), "/frames.html");
  // The cross-site frame runs in a process of its own; it reports through the bridge.
  server_->SetHtml("/cross.html",
                   HtmlPage("<script>DzBridge.addEventListener('message', e => {"
                            " if (e.detail.name === 'to.frame')"
                            "   DzBridge.notify('frame got message ' + e.detail.args[0]); });"
                            "external.ping(location.host).then(r => "
                            "DzBridge.notify('frame got ' + r));</script>"));
  // Sends the existing frame to the page just registered, again through localhost so that it stays
  // on another site.
  page_->Eval("document.getElementById('cross').src = '" +
              server_->Url("/cross.html", "localhost") + "'; true");
  QueryRecord query = WaitForQuery("external.ping");
  EXPECT_FALSE(query.frame_is_main);
  EXPECT_NE(query.frame_id, TestPage::kMainFrameId);
  // The host text includes the port, so only its beginning is compared; rfind with position 0
  // matches at the start alone.
  EXPECT_EQ(Request(query)["args"][0].get<std::string>().rfind("localhost:", 0), 0u);
  query.callback->Success("hi");
  // The page adds its listener before it makes the call, so once this note has come the frame is
  // ready for the message below.
  ASSERT_TRUE(WaitUntil([&] { return client_->Messages("notifymessage").size() == 1; }));
  const ReceivedMessage note = client_->Messages("notifymessage")[0];
  EXPECT_EQ(note.message->GetArgumentList()->GetString(0).ToString(), "frame got hi");
  EXPECT_EQ(note.frame_id, query.frame_id);
  // A message to that frame reaches its document.
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("to.frame");
  message->GetArgumentList()->SetString(0, "m1");
  // The frame is looked up by the id its query carried. SendToPage would not do, as it goes to the
  // main frame.
  page_->fake_browser()->GetFrame(query.frame_id)->SendProcessMessage(PID_RENDERER, message);
  ASSERT_TRUE(WaitUntil([&] { return client_->Messages("notifymessage").size() == 2; }));
  EXPECT_EQ(
      client_->Messages("notifymessage")[1].message->GetArgumentList()->GetString(0).ToString(),
      "frame got message m1");
}

TEST_F(BridgeTest, RouterWithOtherFunctionNamesReachesExistingAndNewDocuments) {
  Open(Methods({{"external", {}}}));
  // A second router can work beside the default one as long as its two function names differ.
  CefMessageRouterConfig config;
  config.js_query_function = "dzAsk";
  config.js_cancel_function = "dzAskCancel";
  CefRefPtr<CefMessageRouterBrowserSide> other = CefMessageRouterBrowserSide::Create(config);
  ASSERT_TRUE(other);
  TestRouterHandler other_handler;
  other->AddHandler(&other_handler, false);
  client_->second_router = other;
  // The document that exists already gets the functions.
  ASSERT_TRUE(
      page_->WaitForTrue("typeof dzAsk === 'function' && typeof dzAskCancel === 'function'"));
  // Only request and onSuccess are given: persistent and onFailure may be left out.
  page_->Eval("window.asked = new Promise(r => dzAsk({request: 'other', onSuccess: r})); true");
  ASSERT_TRUE(WaitUntil([&] { return other_handler.Queries().size() == 1; }));
  for (const auto& q : handler_.Queries())
    EXPECT_NE(q.request, "other");  // the default router saw none of it
  // The answer goes through the callback of the second router's query and must reach the page in
  // the same way.
  other_handler.Queries()[0].callback->Success("from the other router");
  EXPECT_EQ(page_->Eval("asked"), "from the other router");
  // New documents get them from their start.
  ASSERT_TRUE(page_->Navigate(server_->Url("/early.html")));
  EXPECT_EQ(page_->Eval("typeof dzAsk"), "function");
  // The handler is a local variable, so it has to leave its router before the function returns.
  // Clearing the client's reference detaches the router from the client.
  other->RemoveHandler(&other_handler);
  client_->second_router = nullptr;
}

TEST_F(BridgeTest, PageApiRefusesBadArgumentsWithErrors) {
  Open(Methods({{"external", {"ping"}}}));
  // Each pair is a script and the name of the error it must throw. In the session pair the first
  // createSession(9) succeeds and the second is refused because the id is taken; in the last one
  // the array contains itself and can't be written out.
  const char* cases[][2] = {
      {"cefQuery(123)", "TypeError"},
      {"cefQuery({request: 5})", "TypeError"},
      {"cefQuery({request: 'x', onSuccess: 1})", "TypeError"},
      {"DzBridge.createSession(0)", "RangeError"},
      {"DzBridge.createSession(1.5)", "RangeError"},
      {"(DzBridge.createSession(9), DzBridge.createSession(9))", "RangeError"},
      {"external.ping.subscribe('no callback')", "TypeError"},
      {"DzBridge.sendMessage('')", "TypeError"},
      {"(() => { const a = []; a.push(a); DzBridge.sendMessage('loop', a); })()", "TypeError"},
  };
  for (const auto& c : cases) {
    // The error's name comes back as the value of the script, and "no error" if the call went
    // through.
    EXPECT_EQ(page_->Eval(std::string("(() => { try { ") + c[0] +
                          "; return 'no error'; } catch (e) { return e.name; } })()"),
              c[1])
        << c[0];
  }
  // Canceling an unknown id is no error; it returns false.
  EXPECT_EQ(page_->Eval("cefQueryCancel(12345)"), false);
  // By name, also for a method that is not registered as a function.
  page_->Eval("window.byName = DzBridge.call('tools.unlisted', 1); true");
  // The registered lists decide which functions the page gets, not which names it may send through
  // call.
  QueryRecord query = WaitForQuery("tools.unlisted");
  EXPECT_EQ(Request(query), Json({{"method", "tools.unlisted"}, {"args", {1}}}));
  query.callback->Success("fine");
  EXPECT_EQ(page_->Eval("byName"), "fine");
}

TEST_F(BridgeTest, RenderProcessCrashEndsQueriesAndTheNextDocumentWorks) {
  Open(Methods({{"external", {"slow"}}}));
  // The crash event is only sent to a session that has this domain enabled.
  page_->connection()->SendCommandSync("Inspector.enable", Json::object(), page_->session_id(),
                                       10000);
  page_->Eval("external.slow(); true");
  QueryRecord before = WaitForQuery("external.slow");
  // Written on the transport thread by the listener and read by the test thread, so it has to be
  // atomic.
  std::atomic<bool> crashed{false};
  dzengine::EventFilter filter{"Inspector.targetCrashed", page_->session_id(), false};
  auto listener = page_->connection()->AddEventListener(
      filter, dzengine::CallbackThread::kTransport,
      [&](const dzengine::DevToolsEvent&) { crashed = true; });
  // Sent without waiting for a reply, because the process that would give it is brought down by
  // the command.
  page_->connection()->SendCommand("Page.crash", Json::object(), page_->session_id(),
                                   dzengine::CallbackThread::kTransport, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return crashed.load(); }));
  // The listener refers to the local variable crashed, so it is removed as soon as the event has
  // been seen.
  page_->connection()->RemoveListener(listener);
  // What the client does when the browser reports the crash.
  RunOnUiThread([&] { router_->OnRenderProcessTerminated(page_->browser()); });
  // Checked without a wait: the cancel has to happen within the call above, as no render process
  // is left that could report it.
  EXPECT_TRUE(handler_.WasCanceled(before.id));
  EXPECT_EQ(router_->GetPendingCount(nullptr, nullptr), 0);
  // A new render process: the bridge works again and nothing of the old documents comes back.
  ASSERT_TRUE(page_->Navigate(server_->Url("/b.html")));
  page_->Eval("window.after = external.slow(); true");
  QueryRecord after = WaitForQuery("external.slow", 2);
  after.callback->Success("alive");
  EXPECT_EQ(page_->Eval("after"), "alive");
  ASSERT_TRUE(page_->Navigate(server_->Url("/a.html")));
  // The only canceled query is still the one from the crash. The later one was answered before
  // this navigation, and the old one must not be canceled a second time.
  EXPECT_EQ(handler_.Canceled().size(), 1u);
}

TEST_F(BridgeTest, DocumentedExamplePageWorksAgainstAHost) {
  // The page from the documentation is itself the test input, so a change to it that breaks the
  // functions used here fails this test.
  const std::string page = SourceFile("docs/examples/bridge-demo.html");
  ASSERT_FALSE(page.empty());
  server_->SetHtml("/demo.html", page);
  // Answers some queries at once, while the router is still handing them over. Echo returns its
  // first argument as JSON text, and the clock gets a first tick. It takes every query, including
  // those it leaves unanswered.
  handler_.decide = [](const QueryRecord& query) {
    const Json request = Json::parse(query.request, nullptr, false);
    if (query.method == "external.echo")
      query.callback->Success(request["args"][0].dump());
    else if (query.method == "external.getTime")
      query.callback->Success("12:00");
    else if (query.method == "external.watchClock")
      query.callback->Success("t1");
    return true;
  };
  Open(Methods({{"external", {"echo", "getTime", "watchClock"}}}), "/demo.html");
  // The page passes an object; dump writes it without spaces, and the page gets that text back as
  // a string.
  EXPECT_EQ(page_->Eval("demo.echo({text: 'h\u00e9llo'})"), u8R"({"text":"héllo"})");
  EXPECT_EQ(page_->Eval("demo.time()"), "12:00");
  page_->Eval("demo.watch(); true");
  QueryRecord watch = WaitForQuery("external.watchClock");
  EXPECT_TRUE(watch.persistent);
  // The second tick, through the record's callback; the first, t1, was already sent from decide.
  watch.callback->Success("t2");
  ASSERT_TRUE(page_->WaitForTrue("demo.entries.includes('tick: t2')"));
  page_->Eval("demo.stop(); true");
  ASSERT_TRUE(WaitUntil([&] { return handler_.WasCanceled(watch.id); }));
  // The script returns the id of its session, which must be the one in the release message.
  const int session = page_->Eval("demo.session()").get<int>();
  ASSERT_TRUE(WaitUntil([&] { return client_->Messages("sessionReleased").size() == 1; }));
  EXPECT_EQ(client_->Messages("sessionReleased")[0].message->GetArgumentList()->GetInt(0), session);
  page_->Eval("demo.notify(); true");
  ASSERT_TRUE(WaitUntil([&] { return client_->Messages("notifymessage").size() == 1; }));
  CefRefPtr<CefProcessMessage> shown = CefProcessMessage::Create("TopParentWndShowWindowNotify");
  shown->GetArgumentList()->SetBool(0, true);
  SendToPage(shown);
  ASSERT_TRUE(page_->WaitForTrue("document.getElementById('shown').textContent === 'shown'"));
  // Two ticks, t1 from decide and t2 from the test, and none after the stop.
  EXPECT_EQ(page_->Eval("demo.entries.filter(e => e.startsWith('tick')).length"), 2);
  EXPECT_EQ(page_->Eval("demo.entries[0]"),
            R"(methods: {"external":["echo","getTime","watchClock"]})");
}

}  // namespace
}  // namespace features_test

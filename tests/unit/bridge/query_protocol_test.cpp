// Page queries reaching the browser instance: which are refused, answered inside the library or
// handed to the host, and how the host receives them.
#include <gtest/gtest.h>

#include <atomic>

#include "bridge_test_fixture.h"
#include "common/string_convert.h"
#include "browser/window_integration.h"
#include "fake_cookie_manager.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "scoped_config.h"

using namespace dz;

namespace bridgetest {
namespace {

// OnQuery reports the query as handled in all three cases, so they can be told apart only by what
// the host received, what the pending table holds and what the callback was given.
enum class Outcome {
  kHost,        // registered and handed to the host
  kUnanswered,  // neither registered nor answered
  kInvalid,     // answered at once with -11
};

// session_id is the number the host should receive. It is compared only for kHost, so the 0 in the
// other rows has no meaning.
struct DispatchCase {
  const char* name;
  std::string request;
  bool persistent;
  Outcome outcome;
  int session_id;
};

class DispatchTest : public QueryTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, Outcome) {
  const DispatchCase c = GetParam();
  const SentQuery sent = Send(c.request, c.persistent);
  EXPECT_TRUE(sent.handled);
  // A host query is still open after delivery: it keeps its entry in the table, with the
  // persistent flag it was sent with, and its callback stays silent until the host responds.
  if (c.outcome == Outcome::kHost) {
    ASSERT_TRUE(WaitForRequests(1));
    EXPECT_EQ(host_.requests[0].request, c.request);
    EXPECT_EQ(host_.requests[0].session_id, c.session_id);
    EXPECT_EQ(instance_->pending_queries().size(), 1u);
    EXPECT_EQ(instance_->pending_queries().FindQuery(sent.query_id)->persistent(), c.persistent);
    EXPECT_TRUE(sent.callback->calls().empty());
    return;
  }
  // Nothing can be waited for when nothing should arrive. The flush first lets the home thread
  // work through what was posted to it, so the empty checks after it are not merely early.
  ASSERT_TRUE(FlushToHost(handle_));
  EXPECT_TRUE(host_.requests.empty());
  EXPECT_EQ(instance_->pending_queries().size(), 0u);
  const auto calls = sent.callback->calls();
  if (c.outcome == Outcome::kUnanswered) {
    EXPECT_TRUE(calls.empty());
    return;
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].success);
  EXPECT_EQ(calls[0].code, -11);
  EXPECT_EQ(calls[0].text, L"CefApi Invalid cefQuery param");
}

// The rows fix three boundaries. A sessionId of 7.0 arrives as 7, while the string "7" and
// 4294967296, which is 2^32 and too large for an int, both arrive as 0. Text that does not parse
// still goes to the host with session 0, but JSON that is an array, number or string is answered
// with -11, as are 3000 nested arrays. Null, and an object whose method is missing, is not a
// string or does not contain exactly one full stop, get no answer at all.
INSTANTIATE_TEST_SUITE_P(
    Requests,
    DispatchTest,
    ::testing::Values(
        DispatchCase{"Registered", R"({"method":"external.hello","sessionId":7,"args":["页"]})",
                     false, Outcome::kHost, 7},
        DispatchCase{"Subscription", R"({"method":"external.watch","sessionId":2})", true,
                     Outcome::kHost, 2},
        DispatchCase{"CommentsStayInTheText",
                     "{ /* c */ \"method\": \"external.hello\", // line\n \"sessionId\": 4}", false,
                     Outcome::kHost, 4},
        DispatchCase{"IntegralRealSession", R"({"method":"external.hello","sessionId":7.0})", false,
                     Outcome::kHost, 7},
        DispatchCase{"StringSession", R"({"method":"external.hello","sessionId":"7"})", false,
                     Outcome::kHost, 0},
        DispatchCase{"SessionOutOfRange", R"({"method":"external.hello","sessionId":4294967296})",
                     false, Outcome::kHost, 0},
        DispatchCase{"OtherObject", R"({"method":"other.thing","sessionId":1})", false,
                     Outcome::kHost, 1},
        DispatchCase{"UnregisteredName", R"({"method":"external.neverRegistered"})", false,
                     Outcome::kHost, 0},
        DispatchCase{"NotJson", "call hello please", false, Outcome::kHost, 0},
        DispatchCase{"NotJsonSubscription", "{oops", true, Outcome::kHost, 0},
        DispatchCase{"Array", R"([{"method":"external.hello"}])", false, Outcome::kInvalid, 0},
        DispatchCase{"Number", "42", false, Outcome::kInvalid, 0},
        DispatchCase{"String", R"("external.hello")", true, Outcome::kInvalid, 0},
        DispatchCase{"TooDeep", std::string(3000, '[') + std::string(3000, ']'), false,
                     Outcome::kInvalid, 0},
        DispatchCase{"Null", "null", false, Outcome::kUnanswered, 0},
        DispatchCase{"NoMethod", R"({"sessionId":7})", false, Outcome::kUnanswered, 0},
        DispatchCase{"NumberMethod", R"({"method":12})", false, Outcome::kUnanswered, 0},
        DispatchCase{"NoFullStop", R"({"method":"externalhello"})", false, Outcome::kUnanswered, 0},
        DispatchCase{"TwoFullStops", R"({"method":"external.a.b"})", true, Outcome::kUnanswered,
                     0}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) {
      // The name becomes part of the test's name, so googletest needs it to be unique among the
      // rows and free of spaces and punctuation.
      return std::string(info.param.name);
    });

TEST_F(QueryTest, TheHostGetsEveryPartOfTheQueryOnTheHomeThread) {
  const std::string request = R"({"method":"external.hello","sessionId":-5,"x":"页"})";
  const SentQuery sent = Send(request);
  ASSERT_TRUE(WaitForRequests(1));
  const HostRequest& got = host_.requests[0];
  EXPECT_EQ(got.query_id, sent.query_id);
  // The first id is 0x100000001, so the shift gives 1. An id cut to 32 bits on the way would be 1
  // itself and give 0 here.
  EXPECT_EQ(static_cast<uint64_t>(got.query_id) >> 32, 1u);  // both halves arrived
  EXPECT_EQ(got.request, request);
  EXPECT_EQ(got.session_id, -5);
  EXPECT_EQ(got.respond, instance_->response_function());
  EXPECT_NE(got.respond, nullptr);
  EXPECT_EQ(got.user_data, reinterpret_cast<void*>(0x77));
  // The recorder takes the thread id inside the callback. OnQuery ran on the UI thread, so this
  // equality shows that the request changed threads before the host was called.
  EXPECT_EQ(got.thread_id, home_thread_id_);
  EXPECT_EQ(instance_->pending_queries().FindQuery(sent.query_id)->request(), request);
}

TEST_F(QueryTest, WithoutARequestCallbackTheRouterGetsTheQueryBack) {
  // Null replaces the recorder that SetUp registered. OnQuery then returns false without touching
  // the callback or adding a table entry, which leaves the query to the router.
  instance_->RegisterRequest(nullptr, nullptr);
  const SentQuery sent = Send(R"({"method":"external.hello"})");
  EXPECT_FALSE(sent.handled);
  ASSERT_TRUE(FlushToHost(handle_));
  EXPECT_TRUE(sent.callback->calls().empty());
  EXPECT_EQ(instance_->pending_queries().size(), 0u);
}

TEST_F(QueryTest, TheLatestRegistrationReceivesTheRequests) {
  // The callback is a plain function and cannot capture, so the ids go into a static. It outlives
  // the test body and must be emptied in case the test is repeated in the same process.
  static std::vector<long long> other_ids;
  other_ids.clear();
  struct Other {
    static void __cdecl OnRequest(long long id, const char*, int, DZ_ResponseFunction, void*) {
      other_ids.push_back(id);
    }
  };
  instance_->RegisterRequest(&Other::OnRequest, nullptr);
  const SentQuery sent = Send(R"({"method":"external.hello"})");
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !other_ids.empty(); }));
  EXPECT_EQ(other_ids, std::vector<long long>{sent.query_id});
  EXPECT_TRUE(host_.requests.empty());
}

TEST_F(QueryTest, RequestTextsAreAlwaysValidUtf8AndEndAtTheFirstZero) {
  // Both surrogates are unpaired, and each should reach the host as EF BF BD, the UTF-8 form of
  // U+FFFD. The literals are split before the letter b because a hex escape takes in every hex
  // digit that follows, so the b would otherwise become part of the number.
  const std::wstring with_surrogates =
      std::wstring(L"{\"method\":\"external.x\",\"v\":\"a\xD800") + L"b\xDC00\"}";
  SendWide(with_surrogates, false, 1);
  // The length of 29 covers 23 characters of JSON, the zero and the 5 characters of the tail.
  // Without it the string would be built only up to the zero and the case would test nothing.
  SendWide(std::wstring(L"{\"method\":\"external.y\"}\0{tail", 29), false, 2);
  ASSERT_TRUE(WaitForRequests(2));
  EXPECT_EQ(host_.requests[0].request,
            "{\"method\":\"external.x\",\"v\":\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"}");
  EXPECT_EQ(host_.requests[1].request, "{\"method\":\"external.y\"}");
}

TEST_F(QueryTest, QueriesAreLoggedWithTheirKindButDomContentLoadedIsNot) {
  testsupport::LogCapture log;
  Send(R"({"method":"external.hello"})", false);
  Send(R"({"method":"external.watch"})", true);
  Send(R"({"method":"external._OnDOMContentLoaded"})", false);
  // Waiting for all three shows that the unlogged query was handled too, so its absence from the
  // log is not just a matter of time.
  ASSERT_TRUE(WaitForRequests(3));
  EXPECT_GE(log.Find("[request]onQuery query_id=" + std::to_string(host_.requests[0].query_id) +
                     ", request={\"method\":\"external.hello\"}"),
            0);
  EXPECT_GE(log.Find("[subscribe]onQuery query_id=" + std::to_string(host_.requests[1].query_id) +
                     ", request={\"method\":\"external.watch\"}"),
            0);
  // Find gives -1 when no line matches and an index from 0 otherwise, hence the comparisons with 0
  // above.
  EXPECT_EQ(log.Find("_OnDOMContentLoaded"), -1);
}

TEST_F(QueryTest, OnceClosingTheHostIsNotCalledAndTheQueryStaysPending) {
  // The request waits in the home thread's queue while the browser starts closing.
  CefRefPtr<BrowserInstance> instance = instance_;
  CefRefPtr<fakes::FakeBrowser> browser = browser_;
  CefRefPtr<fakes::FakeQueryCallback> callback(new fakes::FakeQueryCallback(false));
  // Not RunOnEngineThread: it would dispatch this thread's posted messages meanwhile, and the
  // request could reach the host before the browser starts closing.
  std::atomic<bool> ran{false};
  // Set last in the task on the UI thread and polled on this one, so it is atomic. The task refers
  // to locals of this test, which must therefore stay alive until the flag is seen.
  CefPostTask(TID_UI, CefCreateClosureTask([&] {
                instance->OnQuery(browser.get(), browser->fake_main_frame().get(), 9,
                                  L"{\"method\":\"external.hello\"}", false, callback.get());
                instance->DestroyBrowser(false);
                ran = true;
              }));
  // Posted messages stay in the queue during this wait, so the request is still undelivered when
  // DestroyBrowser has run. The flush that follows is the first chance for it to be dispatched.
  ASSERT_TRUE(testsupport::WaitHandlingSentOnly([&] { return ran.load(); }));
  ASSERT_TRUE(FlushToHost(instance));
  EXPECT_TRUE(host_.requests.empty());
  EXPECT_TRUE(instance->pending_queries().FindQuery(9));
}

// "external._OnDOMContentLoaded" shows the browser window the first navigation left hidden.
class DomContentLoadedTest : public QueryTest,
                             public ::testing::WithParamInterface<bool /*can take focus*/> {};

TEST_P(DomContentLoadedTest, ShowsTheHiddenWindowStopsTheTimerAndStillReachesTheHost) {
  const bool can_take_focus = GetParam();
  instance_->SetNavigateCanTakeFocus(can_take_focus);
  HWND window = browser_->fake_host()->GetWindowHandle();
  ASSERT_FALSE(IsWindowVisible(window));
  windowintegration::ArmShowTimer(window);
  // Lets the UI thread finish its queued work before the query is sent, so that the timer is in
  // place for the query to stop.
  ASSERT_TRUE(fakes::FlushEngineThread(TID_UI));

  Send(R"({"method":"external._OnDOMContentLoaded","sessionId":3})");
  EXPECT_TRUE(IsWindowVisible(window));
  BOOL timer_was_running = TRUE;
  // KillTimer serves as the probe: it returns zero when the window has no timer of that id. The
  // variable starts as TRUE, so the check cannot pass unless the call really ran.
  OnUi([&] { timer_was_running = KillTimer(window, windowintegration::kShowTimerId); });
  EXPECT_FALSE(timer_was_running);
  ASSERT_TRUE(WaitForRequests(1));
  EXPECT_EQ(host_.requests[0].request,
            R"({"method":"external._OnDOMContentLoaded","sessionId":3})");
  EXPECT_EQ(host_.requests[0].session_id, 3);
  EXPECT_EQ(instance_->pending_queries().size(), 1u);
}

// Runs the test with false and with true: the window must become visible whether or not it can
// take focus.
INSTANTIATE_TEST_SUITE_P(Focus, DomContentLoadedTest, ::testing::Bool());

TEST_F(QueryTest, DomContentLoadedLeavesAVisibleWindowAndItsTimerAlone) {
  HWND window = browser_->fake_host()->GetWindowHandle();
  OnUi([&] {
    ShowWindow(window, SW_SHOWNOACTIVATE);
    // One minute is far longer than the test should take, so the timer is not expected to fire by
    // itself before the probe below looks for it.
    SetTimer(window, windowintegration::kShowTimerId, 60000, nullptr);
  });
  Send(R"({"method":"external._OnDOMContentLoaded"})");
  // Starts as FALSE, the opposite of the expected result, so that only a successful KillTimer can
  // satisfy the check.
  BOOL timer_was_running = FALSE;
  OnUi([&] { timer_was_running = KillTimer(window, windowintegration::kShowTimerId); });
  EXPECT_TRUE(timer_was_running);
  ASSERT_TRUE(WaitForRequests(1));
}

// "external.getNorixCookie" is answered from the cookie store and never reaches the host.
class VendorCookieTest : public QueryTest {
 protected:
  static constexpr char kAsk[] = R"({"method":"external.getNorixCookie","sessionId":1})";

  void SetUp() override {
    QueryTest::SetUp();
    store_ = new fakes::FakeCookieManager();
    fakes::SetGlobalCookieManager(store_);
  }
  void TearDown() override {
    // The store is global to the process, so it is taken out here; a later test would otherwise
    // find this one's cookies.
    fakes::SetGlobalCookieManager(nullptr);
    QueryTest::TearDown();
  }
  SentQuery AskFrom(const std::wstring& page_url) {
    // The page's address decides whether the query is answered, so it has to be set before the
    // query goes out.
    browser_->fake_main_frame()->set_url(page_url);
    return Send(kAsk);
  }
  // A sub frame at `frame_url` asks, in a main frame at `page_url`.
  SentQuery AskFromSubFrame(const std::wstring& page_url, const std::wstring& frame_url) {
    browser_->fake_main_frame()->set_url(page_url);
    browser_->fake_sub_frame()->set_url(frame_url);
    return SendWide(Utf8ToWide(kAsk), false, next_query_id_++, browser_->fake_sub_frame().get());
  }
  // A late answer would slip past an immediate check. Work queued on the IO thread and then on the
  // home thread is run first, and only then must the callback, the host and the table all be
  // empty.
  void ExpectLeftAlone(const SentQuery& sent) {
    ASSERT_TRUE(fakes::FlushEngineThread(TID_IO));
    ASSERT_TRUE(FlushToHost(handle_));
    EXPECT_TRUE(sent.callback->calls().empty());
    EXPECT_TRUE(host_.requests.empty());
    EXPECT_EQ(instance_->pending_queries().size(), 0u);
  }

  CefRefPtr<fakes::FakeCookieManager> store_;
};

TEST_F(VendorCookieTest, AFilePageGetsUserAndTicketInVisitOrder) {
  // The answer follows the order of the store: ticket was added before user and so comes first,
  // each pair ending in a semicolon. The lang cookie is left out for its name, and the last cookie
  // for its site.
  store_->AddCookie(L"http://norixsoft.com", L"ticket", L"T-1");
  store_->AddCookie(L"http://norixsoft.com", L"lang", L"zh");
  store_->AddCookie(L"http://norixsoft.com", L"user", L"张三");
  store_->AddCookie(L"http://elsewhere.example", L"user", L"nobody");
  const SentQuery sent = AskFrom(L"file:///C:/app/index.html");
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !sent.callback->calls().empty(); }));
  const auto calls = sent.callback->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].success);
  EXPECT_EQ(calls[0].text, L"ticket=T-1;user=张三;");
  const auto visits = store_->visit_calls();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].url, L"http://norixsoft.com");
  EXPECT_TRUE(visits[0].include_http_only);
  ASSERT_TRUE(FlushToHost(handle_));
  EXPECT_TRUE(host_.requests.empty());
  EXPECT_EQ(instance_->pending_queries().size(), 0u);
}

TEST_F(VendorCookieTest, TheAllowedHostAndTheCookieDomainComeFromTheConfiguration) {
  // The page host and the cookie domain are given different values, so the answer below depends on
  // both settings being read, each for its own purpose.
  testsupport::ScopedConfig config(
      L"[Cef]\r\nNorixCookiePageHost=portal.vendor.test\r\nNorixCookieDomain=vendor.test\r\n");
  store_->AddCookie(L"http://vendor.test", L"user", L"u");
  const SentQuery sent = AskFrom(L"https://portal.vendor.test/account");
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !sent.callback->calls().empty(); }));
  EXPECT_EQ(sent.callback->calls()[0].text, L"user=u;");
}

TEST_F(VendorCookieTest, PagesOutsideTheAllowedPlacesAreLeftUnanswered) {
  store_->AddCookie(L"http://norixsoft.com", L"user", L"u");
  testsupport::LogCapture log;
  const SentQuery sent = AskFrom(L"https://evil.example/steal");
  ExpectLeftAlone(sent);
  // The page is refused before the store is asked, so no cookie is even visited.
  EXPECT_TRUE(store_->visit_calls().empty());
  EXPECT_GE(log.Find("getNorixCookie left unanswered"), 0);
}

// Only the main frame's own page counts: a frame inside an allowed page is refused whatever it
// holds, and so is one that is an allowed page itself.
TEST_F(VendorCookieTest, SubFramesAreLeftUnansweredWhereverTheyAndTheirPageComeFrom) {
  store_->AddCookie(L"http://norixsoft.com", L"user", L"u");
  const struct {
    const wchar_t* page_url;
    const wchar_t* frame_url;
  } cases[] = {
      {L"https://www.norixsoft.com/account", L"https://evil.example/frame"},
      {L"file:///C:/app/index.html", L"https://evil.example/frame"},
      {L"file:///C:/app/index.html", L"file:///C:/app/frame.html"},
      {L"https://evil.example/", L"https://www.norixsoft.com/frame"},
      {L"https://www.norixsoft.com/", L"https://www.norixsoft.com/frame"},
  };
  for (const auto& c : cases) {
    // A new capture for each row, because rows share frame addresses: the first two both use the
    // same one, and a line logged for the first could otherwise satisfy the second.
    testsupport::LogCapture log;
    const SentQuery sent = AskFromSubFrame(c.page_url, c.frame_url);
    ExpectLeftAlone(sent);
    EXPECT_GE(log.Find("getNorixCookie left unanswered: a sub frame may not read the cookies, "
                       "url=" +
                       WideToUtf8(c.frame_url)),
              0)
        << WideToUtf8(c.page_url) << " " << WideToUtf8(c.frame_url);
  }
  EXPECT_TRUE(store_->visit_calls().empty());
  // The main frame of the same page still gets its answer.
  const SentQuery sent = AskFrom(L"https://www.norixsoft.com/account");
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !sent.callback->calls().empty(); }));
  EXPECT_EQ(sent.callback->calls()[0].text, L"user=u;");
}

TEST_F(VendorCookieTest, AnEmptyStoreOrNoStoreLeavesTheQueryUnanswered) {
  // An empty store is visited, as the count of 1 shows, but finding no cookie gives silence rather
  // than an empty success. A store that refuses the visit and a missing store must end the same
  // way.
  ExpectLeftAlone(AskFrom(L"https://www.norixsoft.com/"));
  EXPECT_EQ(store_->visit_calls().size(), 1u);
  store_->set_refuse_visits(true);
  ExpectLeftAlone(AskFrom(L"https://www.norixsoft.com/"));
  fakes::SetGlobalCookieManager(nullptr);
  ExpectLeftAlone(AskFrom(L"https://www.norixsoft.com/"));
}

}  // namespace
}  // namespace bridgetest

namespace bridgetest {
namespace {

// Sessions end only from the frame whose calls carried them; the host never hears a frame end
// a session of another.
class SessionReleaseTest : public QueryTest {
 protected:
  // A frame comes to hold a session by sending a query that carries its id. The helper waits until
  // the host has that query, so a Release that follows cannot overtake it.
  void Call(CefRefPtr<CefFrame> frame, int session_id) {
    const size_t before = host_.requests.size();
    SendWide(Utf8ToWide("{\"method\":\"external.hello\",\"sessionId\":" +
                        std::to_string(session_id) + "}"),
             false, next_query_id_++, frame);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(WaitForRequests(before + 1));
  }
  // Stands in for the render process: argument 0 is the session id and argument 1 the text passed
  // on to the host. The message is delivered directly on the test thread, with the frame that
  // claims the session as its sender.
  void Release(CefRefPtr<CefFrame> frame, int session_id, const std::string& text) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("sessionReleased");
    message->GetArgumentList()->SetInt(0, session_id);
    message->GetArgumentList()->SetString(1, text);
    instance_->OnProcessMessageReceived(browser_.get(), frame, PID_RENDERER, message);
  }
  CefRefPtr<CefFrame> Main() { return browser_->fake_main_frame().get(); }
  CefRefPtr<CefFrame> Sub() { return browser_->fake_sub_frame().get(); }
};

TEST_F(SessionReleaseTest, AFrameEndsOnlyTheSessionsItsCallsCarried) {
  browsertest::ScopedHostCalls calls;
  instance_->RegisterSessionReleased(&browsertest::HostCalls::OnSession, nullptr);
  browser_->fake_sub_frame()->set_url(L"http://localhost:8080/frame.html");
  testsupport::LogCapture log;
  Call(Main(), 7);
  Call(Sub(), 8);
  // The two releases that must be refused come first: 7 is held by the main frame and 9 by no
  // frame. If either got through, it would appear ahead of the accepted ones.
  Release(Sub(), 7, "from the frame");
  Release(Sub(), 9, "never called");
  Release(Sub(), 8, "the frame's own");
  Release(Main(), 7, "the page's own");
  ASSERT_TRUE(testsupport::PumpUntil([&] { return calls.sessions.size() >= 2; }));
  ASSERT_TRUE(FlushToHost(handle_));
  // Comparing the whole list, after the flush, checks the order and also that neither refused
  // release reached the host.
  EXPECT_EQ(calls.sessions, (std::vector<std::pair<int, std::string>>{{8, "the frame's own"},
                                                                      {7, "the page's own"}}));
  EXPECT_GE(log.Find("sessionReleased session_id=7 refused: another frame holds the session, "
                     "frame url=http://localhost:8080/frame.html"),
            0);
  EXPECT_GE(log.Find("sessionReleased session_id=9 refused: a sub frame that made no call of "
                     "the session"),
            0);
}

TEST_F(SessionReleaseTest, AfterTheRenderProcessEndedNoFrameHoldsAnything) {
  browsertest::ScopedHostCalls calls;
  instance_->RegisterSessionReleased(&browsertest::HostCalls::OnSession, nullptr);
  Call(Sub(), 4);
  // Until here the sub frame holds session 4, and a release by the main frame would be refused as
  // another frame's. The end of the render process clears that hold, and a main frame may end a
  // session that no frame holds, which a sub frame may not.
  instance_->OnRenderProcessTerminated(browser_.get(), TS_PROCESS_CRASHED);
  // The new document of the main frame ends a session of the same id as its own.
  Release(Main(), 4, "new document");
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !calls.sessions.empty(); }));
  EXPECT_EQ(calls.sessions[0], std::make_pair(4, std::string("new document")));
}

}  // namespace
}  // namespace bridgetest

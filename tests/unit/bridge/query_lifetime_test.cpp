// How a query handed to the host ends: the response function's codes, the query exports'
// operations, subscriptions, the router's own cancellations and the log lines.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "bridge_test_fixture.h"

namespace bridgetest {
namespace {

// One answer as the page sees it. Successes carry no code of their own, so S() sets 0 and
// comparisons stay uniform.
struct Expected {
  bool success;
  int code;
  std::wstring text;
};

// Reads delivered(), which leaves out answers made after the query ended or was cancelled. Tests
// that must also see those ignored answers look at calls() instead.
std::vector<Expected> Delivered(const CefRefPtr<fakes::FakeQueryCallback>& callback) {
  std::vector<Expected> result;
  for (const auto& answer : callback->delivered())
    result.push_back({answer.success, answer.code, answer.text});
  return result;
}

// EXPECT_EQ on vectors of Expected needs this; it is found through the namespace of the type.
bool operator==(const Expected& a, const Expected& b) {
  return a.success == b.success && a.code == b.code && a.text == b.text;
}

// GoogleTest calls this to print a mismatch. Characters from 128 up become '?', so L"ok 页" prints
// as "ok ?" and two texts that differ only in such characters look the same in the message.
void PrintTo(const Expected& e, std::ostream* os) {
  *os << (e.success ? "Success(" : "Failure(") << e.code << ", \"";
  for (wchar_t c : e.text)
    *os << (c < 128 ? static_cast<char>(c) : '?');
  *os << "\")";
}

Expected S(const std::wstring& text) {
  return {true, 0, text};
}
Expected F(int code, const std::wstring& text) {
  return {false, code, text};
}

// The three ways in which the host can act on a query: the response function it received with the
// request, or one of two methods of the browser instance.
enum class Action { kRespond, kResponseQuery, kReleaseQuery };

// One action on one fresh query. The code is read only for kRespond, and kReleaseQuery reads
// neither code nor text. An empty page list means that the page must hear nothing, which is
// checked separately from whether the entry is still pending.
struct EndCase {
  const char* name;
  bool persistent;
  Action action;
  int code;             // kRespond
  const wchar_t* text;  // may be null
  std::vector<Expected> page;
  bool still_pending;
};

class EndTest : public QueryTest, public ::testing::WithParamInterface<EndCase> {};

// Nothing is pumped between the action and the checks, so the answer has to reach the callback,
// and the entry has to go or stay, before the host's call returns.
TEST_P(EndTest, WhatThePageReceivesAndWhetherTheQueryStays) {
  const EndCase c = GetParam();
  const SentQuery sent = Send(R"({"method":"external.hello"})", c.persistent);
  ASSERT_TRUE(WaitForRequests(1));
  const HostRequest got = host_.requests[0];
  switch (c.action) {
    case Action::kRespond:
      got.respond(got.query_id, c.code, c.text);
      break;
    case Action::kResponseQuery:
      instance_->ResponseQuery(got.query_id, c.text);
      break;
    case Action::kReleaseQuery:
      instance_->ReleaseQuery(got.query_id);
      break;
  }
  EXPECT_EQ(Delivered(sent.callback), c.page);
  // The entry is looked up by the id that was sent, and an empty result means that the query has
  // ended.
  EXPECT_EQ(static_cast<bool>(instance_->pending_queries().FindQuery(sent.query_id)),
            c.still_pending);
}

const wchar_t* const kNull = nullptr;

// For the response function, 0 is a success and a negative code is a failure; both end the query.
// A failure with null or empty text takes the text of its code: -1 with L"" gives "CefApi no such
// api", while -3 with its own text keeps that text. Code 1 means "later": the text is ignored and
// the entry stays. Codes above 1 drop the query, silently for a one-shot but with Failure(0,
// "unsubscribe...") for a subscription. ResponseQuery ends a one-shot but leaves a subscription
// open, and ReleaseQuery acts like a code above 1.
INSTANTIATE_TEST_SUITE_P(
    Ends,
    EndTest,
    ::testing::Values(
        EndCase{"OneShotRespondSuccess",
                false,
                Action::kRespond,
                0,
                L"ok 页",
                {S(L"ok 页")},
                false},
        EndCase{"OneShotRespondSuccessNullText",
                false,
                Action::kRespond,
                0,
                kNull,
                {S(L"")},
                false},
        EndCase{"PersistentRespondSuccess",
                true,
                Action::kRespond,
                0,
                L"last",
                {S(L"last"), F(0, L"no error")},
                false},
        EndCase{"EmptyTextTakesTheCodesText",
                false,
                Action::kRespond,
                -1,
                L"",
                {F(-1, L"CefApi no such api")},
                false},
        EndCase{"OwnTextWins",
                false,
                Action::kRespond,
                -3,
                L"no session 页",
                {F(-3, L"no session 页")},
                false},
        EndCase{"UnknownCodeNullText",
                false,
                Action::kRespond,
                -42,
                kNull,
                {F(-42, L"CefApi things go wrong")},
                false},
        EndCase{"UnknownException",
                false,
                Action::kRespond,
                -9998,
                kNull,
                {F(-9998, L"CefApi UnKownException")},
                false},
        EndCase{"UnknownError",
                false,
                Action::kRespond,
                -9999,
                L"",
                {F(-9999, L"CefApi UnKownError")},
                false},
        EndCase{"ParamNotOptional",
                false,
                Action::kRespond,
                -7,
                L"",
                {F(-7, L"CefAi param not optional")},
                false},
        EndCase{"PersistentNegative",
                true,
                Action::kRespond,
                -2,
                kNull,
                {F(-2, L"CefApi session released")},
                false},
        EndCase{"OneShotLater", false, Action::kRespond, 1, L"ignored", {}, true},
        EndCase{"PersistentLater", true, Action::kRespond, 1, L"ignored", {}, true},
        EndCase{"OneShotAboveOne", false, Action::kRespond, 2, L"ignored", {}, false},
        EndCase{"PersistentAboveOne",
                true,
                Action::kRespond,
                2,
                L"ignored",
                {F(0, L"unsubscribe...")},
                false},
        EndCase{"PersistentFarAboveOne",
                true,
                Action::kRespond,
                1000,
                kNull,
                {F(0, L"unsubscribe...")},
                false},
        EndCase{"OneShotResponseQuery",
                false,
                Action::kResponseQuery,
                0,
                L"answer 页",
                {S(L"answer 页")},
                false},
        EndCase{"OneShotResponseQueryNullText",
                false,
                Action::kResponseQuery,
                0,
                kNull,
                {S(L"")},
                false},
        EndCase{"PersistentResponseQueryIsNotAnEnd",
                true,
                Action::kResponseQuery,
                0,
                L"tick",
                {S(L"tick")},
                true},
        EndCase{"OneShotReleaseQuery", false, Action::kReleaseQuery, 0, kNull, {}, false},
        EndCase{"PersistentReleaseQuery",
                true,
                Action::kReleaseQuery,
                0,
                kNull,
                {F(0, L"unsubscribe...")},
                false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A single success on a subscription makes three calls on the callback: the success, then Failure
// "no error", then the cancel made by the release. The PersistentRespondSuccess case above shows
// that only the first two are delivered, because the second already ends the subscription.
TEST_F(QueryTest, APersistentSuccessIsFollowedOnlyByFailuresTheRouterIgnores) {
  const SentQuery sent = Send(R"({"method":"external.hello"})", true);
  ASSERT_TRUE(WaitForRequests(1));
  host_.requests[0].respond(sent.query_id, 0, L"x");
  const auto calls = sent.callback->calls();
  // Fatal on purpose, since the lines below index up to calls[2].
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].success);
  EXPECT_EQ(calls[1].text, L"no error");
  EXPECT_EQ(calls[2].text, L"unsubscribe...");  // the release's cancel, after the end
}

// The hook runs inside OnRequest, so the query is answered and removed while the library is still
// in its call to the host. The entry must therefore be registered before the host is called, and
// the library must cope with its disappearance during that call.
TEST_F(QueryTest, TheHostMayAnswerInsideTheRequestCallback) {
  host_.on_request = [](const HostRequest& got) { got.respond(got.query_id, 0, L"at once"); };
  const SentQuery sent = Send(R"({"method":"external.hello"})");
  ASSERT_TRUE(WaitForRequests(1));
  EXPECT_EQ(Delivered(sent.callback), std::vector<Expected>{S(L"at once")});
  // The callback ran on the home thread, the one on which the host answered, not on the UI thread
  // that sent the query.
  EXPECT_EQ(sent.callback->calls()[0].thread_id, home_thread_id_);
  EXPECT_EQ(instance_->pending_queries().size(), 0u);
}

// Answers are matched by query id, not by order of arrival: the second query is answered first,
// and each callback still gets its own text.
TEST_F(QueryTest, TheHostMayAnswerLaterFromAnyThread) {
  const SentQuery one = Send(R"({"method":"external.a"})");
  const SentQuery two = Send(R"({"method":"external.b"})");
  ASSERT_TRUE(WaitForRequests(2));
  // One function pointer serves both queries, because it belongs to the browser and the id picks
  // the entry.
  DZ_ResponseFunction respond = host_.requests[0].respond;
  DWORD worker = 0;
  std::thread([&] {
    worker = GetCurrentThreadId();
    respond(two.query_id, 0, L"second first");
    respond(one.query_id, -4, nullptr);
  }).join();
  // The join above makes these reads safe from a race with the worker, and nothing is pumped
  // because the answers were made directly on that thread.
  EXPECT_EQ(Delivered(two.callback), std::vector<Expected>{S(L"second first")});
  EXPECT_EQ(Delivered(one.callback),
            std::vector<Expected>{F(-4, L"CefApi invalid argument format")});
  // The answer is not moved to another thread: the callback runs on whichever thread the host
  // used.
  EXPECT_EQ(two.callback->calls()[0].thread_id, worker);
}

// The host may keep the plain function pointer longer than the browser lives. Calls made then must
// neither reach the page's callback nor need the instance; they are dropped, with a log line that
// names the id and the code.
TEST_F(QueryTest, TheResponseFunctionStaysHarmlessAfterItsBrowserIsGone) {
  const SentQuery sent = Send(R"({"method":"external.hello"})");
  ASSERT_TRUE(WaitForRequests(1));
  DZ_ResponseFunction respond = host_.requests[0].respond;
  Close(handle_);
  // Closing lets go of the other references only as messages are handled. Pumping until the
  // fixture's reference is the only one left ensures that the reset below really destroys the
  // instance.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return instance_->HasOneRef(); }));
  instance_ = nullptr;  // the last reference: the instance and its pending table are gone
  testsupport::LogCapture log;
  std::thread([&] {
    respond(sent.query_id, 0, L"too late");
    respond(sent.query_id, -3, nullptr);
  }).join();
  EXPECT_TRUE(sent.callback->calls().empty());
  EXPECT_TRUE(log.Contains("onQueryReturn after the browser was released, dropped: query_id=" +
                           std::to_string(sent.query_id) + ", ret=-3"));
}

// Four kinds of stray answer are tried against one pending query: through another browser, for an
// id never sent, through the reference count calls, and after it has already been answered. None
// may call the callback or remove the entry before the real answer comes.
TEST_F(QueryTest, AnswersForQueriesThatAreNotPendingDoNothing) {
  const SentQuery sent = Send(R"({"method":"external.hello"})");
  ASSERT_TRUE(WaitForRequests(1));
  // Another browser's response function knows only its own queries.
  CefRefPtr<BrowserInstance> other = Instance(Create());
  other->response_function()(sent.query_id, 0, L"wrong browser");
  other->ResponseQuery(sent.query_id, L"wrong browser");
  other->ReleaseQuery(sent.query_id);
  // Unknown ids.
  host_.requests[0].respond(sent.query_id + 1, 0, L"unknown");
  instance_->AddQueryRef(12345);
  instance_->ReleaseQueryRef(12345);
  instance_->ReleaseQuery(12345);
  EXPECT_TRUE(sent.callback->calls().empty());
  // The entry is still there after all the stray calls, so the answer below is the first that
  // counts.
  ASSERT_TRUE(instance_->pending_queries().FindQuery(sent.query_id));
  // Answered once, then again.
  host_.requests[0].respond(sent.query_id, 0, L"first");
  host_.requests[0].respond(sent.query_id, -1, L"second");
  // The first answer removed the one-shot's entry, so the second finds nothing to fail.
  EXPECT_EQ(sent.callback->calls().size(), 1u);
}

// Code 1 leaves the query pending, so the later ResponseQuery is the one real answer. Fixed ids
// such as 41 let the expected log lines be written out as literals.
TEST_F(QueryTest, ResponseQueryAnswersOnceAndLogsTheTimeCost) {
  testsupport::LogCapture log;
  const SentQuery sent = SendWide(L"{\"method\":\"external.hello\"}", false, 41);
  ASSERT_TRUE(WaitForRequests(1));
  host_.requests[0].respond(41, 1, nullptr);  // answered later
  instance_->ResponseQuery(41, L"first");
  instance_->ResponseQuery(41, L"second");
  EXPECT_EQ(Delivered(sent.callback), std::vector<Expected>{S(L"first")});
  // The two spaces before query_id are part of the logged text and must match exactly.
  const int answered = log.Find("[response]onQueryReturn  query_id=41, response=first time_cost=");
  ASSERT_GE(answered, 0);
  // The duration varies from run to run, so only its shape is checked: digits and "ms" at the very
  // end of the line.
  EXPECT_TRUE(std::regex_search(log.lines()[answered], std::regex("time_cost=[0-9]+ms$")))
      << log.lines()[answered];
  // Find returns a line's position, so being greater means that the refusal was logged after the
  // answer.
  EXPECT_GT(log.Find("onQueryReturn query not found!!! query_id=41, response=second"), answered);
}

// Each ResponseQuery on a subscription is one more success and leaves it open. ReleaseQuery sends
// the closing failure and removes the entry, which is why the fourth tick is not delivered but
// logged as not found.
TEST_F(QueryTest, ASubscriptionTakesManyAnswersUntilReleased) {
  testsupport::LogCapture log;
  const SentQuery sent = SendWide(L"{\"method\":\"external.watch\"}", true, 42);
  ASSERT_TRUE(WaitForRequests(1));
  for (const wchar_t* tick : {L"1", L"2", L"3"})
    instance_->ResponseQuery(42, tick);
  instance_->ReleaseQuery(42);
  instance_->ResponseQuery(42, L"4");
  EXPECT_EQ(Delivered(sent.callback),
            (std::vector<Expected>{S(L"1"), S(L"2"), S(L"3"), F(0, L"unsubscribe...")}));
  int notify_lines = 0;
  // The comparison adds 1 for each line that matches, so the total counts only the three accepted
  // ticks.
  for (const auto& line : log.lines())
    notify_lines += line.find("[notify]onQueryReturn query_id=42, response=") != std::string::npos;
  EXPECT_EQ(notify_lines, 3);
  EXPECT_GE(log.Find("onQueryReturn query not found!!! query_id=42, response=4"), 0);
}

// The reference count the host can change is bookkeeping alone. It starts at 1, two AddQueryRef
// calls make it 3 and three releases bring it to 0, yet the entry stays and can still be answered.
// Only an answer or ReleaseQuery ends the query.
TEST_F(QueryTest, TheHostsCountNeitherKeepsNorEndsAQuery) {
  const SentQuery sent = SendWide(L"{\"method\":\"external.hello\"}", false, 43);
  ASSERT_TRUE(WaitForRequests(1));
  instance_->AddQueryRef(43);
  instance_->AddQueryRef(43);
  EXPECT_EQ(instance_->pending_queries().FindQuery(43)->ref_count(), 3);
  for (int i = 0; i < 3; ++i)
    instance_->ReleaseQueryRef(43);
  EXPECT_EQ(instance_->pending_queries().FindQuery(43)->ref_count(), 0);
  instance_->ResponseQuery(43, L"still here");
  EXPECT_EQ(Delivered(sent.callback), std::vector<Expected>{S(L"still here")});
}

// A cancel by the router does not remove the entry: both stay in the table until the host answers.
// That late answer is still logged and clears the entry, but the page receives nothing.
TEST_F(QueryTest, AQueryTheRouterCancelledStaysUntilTheHostEndsIt) {
  testsupport::LogCapture log;
  const SentQuery one_shot = SendWide(L"{\"method\":\"external.a\"}", false, 44);
  const SentQuery subscription = SendWide(L"{\"method\":\"external.b\"}", true, 45);
  ASSERT_TRUE(WaitForRequests(2));
  // cefQueryCancel: the router stops listening and tells the handler, which keeps the entries.
  for (const SentQuery* sent : {&one_shot, &subscription}) {
    // The callback is cancelled before the handler is told, so it is already deaf when
    // OnQueryCanceled runs.
    sent->callback->CancelByRouter();
    OnUi([&] {
      instance_->OnQueryCanceled(browser_.get(), browser_->fake_main_frame().get(), sent->query_id);
    });
  }
  EXPECT_EQ(instance_->pending_queries().size(), 2u);
  instance_->ResponseQuery(44, L"too late");
  EXPECT_FALSE(instance_->pending_queries().FindQuery(44));
  EXPECT_GE(log.Find("[response]onQueryReturn  query_id=44, response=too late time_cost="), 0);
  // Requests arrive in the order sent, so index 1 is the subscription.
  host_.requests[1].respond(45, 0, L"too late");
  EXPECT_FALSE(instance_->pending_queries().FindQuery(45));
  EXPECT_TRUE(one_shot.callback->delivered().empty());
  EXPECT_TRUE(subscription.callback->delivered().empty());
  // The one call is the late answer itself; the cancel is not recorded as a call.
  EXPECT_EQ(one_shot.callback->calls().size(), 1u);  // sent, but nobody listens
}

// Successes are tagged by the kind of query, [response] for a one-shot and [notify] for a
// subscription. A failure also logs the whole request, the code and the error text.
TEST_F(QueryTest, ResponseFunctionAnswersAreLogged) {
  testsupport::LogCapture log;
  SendWide(L"{\"method\":\"external.a\"}", false, 46);
  SendWide(L"{\"method\":\"external.b\"}", true, 47);
  SendWide(L"{\"method\":\"external.c\",\"k\":1}", false, 48);
  ASSERT_TRUE(WaitForRequests(3));
  DZ_ResponseFunction respond = host_.requests[0].respond;
  respond(46, 0, L"fine");
  respond(47, 0, L"done");
  respond(48, -3, L"mine");
  EXPECT_GE(log.Find("[response]onQueryReturn query_id=46, response=fine"), 0);
  EXPECT_GE(log.Find("[notify]onQueryReturn query_id=47, response=done"), 0);
  const int failed = log.Find(
      "[response]onQueryReturn, invoke failed, request={\"method\":\"external.c\",\"k\":1}, "
      "ret=-3, errorInfo=mine");
  ASSERT_GE(failed, 0);
  // The failure has to be written at error level, so the captured line must contain the level's
  // name as well as the message.
  EXPECT_NE(log.lines()[failed].find("ERROR"), std::string::npos) << log.lines()[failed];
}

// A second query with an id still in use takes over the entry, so the table holds one, not two.
// The first callback is dropped with no answer and no failure, and later answers go to the second
// alone.
TEST_F(QueryTest, TheSameIdReplacesTheEntryWithoutAWord) {
  const SentQuery first = SendWide(L"{\"method\":\"external.a\"}", true, 50);
  const SentQuery second = SendWide(L"{\"method\":\"external.b\"}", true, 50);
  ASSERT_TRUE(WaitForRequests(2));
  EXPECT_EQ(instance_->pending_queries().size(), 1u);
  instance_->ResponseQuery(50, L"x");
  EXPECT_TRUE(first.callback->calls().empty());
  EXPECT_EQ(Delivered(second.callback), std::vector<Expected>{S(L"x")});
}

}  // namespace
}  // namespace bridgetest

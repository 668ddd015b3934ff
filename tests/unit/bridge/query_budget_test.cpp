// The byte budget of a browser's waiting page requests: what it takes and gives back, and what a
// page that keeps sending huge requests the host does not answer gets.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "bridge/pending_queries.h"
#include "bridge/query_budget.h"
#include "bridge_test_fixture.h"
#include "fake_engine_threads.h"
#include "common/string_convert.h"

using namespace dz;
using dz::bridge::PendingQueries;
using dz::bridge::QueryBudget;

namespace bridgetest {
namespace {

constexpr size_t kEntry = QueryBudget::kEntryBytes;

TEST(QueryBudgetTest, ChargesFitUpToTheLimitAndGiveTheirBytesBackWhenTheyGo) {
  QueryBudget budget(10 * kEntry);
  QueryBudget::Charge first, second, third;
  ASSERT_TRUE(budget.Take(4 * kEntry, &first));  // costs 5 entries
  EXPECT_EQ(budget.used(), 5 * kEntry);
  EXPECT_TRUE(budget.HasRoomFor(4 * kEntry));
  EXPECT_FALSE(budget.HasRoomFor(4 * kEntry + 1));
  ASSERT_TRUE(budget.Take(4 * kEntry, &second));
  EXPECT_EQ(budget.used(), 10 * kEntry);
  EXPECT_FALSE(budget.Take(0, &third));
  EXPECT_EQ(third.bytes(), 0u);
  EXPECT_EQ(budget.used(), 10 * kEntry);  // a refused charge takes nothing

  // Moving a charge moves its bytes; only the last holder gives them back.
  QueryBudget::Charge moved(std::move(first));
  EXPECT_EQ(budget.used(), 10 * kEntry);
  { QueryBudget::Charge gone(std::move(moved)); }
  EXPECT_EQ(budget.used(), 5 * kEntry);
  second = QueryBudget::Charge();
  EXPECT_EQ(budget.used(), 0u);

  // A request longer than the whole budget never fits, even alone; nor one whose cost overflows.
  EXPECT_FALSE(budget.HasRoomFor(10 * kEntry));
  EXPECT_FALSE(budget.Take(10 * kEntry, &third));
  EXPECT_FALSE(budget.HasRoomFor(static_cast<size_t>(-1) - kEntry / 2));
  EXPECT_FALSE(budget.Take(static_cast<size_t>(-1) - kEntry / 2, &third));
}

TEST(QueryBudgetTest, AChargeOutlivesItsBudget) {
  QueryBudget::Charge kept;
  {
    QueryBudget budget(4 * kEntry);
    ASSERT_TRUE(budget.Take(kEntry, &kept));
  }
  kept = QueryBudget::Charge();  // gives back to a count that outlived the budget: no crash
}

TEST(QueryBudgetTest, TheTableChargesEveryEntryUntilItsLastHolderLetsItGo) {
  PendingQueries table(3 * (100 + kEntry));
  const std::string request(100, 'r');
  ASSERT_TRUE(table.AddQuery(1, nullptr, false, request));
  std::shared_ptr<RequestQuery> held = table.AddQuery(2, nullptr, false, request);
  ASSERT_TRUE(held);
  ASSERT_TRUE(table.AddQuery(3, nullptr, false, request));
  EXPECT_EQ(table.AddQuery(4, nullptr, false, request), nullptr);
  EXPECT_EQ(table.FindQuery(4), nullptr);
  EXPECT_EQ(table.size(), 3u);

  table.ReleaseQuery(1);
  EXPECT_TRUE(table.AddQuery(4, nullptr, false, request)) << "a release gives its bytes back";
  // Released but still held (a host call on its way): its bytes stay taken.
  table.ReleaseQuery(2);
  EXPECT_EQ(table.AddQuery(5, nullptr, false, request), nullptr);
  held.reset();
  EXPECT_TRUE(table.AddQuery(5, nullptr, false, request));
  // An entry replaced under the same id gives its bytes back.
  table.ReleaseQuery(3);
  EXPECT_TRUE(table.AddQuery(5, nullptr, false, request));
  EXPECT_EQ(table.budget().used(), 2 * (100 + kEntry));
}

// Requests of about 12 MiB: five fit in a browser's budget, the sixth does not.
std::string HugeRequest(char fill) {
  return R"({"method":"external.big","data":")" + std::string(12u * 1024 * 1024, fill) + "\"}";
}

class QueryBudgetFlood : public QueryTest {
 protected:
  static void ExpectRefused(const SentQuery& sent) {
    EXPECT_TRUE(sent.handled);
    const auto calls = sent.callback->delivered();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].success);
    EXPECT_EQ(calls[0].code, -10);
    EXPECT_EQ(calls[0].text, L"CefApi client internal error");
  }
};

TEST_F(QueryBudgetFlood, RequestsPastTheBudgetFailAtOnceAndAnAnswerMakesRoom) {
  testsupport::LogCapture log;
  std::vector<SentQuery> held;
  for (int i = 0; i < 5; ++i)
    held.push_back(Send(HugeRequest(static_cast<char>('a' + i)), i == 0));
  ASSERT_TRUE(WaitForRequests(5));
  for (const SentQuery& sent : held)
    EXPECT_TRUE(sent.callback->calls().empty());

  const SentQuery refused = Send(HugeRequest('x'));
  ExpectRefused(refused);
  ASSERT_TRUE(FlushToHost(handle_));
  EXPECT_EQ(host_.requests.size(), 5u) << "the host never sees a refused request";
  EXPECT_EQ(instance_->pending_queries().size(), 5u);
  EXPECT_EQ(instance_->pending_queries().FindQuery(refused.query_id), nullptr);
  const int line = log.Find("[request]onQuery query_id=" + std::to_string(refused.query_id) +
                            ", refused: the browser's waiting requests would pass their budget");
  ASSERT_GE(line, 0);
  EXPECT_NE(log.lines()[line].find("ERROR"), std::string::npos) << log.lines()[line];
  // A small request still fits in what is left.
  const SentQuery small = Send(R"({"method":"external.small"})");
  ASSERT_TRUE(WaitForRequests(6));
  EXPECT_TRUE(small.callback->calls().empty());

  // The host answers one: its bytes come back, and the next huge request is taken.
  host_.requests[1].respond(host_.requests[1].query_id, 0, L"done");
  const SentQuery next = Send(HugeRequest('y'));
  ASSERT_TRUE(WaitForRequests(7));
  EXPECT_TRUE(next.callback->calls().empty());
  EXPECT_EQ(host_.requests[6].request, HugeRequest('y'));
}

TEST_F(QueryBudgetFlood, ARequestOnItsWayToTheHostKeepsItsBytesUntilTheHostHasIt) {
  const std::wstring huge = Utf8ToWide(HugeRequest('a'));
  CefRefPtr<fakes::FakeQueryCallback> last = new fakes::FakeQueryCallback(false);
  CefRefPtr<BrowserInstance> instance = instance_;
  CefRefPtr<fakes::FakeBrowser> browser = browser_;
  size_t pending_after_release = 99;
  // The home thread runs no host call meanwhile: five requests are taken and released at once,
  // their texts still on their way to the host.
  ASSERT_TRUE(fakes::RunOnEngineThreadHoldingMessages(TID_UI, [&] {
    for (int64_t id = 1; id <= 5; ++id) {
      instance->OnQuery(browser.get(), browser->fake_main_frame().get(), id, huge, false,
                        new fakes::FakeQueryCallback(false));
      instance->ReleaseQuery(id);
    }
    pending_after_release = instance->pending_queries().size();
    instance->OnQuery(browser.get(), browser->fake_main_frame().get(), 6, huge, false, last.get());
  }));
  EXPECT_EQ(pending_after_release, 0u);
  SentQuery refused;
  refused.handled = true;
  refused.callback = last;
  ExpectRefused(refused);
  ASSERT_TRUE(WaitForRequests(5));
  EXPECT_EQ(host_.requests[4].request, HugeRequest('a'));
  // The host has had them: their bytes are back.
  const SentQuery later = Send(HugeRequest('c'));
  ASSERT_TRUE(WaitForRequests(6));
  EXPECT_TRUE(later.callback->calls().empty());
}

TEST_F(QueryBudgetFlood, EachBrowserHasABudgetOfItsOwn) {
  for (int i = 0; i < 5; ++i)
    Send(HugeRequest('a'));
  ExpectRefused(Send(HugeRequest('b')));
  const int other_handle = Create();
  CefRefPtr<BrowserInstance> other = Instance(other_handle);
  CefRefPtr<fakes::FakeBrowser> other_browser = Complete(other_handle);
  other->RegisterRequest(&HostRecorder::OnRequest, nullptr);
  CefRefPtr<fakes::FakeQueryCallback> callback = new fakes::FakeQueryCallback(false);
  const std::wstring request = Utf8ToWide(HugeRequest('c'));
  bool handled = false;
  OnUi([&] {
    handled = other->OnQuery(other_browser.get(), other_browser->fake_main_frame().get(), 77,
                             request, false, callback.get());
  });
  EXPECT_TRUE(handled);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return host_.requests.size() >= 6; }));
  EXPECT_TRUE(callback->calls().empty());
  EXPECT_EQ(other->pending_queries().size(), 1u);
}

TEST_F(QueryBudgetFlood, ARequestThatCannotReachTheHomeThreadFailsAtOnce) {
  testsupport::LogCapture log;
  instance_->CloseAsyncHandle();
  for (bool persistent : {false, true}) {
    const SentQuery sent = Send(R"({"method":"external.lost"})", persistent);
    ExpectRefused(sent);
    EXPECT_EQ(instance_->pending_queries().FindQuery(sent.query_id), nullptr);
    EXPECT_GE(log.Find("onQuery query_id=" + std::to_string(sent.query_id) +
                       ", refused: the home thread cannot be reached"),
              0);
  }
  EXPECT_EQ(instance_->pending_queries().budget().used(), 0u);
  EXPECT_TRUE(host_.requests.empty());
}

}  // namespace
}  // namespace bridgetest

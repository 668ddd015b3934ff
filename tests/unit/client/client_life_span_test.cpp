// The client handler's creation, closing and process-message routing.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "client_test_fixture.h"
#include "support/home_queue_flush.h"

namespace clienttest {
namespace {

using fakes::FakeMessageRouter;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class LifeSpanTest : public ClientHandlerTest {};

TEST_F(LifeSpanTest, AfterCreatedMakesTheRouterAndReportsDirectlyThenOnTheHomeThread) {
  auto browser = MakeBrowser();
  OnUi([&] { handler_->OnAfterCreated(browser.get()); });

  auto routers = fakes::CreatedRouters();
  ASSERT_EQ(routers.size(), 1u);
  EXPECT_EQ(routers[0]->config().js_query_function.ToString(), "cefQuery");
  EXPECT_EQ(routers[0]->config().js_cancel_function.ToString(), "cefQueryCancel");
  ASSERT_EQ(routers[0]->handlers().size(), 1u);
  // The delegate is cast to its handler base before comparing, because a base class may sit at a
  // different address inside the object.
  EXPECT_EQ(routers[0]->handlers()[0],
            static_cast<CefMessageRouterBrowserSide::Handler*>(delegate_.get()));
  EXPECT_EQ(handler_->message_router().get(), routers[0].get());

  // Needs no wait: this report is made inside the callback, which OnUi has already run. The thread
  // id confirms that it was not posted.
  auto direct = delegate_->reports("OnAfterCreated");
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].thread_id, fakes::EngineThreadId(TID_UI));

  // This report goes through the home thread's queue, so the test has to pump before it can
  // arrive.
  ASSERT_TRUE(WaitForReports("OnBrowserCreated"));
  auto posted = delegate_->reports("OnBrowserCreated");
  EXPECT_EQ(posted[0].thread_id, home_thread_id_);
  EXPECT_EQ(posted[0].browser.get(), browser.get());
  EXPECT_EQ(delegate_->operations().front(), "OnAfterCreated");
}

TEST_F(LifeSpanTest, LateCreationAfterMarkClosingSetsNothingUpAndClosesTheBrowser) {
  auto browser = MakeBrowser();
  // Stands for a browser whose creation finishes after closing has begun.
  handler_->MarkClosing();
  OnUi([&] { handler_->OnAfterCreated(browser.get()); });
  ASSERT_TRUE(WaitForPostedReports());

  EXPECT_TRUE(fakes::CreatedRouters().empty());
  EXPECT_EQ(delegate_->count("OnBrowserCreated"), 0);
  // The delegate still learns which browser it was, so that its close is recognised.
  EXPECT_EQ(delegate_->count("OnAfterCreated"), 1);
  EXPECT_EQ(browser->fake_host()->close_calls(), std::vector<bool>{true});
}

TEST_F(LifeSpanTest, BeforeCloseDetachesTheRouterAndReportsDirectlyBeforeThePostedClose) {
  auto browser = MakeBrowser();
  OnUi([&] { handler_->OnAfterCreated(browser.get()); });
  // Keeps a reference of its own, so the router can still be examined after the handler has
  // finished with it.
  auto router = fakes::CreatedRouters().at(0);

  OnUi([&] {
    // Returning false lets the engine go on with its normal closing, so OnBeforeClose follows in
    // the same order as in a real close.
    EXPECT_FALSE(handler_->DoClose(browser.get()));
    handler_->OnBeforeClose(browser.get());
  });
  EXPECT_EQ(router->before_close_calls(), 1);
  EXPECT_TRUE(router->handlers().empty());

  ASSERT_TRUE(WaitForReports("OnBrowserClosed"));
  ASSERT_TRUE(WaitForReports("OnDoClose"));
  // Taken after both waits, so the posted reports are in the list. Both iterators point into this
  // one copy, which makes comparing their positions valid.
  const auto operations = delegate_->operations();
  const auto before = std::find(operations.begin(), operations.end(), "OnBeforeClose");
  const auto closed = std::find(operations.begin(), operations.end(), "OnBrowserClosed");
  ASSERT_NE(before, operations.end());
  EXPECT_LT(before, closed);
  EXPECT_EQ(delegate_->reports("OnBeforeClose")[0].thread_id, fakes::EngineThreadId(TID_UI));
  EXPECT_EQ(delegate_->reports("OnBrowserClosed")[0].thread_id, home_thread_id_);
  EXPECT_EQ(delegate_->reports("OnDoClose")[0].thread_id, home_thread_id_);
}

struct MessageCase {
  const wchar_t* name;
  bool delivered;  // to the delegate, on the home thread
  bool offered;    // to the router
};

class ProcessMessageTest : public ClientHandlerTest,
                           public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ProcessMessageTest, RoutesByExactName) {
  const MessageCase c = GetParam();
  auto browser = MakeBrowser();
  OnUi([&] { handler_->OnAfterCreated(browser.get()); });
  auto router = fakes::CreatedRouters().at(0);
  // The router accepts whatever it is offered, so handled is true on both routes. Only the
  // delegate's report and the router's list tell who got the message.
  router->set_claims_messages(true);

  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(c.name);
  // A value to look for later: the copy given to the delegate must carry the arguments as well as
  // the name.
  message->GetArgumentList()->SetInt(0, 7);
  bool handled = false;
  OnUi([&] {
    handled = handler_->OnProcessMessageReceived(browser.get(), browser->fake_main_frame().get(),
                                                 PID_RENDERER, message);
  });
  EXPECT_TRUE(handled);
  if (c.delivered) {
    ASSERT_TRUE(WaitForReports("OnProcessMessageReceived"));
    const Report report = delegate_->reports("OnProcessMessageReceived")[0];
    EXPECT_EQ(report.thread_id, home_thread_id_);
    EXPECT_EQ(report.text, c.name);
    // A copy: the engine's message is not kept past the callback.
    EXPECT_NE(report.message.get(), message.get());
    EXPECT_EQ(report.message->GetArgumentList()->GetInt(0), 7);
  } else {
    ASSERT_TRUE(WaitForPostedReports());
    EXPECT_EQ(delegate_->count("OnProcessMessageReceived"), 0);
  }
  EXPECT_EQ(router->offered_messages().size(), c.offered ? 1u : 0u);
}

// The match is case-sensitive: NotifyMessage and sessionreleased differ from the delegate's names
// only in case and go to the router. The suite has no name generator, so the cases show up by
// number, starting at 0.
INSTANTIATE_TEST_SUITE_P(Names,
                         ProcessMessageTest,
                         ::testing::Values(MessageCase{L"notifymessage", true, false},
                                           MessageCase{L"sessionReleased", true, false},
                                           MessageCase{L"NotifyMessage", false, true},
                                           MessageCase{L"sessionreleased", false, true},
                                           MessageCase{L"cefQueryMsg", false, true}));

TEST_F(LifeSpanTest, MessagesForTheRouterBeforeItExistsAreNotHandled) {
  auto browser = MakeBrowser();
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("cefQueryMsg");
  // Starts as true, so the false below must come from the handler. OnAfterCreated was not called,
  // so there is no router to take a message that is handled in the test above.
  bool handled = true;
  OnUi([&] {
    handled = handler_->OnProcessMessageReceived(browser.get(), browser->fake_main_frame().get(),
                                                 PID_RENDERER, message);
  });
  EXPECT_FALSE(handled);
}

TEST_F(LifeSpanTest, WithoutADelegateEveryReportIsDropped) {
  // A handler of its own with a null delegate, in place of the fixture's.
  CefRefPtr<ClientHandler> handler(new ClientHandler(nullptr, nullptr));
  auto browser = MakeBrowser();
  OnUi([&] {
    handler->OnAfterCreated(browser.get());
    handler->OnTitleChange(browser.get(), "title");
    handler->OnBeforeClose(browser.get());
  });
  // Runs whatever this handler posted, so a report that still reached for the missing delegate
  // would do so here, inside the test. The router is made even without a delegate, but has no
  // handler registered.
  ASSERT_TRUE(testwait::FlushHomeQueue(handler));
  ASSERT_EQ(fakes::CreatedRouters().size(), 1u);
  EXPECT_TRUE(fakes::CreatedRouters()[0]->handlers().empty());
}

TEST_F(LifeSpanTest, ReportsQueuedWhenTheDelegateDetachesAreDropped) {
  auto browser = MakeBrowser();
  // Queued from the UI thread, while the home thread does not pump.
  ASSERT_TRUE(fakes::RunOnEngineThreadHoldingMessages(
      TID_UI, [&] { handler_->OnTitleChange(browser.get(), "queued"); }));
  // The title report is already queued but has not run. Detaching now means that the delegate has
  // to be looked up when the report runs, not when it was queued; the wait below then runs it
  // without effect.
  handler_->DetachDelegate();
  ASSERT_TRUE(WaitForPostedReports());
  EXPECT_EQ(delegate_->count("OnTitleChange"), 0);
}

}  // namespace
}  // namespace clienttest

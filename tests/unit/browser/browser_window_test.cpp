// Browsers in the host's window tree: the top-level window they follow, the shown state they
// tell the render side, the show timer, and the order of the closing reports.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "browser/window_integration.h"
#include "browser_test_fixture.h"
#include "fake_request.h"

using namespace dz;

namespace browsertest {
namespace {

// Collects the flag of each shown-state message in the order sent, so a comparison checks the
// number of messages as well as their values.
std::vector<bool> ShownStates(CefRefPtr<fakes::FakeBrowser> browser) {
  std::vector<bool> states;
  for (const auto& message :
       browser->fake_main_frame()->sent_messages(L"TopParentWndShowWindowNotify"))
    states.push_back(message->GetArgumentList()->GetBool(0));
  return states;
}

TEST_F(BrowserTest, TwoBrowsersUnderOneTopLevelWindowFollowItTogether) {
  const HWND top = top_->hwnd();
  // Read before any browser attaches, while the window still has its own procedure;
  // PreviousProcedure must give this value back later.
  const auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(top, GWLP_WNDPROC));
  // A second parent under the same top-level window: the two browsers share no direct parent, only
  // the top-level ancestor by which they are followed.
  testsupport::HostWindow other_parent(top, RECT{0, 0, 50, 50});
  const int first = Create();
  const int second = manager_->CreateBrowser(other_parent.hwnd(), RECT{0, 0, 20, 20}, false, L"");
  auto first_browser = Complete(first);
  auto second_browser = Complete(second);

  EXPECT_EQ(Instance(first)->top_parent_hwnd(), top);
  EXPECT_EQ(Instance(second)->top_parent_hwnd(), top);
  EXPECT_EQ(windowintegration::BrowserCount(top), 2u);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(top, GWLP_WNDPROC)),
            &windowintegration::TopParentWndProc);
  // Replaced once: what it calls on is still the window's own procedure.
  EXPECT_EQ(windowintegration::PreviousProcedure(top), original);

  // Drops what was recorded during setup, so that the count below covers just the one hide and the
  // one show.
  top_->clear_messages();
  // ShowWindow calls the window procedure directly on this thread, so the states can be checked at
  // once without pumping.
  ShowWindow(top, SW_HIDE);
  EXPECT_EQ(ShownStates(first_browser), std::vector<bool>{false});
  EXPECT_EQ(ShownStates(second_browser), std::vector<bool>{false});
  ShowWindow(top, SW_SHOWNOACTIVATE);
  EXPECT_EQ(ShownStates(first_browser), (std::vector<bool>{false, true}));
  EXPECT_EQ(ShownStates(second_browser), (std::vector<bool>{false, true}));
  // The window's own procedure still got its messages.
  int shows = 0;
  for (const auto& message : top_->messages())
    shows += message.message == WM_SHOWWINDOW;
  EXPECT_EQ(shows, 2);

  SetWindowPos(top, nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_GE(first_browser->fake_host()->move_notifications(), 1);
  EXPECT_GE(second_browser->fake_host()->move_notifications(), 1);

  // Closing one browser leaves the other attached.
  Close(first);
  // Detaching happens on the home thread after the close was reported, so the messages must be
  // pumped before the count falls from 2 to 1.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return windowintegration::BrowserCount(top) == 1; }));
}

TEST_F(BrowserTest, TheTopLevelWindowIsForgottenWhenItIsDestroyed) {
  const HWND top = top_->hwnd();
  const int handle = Create();
  Complete(handle);
  ASSERT_TRUE(windowintegration::IsFollowed(top));
  browsers_.clear();  // the browser window goes with the host window
  // Destroying a top-level window also destroys its children, so parent_ and the browser window go
  // with it. That is why parent_ is released afterwards instead of being left to destroy a window
  // that is already gone.
  top_.reset();
  parent_->release();
  EXPECT_FALSE(windowintegration::IsFollowed(top));
  EXPECT_EQ(windowintegration::PreviousProcedure(top), nullptr);
}

// One sequence of NotifyShowWindow calls and the messages that should come of it.
struct ShowCase {
  const char* name;
  std::vector<bool> calls;
  std::vector<bool> sent;
};

class NotifyShowTest : public BrowserTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(NotifyShowTest, SendsOnlyChanges) {
  const ShowCase c = GetParam();
  const int handle = Create();
  auto browser = Complete(handle);
  for (bool show : c.calls)
    Instance(handle)->NotifyShowWindow(show);
  EXPECT_EQ(ShownStates(browser), c.sent);
  // The browser hears the same changes (hidden = not shown).
  std::vector<bool> hidden;
  for (bool shown : c.sent)
    hidden.push_back(!shown);
  EXPECT_EQ(browser->fake_host()->hidden_calls(), hidden);
  EXPECT_EQ(Instance(handle)->last_show(), c.sent.empty() ? true : c.sent.back());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences,
    NotifyShowTest,
    ::testing::Values(ShowCase{"TrueFirst", {true}, {}},
                      ShowCase{"FalseTwice", {false, false}, {false}},
                      ShowCase{"FalseThenTrue", {false, true}, {false, true}},
                      ShowCase{"Alternating", {false, true, true, false}, {false, true, false}}),
    [](const ::testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.name); });

// A call made before the browser exists must not be remembered either. If last_show() became false
// here, the same call after completion would count as unchanged and the render side would never
// hear of it.
TEST_F(BrowserTest, ShownStateIsNotSentBeforeTheBrowserExists) {
  const int handle = Create();
  Instance(handle)->NotifyShowWindow(false);
  EXPECT_TRUE(Instance(handle)->last_show());
  auto browser = Complete(handle);
  EXPECT_TRUE(ShownStates(browser).empty());
  Instance(handle)->NotifyShowWindow(false);
  EXPECT_EQ(ShownStates(browser), std::vector<bool>{false});
}

TEST_F(BrowserTest, TheEngineClosesTheBrowserBeforeTheInstanceDetachesItself) {
  testsupport::LogCapture log;
  const HWND top = top_->hwnd();
  const int handle = Create();
  Complete(handle);
  ASSERT_EQ(windowintegration::BrowserCount(top), 1u);
  // Holds the instance beyond the point where the manager drops it, so its closing state can still
  // be read.
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  Close(handle);
  EXPECT_TRUE(instance->closing());
  EXPECT_FALSE(Instance(handle));  // the manager dropped it on the UI thread
  ASSERT_TRUE(testsupport::PumpUntil([&] { return windowintegration::BrowserCount(top) == 0; }));
  // The trailing ",TID=" ends the number, so handle 1 cannot match a line about handle 12.
  const int manager_line =
      log.Find("BrowserManager::OnBrowserClosed hBrowser=" + std::to_string(handle) + ",TID=");
  const int instance_line =
      log.Find("BrowserInstance::OnBrowserClosed, browser_handler_=" + std::to_string(handle));
  ASSERT_GE(manager_line, 0);
  ASSERT_GE(instance_line, 0);
  // Log positions stand for the order of events: the manager's report on the UI thread must come
  // before the instance detaches on its home thread.
  EXPECT_LT(manager_line, instance_line);
}

TEST_F(BrowserTest, AHiddenBrowserWindowShowsItselfThreeSecondsAfterANavigationBegins) {
  const int handle = Create();
  auto browser = Complete(handle);
  HWND window = browser->fake_host()->GetWindowHandle();
  ASSERT_FALSE(IsWindowVisible(window));
  CefRefPtr<ClientHandler> handler = Instance(handle)->client_handler();
  // The handler is called on the UI thread, as the engine would do it, while the timer's effect is
  // watched from the home thread.
  OnUi([&] {
    CefRefPtr<CefRequest> request(new fakes::FakeRequest(L"http://example.com/"));
    handler->OnBeforeBrowse(browser.get(), browser->fake_main_frame().get(), request, false, false);
    // Reported after the navigation's own reports: its arrival shows they have arrived.
    handler->OnAddressChange(browser.get(), browser->fake_main_frame().get(), request->GetURL());
  });
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !Instance(handle)->current_url().empty(); }));
  // Everything the navigation caused has now reached the host side, so a window that is still
  // hidden below shows that the start of a navigation alone does not show it.
  ASSERT_TRUE(FlushToHost(handle));
  EXPECT_FALSE(IsWindowVisible(window));
  // The limit is well above the delay and only bounds a failing run; the pumping ends as soon as
  // the window is visible.
  EXPECT_TRUE(testsupport::PumpUntil([&] { return IsWindowVisible(window) != FALSE; }, 15000));
  // Shown without activation.
  EXPECT_NE(GetActiveWindow(), window);
}

TEST_F(BrowserTest, CancellingTheShowTimerKeepsTheWindowHidden) {
  const int handle = Create();
  auto browser = Complete(handle);
  HWND window = browser->fake_host()->GetWindowHandle();
  windowintegration::ArmShowTimer(window);
  windowintegration::CancelShowTimer(window);
  // A timer armed later on a second window runs out after the first one would have.
  const int later = Create();
  HWND later_window = Complete(later)->fake_host()->GetWindowHandle();
  windowintegration::ArmShowTimer(later_window);
  ASSERT_TRUE(
      testsupport::PumpUntil([&] { return IsWindowVisible(later_window) != FALSE; }, 15000));
  EXPECT_FALSE(IsWindowVisible(window));
}

// The depth is an index into the window chain of the test: 0 is top_, 1 is parent_ and 2 is a
// child of parent_.
struct TopParentCase {
  const char* name;
  int depth;  // 0: the top-level window itself, -1: no window
};

class TopParentTest : public BrowserTest, public ::testing::WithParamInterface<TopParentCase> {};

TEST_P(TopParentTest, ClimbsChildWindowsToTheirTopLevelAncestor) {
  const TopParentCase c = GetParam();
  testsupport::HostWindow child(parent_->hwnd(), RECT{0, 0, 10, 10});
  const HWND windows[] = {top_->hwnd(), parent_->hwnd(), child.hwnd()};
  // Handled apart, since -1 must not be used as an index: a null window has no top-level ancestor.
  if (c.depth < 0) {
    EXPECT_EQ(windowintegration::FindTopParent(nullptr), nullptr);
    return;
  }
  EXPECT_EQ(windowintegration::FindTopParent(windows[c.depth]), top_->hwnd());
}

INSTANTIATE_TEST_SUITE_P(Depths,
                         TopParentTest,
                         ::testing::Values(TopParentCase{"NoWindow", -1},
                                           TopParentCase{"TopLevel", 0},
                                           TopParentCase{"Child", 1},
                                           TopParentCase{"GrandChild", 2}),
                         [](const ::testing::TestParamInfo<TopParentCase>& info) {
                           return std::string(info.param.name);
                         });

// The two process-wide tables are shared by every home thread and by the threads of the host
// windows: attach and detach from several threads while the windows get messages.
TEST_F(BrowserTest, TheWindowTablesStayConsistentUnderConcurrentUse) {
  CefRefPtr<BrowserManager> manager(new BrowserManager());  // no "external": inert browsers
  std::vector<CefRefPtr<BrowserInstance>> instances;
  for (int i = 0; i < 8; ++i)
    instances.push_back(manager->FindBrowser(
        manager->CreateBrowser(parent_->hwnd(), RECT{0, 0, 1, 1}, false, L"")));
  std::vector<std::unique_ptr<testsupport::HostWindow>> tops;
  std::vector<WNDPROC> originals;
  // Notes each window's own procedure before any worker attaches to it, for the comparison at the
  // end.
  for (int i = 0; i < 4; ++i) {
    tops.push_back(std::make_unique<testsupport::HostWindow>());
    originals.push_back(
        reinterpret_cast<WNDPROC>(GetWindowLongPtrW(tops[i]->hwnd(), GWLP_WNDPROC)));
  }

  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < 400; ++round) {
        // Worker w uses only instances 2w and 2w + 1, so no two threads attach the same instance
        // and each attach is paired with its own detach.
        for (int i = w * 2; i < w * 2 + 2; ++i) {
          // The window changes with each round, so all workers meet on the same four: instance 3
          // in round 2 gives (2 + 3) % 4 = 1, in round 3 it gives 2.
          HWND top = tops[(round + i) % tops.size()]->hwnd();
          windowintegration::Attach(top, instances[i]);
          windowintegration::Detach(top, instances[i].get());
        }
      }
    });
  }
  // Joining on a separate thread leaves this one, which owns the windows, free to handle their
  // messages while the workers run.
  std::thread watcher([&] {
    for (auto& worker : workers)
      worker.join();
    stop = true;
  });
  while (!stop) {
    for (auto& top : tops) {
      // These calls enter the window procedure directly, so the tables are read here while the
      // workers change them.
      SendMessageW(top->hwnd(), WM_MOVE, 0, 0);
      SendMessageW(top->hwnd(), WM_SHOWWINDOW, TRUE, 0);
    }
    testsupport::PumpFor(1);
  }
  watcher.join();

  // The replaced procedure stays in place after the last detach. The saved one must still be the
  // original: had a racing attach saved TopParentWndProc itself, the procedure would call itself
  // without end.
  for (size_t i = 0; i < tops.size(); ++i) {
    EXPECT_EQ(windowintegration::BrowserCount(tops[i]->hwnd()), 0u);
    EXPECT_EQ(windowintegration::PreviousProcedure(tops[i]->hwnd()), originals[i]);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(tops[i]->hwnd(), GWLP_WNDPROC)),
              &windowintegration::TopParentWndProc);
  }
  for (auto& instance : instances)
    EXPECT_TRUE(instance->HasAtLeastOneRef());
}

}  // namespace
}  // namespace browsertest

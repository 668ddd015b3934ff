// The crash page: shown over a browser whose render process ended, replaced by the next crash,
// removed by its reload button.
#include <gtest/gtest.h>

#include <functional>

#include "browser_test_fixture.h"
#include "ui/crash_ui.h"

using namespace dz;

namespace browsertest {
namespace {

// Supplies the two steps the tests are built from: Crash ends the render process and hands back
// the page that appears, and ClickReload presses that page's button.
class CrashTest : public BrowserTest {
 protected:
  // Reports a render-process end through the client handler, as the engine would, and waits
  // for the crash page.
  std::shared_ptr<CCrashUI> Crash(int handle,
                                  CefRefPtr<fakes::FakeBrowser> browser,
                                  cef_termination_status_t status = TS_PROCESS_CRASHED) {
    CefRefPtr<BrowserInstance> instance = Instance(handle);
    // Remembered so that a second crash is not mistaken for done while the first page is still in
    // place; the wait below needs a page that differs from this one.
    std::shared_ptr<CCrashUI> before = instance->crash_window();
    CefRefPtr<ClientHandler> handler = instance->client_handler();
    OnUi([&] { handler->OnRenderProcessTerminated(browser.get(), status); });
    EXPECT_TRUE(testsupport::PumpUntil([&] {
      auto now = instance->crash_window();
      return now && now != before;
    }));
    // After a timed-out wait the failure is recorded and this still returns whatever is there,
    // possibly null or the old page.
    return instance->crash_window();
  }

  // Sends the WM_COMMAND a real click would cause. SendMessageW returns once the window has
  // handled it, so the tests can check the results on the next line.
  static void ClickReload(HWND crash_window) {
    HWND button = GetDlgItem(crash_window, CCrashUI::kReloadButtonId);
    SendMessageW(crash_window, WM_COMMAND, MAKEWPARAM(CCrashUI::kReloadButtonId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
  }
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(CrashTest, TheCrashPageCoversTheBrowserAndTheHostHearsOfIt) {
  ScopedHostCalls calls;
  // A rectangle away from the origin with unequal sides, 200 by 150, so a page placed at 0,0 or
  // with its sides swapped would not match.
  const int handle = Create(false, L"", RECT{7, 8, 207, 158});
  Instance(handle)->RegisterCrashed(&HostCalls::OnCrashed);
  auto browser = Complete(handle);
  auto crash = Crash(handle, browser);
  ASSERT_TRUE(crash);
  HWND window = crash->hwnd();
  ASSERT_TRUE(IsWindow(window));
  // The page is a child of the host's parent window, not of the browser's window, which is why
  // both rectangles are compared in the parent's coordinates.
  EXPECT_EQ(GetParent(window), parent_->hwnd());
  EXPECT_TRUE(IsWindowVisible(window));
  // Masks out the other style bits; the page may carry more than these two.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & (WS_CHILD | WS_VISIBLE),
            static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
  wchar_t title[32] = {};
  GetWindowTextW(window, title, 32);
  EXPECT_STREQ(title, L"Woops");
  EXPECT_TRUE(
      SameRect(RectInParent(window), RectInParent(browser->fake_host()->GetWindowHandle())));
  EXPECT_TRUE(SameRect(RectInParent(window), RECT{7, 8, 207, 158}));
  // Compares the whole list, so a second report for the same crash would fail too.
  EXPECT_EQ(calls.crashed, std::vector<int>{handle});
}

TEST_F(CrashTest, ASecondCrashReplacesThePage) {
  const int handle = Create();
  auto browser = Complete(handle);
  // Only the window handle is kept. The shared pointer ends with this statement, so the test does
  // not keep the first page alive.
  HWND first = Crash(handle, browser)->hwnd();
  auto second = Crash(handle, browser, TS_PROCESS_OOM);
  ASSERT_TRUE(second);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(second->hwnd()));
}

TEST_F(CrashTest, ReloadReportsReloadsAndRemovesThePage) {
  ScopedHostCalls calls;
  const int handle = Create();
  Instance(handle)->RegisterReload(&HostCalls::OnReload);
  auto browser = Complete(handle);
  HWND window = Crash(handle, browser)->hwnd();
  // The click is handled before the call returns, so the callback, the reload and the removal of
  // the page are checked without pumping messages.
  ClickReload(window);
  EXPECT_EQ(calls.reloads, std::vector<int>{handle});
  EXPECT_EQ(browser->reloads(), 1);
  // The button asks for a plain reload, not the one that bypasses the cache.
  EXPECT_EQ(browser->reloads_ignoring_cache(), 0);
  EXPECT_FALSE(Instance(handle)->crash_window());
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(CrashTest, EventsFourAndFiveReplaceTheCrashAndReloadCallbacks) {
  ScopedHostCalls calls;
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  instance->RegisterCrashed(&HostCalls::OnCrashed);
  instance->RegisterReload(&HostCalls::OnReload);
  // Registered beside the single-purpose callbacks, which must then stay silent although they are
  // still set.
  ASSERT_EQ(instance->RegisterEventNotify(4, &HostCalls::OnEvent, nullptr), 1);
  ASSERT_EQ(instance->RegisterEventNotify(5, &HostCalls::OnEvent, nullptr), 1);
  auto browser = Complete(handle);
  ClickReload(Crash(handle, browser, TS_PROCESS_OOM)->hwnd());
  ASSERT_EQ(calls.events.size(), 2u);
  EXPECT_EQ(calls.events[0].index, 4);
  // The status is the numeric value of TS_PROCESS_OOM, 3, and the document is 12 bytes long.
  EXPECT_EQ(calls.events[0].document, "{\"status\":3}");
  EXPECT_EQ(calls.events[0].length, 12);
  EXPECT_EQ(calls.events[1].index, 5);
  // Event 5 has no data: it passes a null pointer and length 0 rather than an empty document.
  EXPECT_TRUE(calls.events[1].null_document);
  EXPECT_EQ(calls.events[1].length, 0);
  EXPECT_TRUE(calls.crashed.empty());
  EXPECT_TRUE(calls.reloads.empty());
  // Event 5 replaces the callback, not the action; the browser is still reloaded.
  EXPECT_EQ(browser->reloads(), 1);
}

TEST_F(CrashTest, WithEventFiveAReloadAfterClosingBeganDoesNothing) {
  ScopedHostCalls calls;
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  ASSERT_EQ(instance->RegisterEventNotify(5, &HostCalls::OnEvent, nullptr), 1);
  auto browser = Complete(handle);
  auto crash = Crash(handle, browser);
  // Closing has begun but the page's window still exists, so the button can still be pressed.
  instance->DestroyBrowser(false);
  ClickReload(crash->hwnd());
  EXPECT_TRUE(calls.events.empty());
  EXPECT_EQ(browser->reloads(), 0);
  // The click is ignored as a whole: no event, no reload, and the page stays.
  EXPECT_TRUE(IsWindow(crash->hwnd()));
}

TEST_F(CrashTest, WithoutEventFiveTheReloadHappensButTheCallbackStaysSilentOnceClosing) {
  ScopedHostCalls calls;
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  instance->RegisterReload(&HostCalls::OnReload);
  auto browser = Complete(handle);
  auto crash = Crash(handle, browser);
  instance->DestroyBrowser(false);
  ClickReload(crash->hwnd());
  // Here closing silences the host callback but does not stop the reload, unlike the case with
  // event 5 registered.
  EXPECT_TRUE(calls.reloads.empty());
  EXPECT_EQ(browser->reloads(), 1);
}

TEST_F(CrashTest, NavigatingHidesThePageAndClosingTheBrowserRemovesIt) {
  const int handle = Create();
  auto browser = Complete(handle);
  HWND window = Crash(handle, browser)->hwnd();
  Instance(handle)->Navigate("http://example.com/");
  // Navigating hides the window without destroying it; its destruction is checked after the
  // browser closes.
  EXPECT_TRUE(IsWindow(window));
  EXPECT_FALSE(IsWindowVisible(window));
  // This reference is taken before Close so that crash_window() can still be polled afterwards.
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  Close(handle);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !instance->crash_window(); }));
  EXPECT_FALSE(IsWindow(window));
}

// One way of leaving the crash page: the history state to set, the action to run, and whether the
// page should vanish from view.
struct LoadAgainCase {
  const char* name;
  bool can_go_back;
  std::function<void(BrowserInstance&)> act;
  bool hides;
};

class CrashLoadAgainTest : public CrashTest, public ::testing::WithParamInterface<LoadAgainCase> {};

// Whatever loads a page again removes the crash page from view; a step back with no page to go
// back to loads nothing and leaves it.
TEST_P(CrashLoadAgainTest, HidesThePageOnlyWhenAPageLoads) {
  const LoadAgainCase c = GetParam();
  const int handle = Create();
  auto browser = Complete(handle);
  // The fake browser has no real history, so its answer is set by hand before the action asks for
  // it.
  browser->set_can_go_back(c.can_go_back);
  HWND window = Crash(handle, browser)->hwnd();
  c.act(*Instance(handle));
  EXPECT_TRUE(IsWindow(window));
  // IsWindowVisible returns zero or some nonzero value, so it is compared with FALSE to get a
  // bool. The window itself must exist in both outcomes.
  EXPECT_EQ(IsWindowVisible(window) == FALSE, c.hides);
}

// Navigate and Refresh run with no page to go back to, showing that they hide the crash page
// regardless. GoBack appears with both history states, and only the one that can go back hides it.
INSTANTIATE_TEST_SUITE_P(
    Ways,
    CrashLoadAgainTest,
    ::testing::Values(
        LoadAgainCase{"Navigate", false,
                      [](BrowserInstance& b) { b.Navigate("http://example.com/"); }, true},
        LoadAgainCase{"Refresh", false, [](BrowserInstance& b) { b.Refresh(); }, true},
        LoadAgainCase{"GoBack", true, [](BrowserInstance& b) { b.GoBack(); }, true},
        LoadAgainCase{"GoBackWithNoHistory", false, [](BrowserInstance& b) { b.GoBack(); }, false},
        LoadAgainCase{"GoForwardWithNoHistory", false, [](BrowserInstance& b) { b.GoForward(); },
                      false}),
    [](const ::testing::TestParamInfo<LoadAgainCase>& info) { return info.param.name; });

}  // namespace
}  // namespace browsertest

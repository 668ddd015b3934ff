// The manager's browser table: handles, process-wide suffixes, lookups and shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "browser_test_fixture.h"
#include "common/string_convert.h"
#include "fake_cookie_manager.h"
#include "fake_scheme_registry.h"
#include "include/wrapper/cef_closure_task.h"

namespace browsertest {
namespace {

// The counter is shared by every manager of the process, so the handles are compared with each
// other and not with fixed numbers: if first is 7, the skipped creation takes 8 and the next real
// one 9. Only the two real creations reach the fake engine, hence two recorded calls.
TEST_F(BrowserTest, HandlesAreConsecutiveAlsoWhenACreationIsSkipped) {
  testsupport::LogCapture log;
  const int first = Create();
  CefRefPtr<BrowserManager> inert(new BrowserManager());  // no "external": creation skipped
  const int skipped = inert->CreateBrowser(parent_->hwnd(), RECT{0, 0, 1, 1}, false, L"");
  const int third = Create();
  EXPECT_GE(first, 1);
  EXPECT_EQ(skipped, first + 1);
  EXPECT_EQ(third, skipped + 1);
  EXPECT_TRUE(HasCall(first));
  EXPECT_TRUE(HasCall(third));
  EXPECT_EQ(fakes::CreateCalls().size(), 2u);
  EXPECT_GE(
      log.Find("BrowserManager::CreateBrowser begin, TID=" + std::to_string(GetCurrentThreadId())),
      0);
  EXPECT_GE(log.Find("BrowserManager::CreateBrowser end, hBrowser=" + std::to_string(skipped)), 0);
}

// A parent that is no window: refused and logged, nothing registered, no handle taken.
struct BadParentCase {
  const char* name;
  HWND (*make)();
};

class BadParentTest : public BrowserTest, public ::testing::WithParamInterface<BadParentCase> {};

HWND NullParent() {
  return nullptr;
}
// The handle value is copied out before the local window's destructor runs, so the caller gets a
// value that named a real window until a moment ago.
HWND DestroyedParent() {
  testsupport::HostWindow window;
  return window.hwnd();  // destroyed on return
}
HWND MadeUpParent() {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7f5a3c10));
}

TEST_P(BadParentTest, CreationIsRefusedWithoutTakingAHandle) {
  testsupport::LogCapture log;
  // Gives the later checks a baseline: one entry in the table, one creation request and a known
  // last handle. Both refusals must leave all three as they are, so the next creation gets before
  // + 1.
  const int before = Create();
  const HWND parent = GetParam().make();
  // The system may reuse window handles, so a destroyed or made-up value could by chance name a
  // live window. The test then stops here instead of judging the refusal on a valid parent.
  ASSERT_FALSE(IsWindow(parent));
  EXPECT_EQ(manager_->CreateBrowser(parent, RECT{0, 0, 100, 100}, false, L""), 0);
  EXPECT_EQ(manager_->CreateBrowser(parent, RECT{0, 0, 100, 100}, true, L"Suffix/1"), 0);
  EXPECT_EQ(manager_->browser_count(), 1u);
  EXPECT_EQ(fakes::CreateCalls().size(), 1u);
  // Zero is what a refused creation returns, so looking it up must never yield a browser.
  EXPECT_FALSE(manager_->FindBrowser(0));
  EXPECT_TRUE(log.Contains("ERROR", "BrowserManager::CreateBrowser refused: the parent window"));
  EXPECT_EQ(Create(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Parents,
                         BadParentTest,
                         ::testing::Values(BadParentCase{"Null", &NullParent},
                                           BadParentCase{"Destroyed", &DestroyedParent},
                                           BadParentCase{"MadeUp", &MadeUpParent}),
                         [](const ::testing::TestParamInfo<BadParentCase>& info) {
                           return std::string(info.param.name);
                         });

// Without an "external" object no engine browser is asked for, so none will ever report a
// close: destroying the handle ends it at once, and shutdown then waits for nothing.
TEST_F(BrowserTest, ABrowserThatWasNeverRequestedClosesWhenDestroyed) {
  testsupport::LogCapture log;
  CefRefPtr<BrowserManager> manager(new BrowserManager());
  testsupport::HostWindow host;
  // Copied now because the check after shutdown still needs the value once the wrapper has
  // released its window.
  const HWND host_window = host.hwnd();
  const int destroyed = manager->CreateBrowser(parent_->hwnd(), RECT{0, 0, 10, 10}, false, L"");
  const int left_open = manager->CreateBrowser(host_window, RECT{0, 0, 10, 10}, false, L"");
  // This reference keeps the instance alive after the manager drops it, so that closing() can
  // still be read below.
  CefRefPtr<BrowserInstance> instance = manager->FindBrowser(destroyed);
  ASSERT_TRUE(instance);
  EXPECT_TRUE(fakes::CreateCalls().empty());

  manager->DestroyBrowser(destroyed);
  EXPECT_TRUE(instance->closing());
  EXPECT_FALSE(manager->FindBrowser(destroyed));
  EXPECT_TRUE(manager->FindBrowser(left_open));
  EXPECT_GE(log.Find("BrowserManager::OnBrowserClosed hBrowser=" + std::to_string(destroyed)), 0);
  manager->DestroyBrowser(destroyed);  // no longer known: only logged
  // Destroying a single browser leaves its host window alone; only Shutdown takes the host windows
  // down, as the second half shows.
  EXPECT_TRUE(IsWindow(parent_->hwnd()));

  // Shutdown closes the other one the same way; its host window goes with it.
  int remaining = -1;
  // The counter is preset to -1, so a 0 afterwards must have been written by Shutdown itself.
  manager->Shutdown(&remaining);
  host.release();
  EXPECT_EQ(remaining, 0);
  EXPECT_FALSE(IsWindow(host_window));
  EXPECT_GE(log.Find("BrowserManager::OnBrowserClosed hBrowser=" + std::to_string(left_open)), 0);
}

// Suffixes are taken over when a browser is created: the one made before the appends keeps an
// empty set. Of the four appends the repeated "A/1" collapses into one entry and the null pointer
// is ignored, which leaves two.
TEST_F(BrowserTest, ProcessWideSuffixesReachBrowsersCreatedAfterwardsOnceEach) {
  const int before = Create();
  manager_->AppendUserAgent("A/1");
  manager_->AppendUserAgent("B/2");
  manager_->AppendUserAgent("A/1");
  manager_->AppendUserAgent(nullptr);
  const int after = Create();
  EXPECT_TRUE(Instance(before)->client_handler()->user_agent_suffixes().empty());
  EXPECT_EQ(Instance(after)->client_handler()->user_agent_suffixes(),
            (std::set<std::string>{"A/1", "B/2"}));
}

// The call logs its begin line and returns before its end line. Find gives a negative position for
// text that was not logged, which is how the missing end line is checked.
TEST_F(BrowserTest, DestroyingAnUnknownHandleOnlyLogs) {
  testsupport::LogCapture log;
  manager_->DestroyBrowser(987654);
  EXPECT_GE(log.Find("BrowserManager::DestroyBrowser begin, hBrowser=987654"), 0);
  EXPECT_LT(log.Find("BrowserManager::DestroyBrowser end"), 0);
  EXPECT_FALSE(manager_->FindBrowser(987654));
  EXPECT_FALSE(manager_->FindBrowser(0));
}

TEST_F(BrowserTest, CallsByEngineIdentifierRunOnTheBrowsersHomeThread) {
  const int first = Create();
  const int second = Create();
  Complete(first);
  auto browser = Complete(second);
  DWORD ran_on = 0;
  int ran_for = 0;
  std::string answer;
  // The lookup has to come from another thread: its callback runs on this one, which must be free
  // to pump messages while the caller waits for the answer.
  std::thread engine([&] {
    answer = manager_->FindBrowserByIdentifier(browser->GetIdentifier(), [&](BrowserInstance& b) {
      ran_on = GetCurrentThreadId();
      ran_for = b.browser_handle();
      return std::string("text");
    });
  });
  // The callback sets ran_for on this same thread, from within the pumping, so the plain int needs
  // no lock. Joining the thread before pumping would leave both sides waiting for each other.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return ran_for != 0; }));
  // The answer is assigned on the engine thread after the callback has returned, so it may be read
  // only after the join.
  engine.join();
  EXPECT_EQ(answer, "text");
  EXPECT_EQ(ran_on, home_thread_id_);
  EXPECT_EQ(ran_for, second);

  bool called = false;
  auto call = [&](BrowserInstance&) {
    called = true;
    return std::string("x");
  };
  EXPECT_EQ(manager_->FindBrowserByIdentifier(123456, call), "");
  // The identifier that answered "text" a moment ago gives an empty string once its instance is
  // destroyed, just as the unknown 123456 does, and in neither case does the callback run.
  Instance(second)->DestroyBrowser(false);
  EXPECT_EQ(manager_->FindBrowserByIdentifier(browser->GetIdentifier(), call), "");
  EXPECT_FALSE(called);
}

TEST_F(BrowserTest, ShutdownWithoutBrowsersEndsAtOnce) {
  testsupport::LogCapture log;
  CefRefPtr<BrowserManager> manager(new BrowserManager());
  int remaining = -1;
  manager->Shutdown(&remaining);
  EXPECT_EQ(remaining, 0);
  EXPECT_GE(log.Find("BrowserManager::Shutdown,  time used:"), 0);
}

TEST_F(BrowserTest, ShutdownClearsTheSchemeFactoriesAndFlushesTheCookieStore) {
  CefRefPtr<fakes::FakeCookieManager> store(new fakes::FakeCookieManager());
  fakes::SetGlobalCookieManager(store);
  CefRefPtr<BrowserManager> manager(new BrowserManager());
  manager->RegisterRelatedScheme("s", "d", nullptr);
  ASSERT_TRUE(fakes::RegisteredSchemeFactory(L"s", L"d"));
  testsupport::LogCapture log;
  int remaining = -1;
  manager->Shutdown(&remaining);
  fakes::SetGlobalCookieManager(nullptr);
  EXPECT_FALSE(fakes::RegisteredSchemeFactory(L"s", L"d"));
  EXPECT_EQ(store->flush_calls(), 1);
  EXPECT_TRUE(log.Contains("INFO", WideToAnsi(L"cookie保存成功")));
}

// The fake engine is never told to close this browser, so Shutdown has to stop waiting by itself
// and report one browser remaining.
TEST_F(BrowserTest, ShutdownDestroysTheHostWindowsAndGivesUpOnBrowsersThatDoNotClose) {
  testsupport::LogCapture log;
  const int handle = Create();
  Complete(handle);
  HWND parent = parent_->hwnd();
  // While the host window goes, another browser reports its close on the UI thread, which owns
  // the browser window that is destroyed next: the table must not be locked meanwhile.
  HANDLE reported = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool reported_meanwhile = false;
  // Runs on the home thread in the middle of Shutdown. If the table were locked at that point, the
  // report on the UI thread would block, the wait would run out after five seconds and
  // reported_meanwhile would stay false.
  parent_->set_on_destroy([&] {
    CefRefPtr<BrowserManager> manager = manager_;
    CefPostTask(TID_UI, CefCreateClosureTask([manager, reported] {
                  // No browser has the handle -1, so the report exercises the table without
                  // removing the entry that is still counted in remaining.
                  manager->OnBrowserClosed(-1);
                  // Signalled only after OnBrowserClosed has returned, so the event proves that
                  // the report got all the way through.
                  SetEvent(reported);
                }));
    // The report gets through while the host window goes: nothing holds the table.
    reported_meanwhile = WaitForSingleObject(reported, 5000) == WAIT_OBJECT_0;
  });
  const auto start = std::chrono::steady_clock::now();
  int remaining = -1;
  manager_->Shutdown(&remaining);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  parent_->release();
  CloseHandle(reported);
  EXPECT_TRUE(reported_meanwhile);
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_TRUE(Instance(handle)->closing());
  EXPECT_EQ(remaining, 1);
  // Only a lower bound is checked: Shutdown must really have waited, while a slow machine may take
  // longer without failing the test.
  EXPECT_GE(waited, 2900);
  EXPECT_GE(log.Find("BrowserInstance::DestroyBrowser browser_handler_=" + std::to_string(handle)),
            0);
  EXPECT_GE(log.Find("BrowserManager::Shutdown,  time used:"), 0);
}

}  // namespace
}  // namespace browsertest

namespace browsertest {

TEST_F(BrowserTest, TheHostsBackgroundColourReachesTheBrowsersCreatedAfterwards) {
  const int before = Create();
  EXPECT_EQ(CallFor(before).settings.background_color, 0u);  // the record's colour
  // RGB stores red in the lowest byte, giving 0x00332211, while the engine's setting has alpha on
  // top and blue lowest. The expected 0xFF112233 therefore shows that the bytes were reordered and
  // the colour made opaque.
  manager_->SetBackgroundColor(RGB(0x11, 0x22, 0x33));
  const int after = Create();
  EXPECT_EQ(CallFor(after).settings.background_color, 0xFF112233u);
}

}  // namespace browsertest

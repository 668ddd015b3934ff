// The manager's browser table: handles, process-wide suffixes, lookups and shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "browser_test_fixture.h"
#include "include/wrapper/cef_closure_task.h"

namespace browsertest {
namespace {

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
  std::thread engine([&] {
    answer = manager_->FindBrowserByIdentifier(browser->GetIdentifier(), [&](BrowserInstance& b) {
      ran_on = GetCurrentThreadId();
      ran_for = b.browser_handle();
      return std::string("text");
    });
  });
  ASSERT_TRUE(testsupport::PumpUntil([&] { return ran_for != 0; }));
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

TEST_F(BrowserTest, ShutdownDestroysTheHostWindowsAndGivesUpOnBrowsersThatDoNotClose) {
  testsupport::LogCapture log;
  const int handle = Create();
  Complete(handle);
  HWND parent = parent_->hwnd();
  // While the host window goes, another browser reports its close on the UI thread, which owns
  // the browser window that is destroyed next: the table must not be locked meanwhile.
  HANDLE reporting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  parent_->set_on_destroy([&] {
    CefRefPtr<BrowserManager> manager = manager_;
    CefPostTask(TID_UI, CefCreateClosureTask([manager, reporting] {
                  SetEvent(reporting);
                  manager->OnBrowserClosed(-1);
                }));
    WaitForSingleObject(reporting, 5000);
    Sleep(100);
  });
  const auto start = std::chrono::steady_clock::now();
  int remaining = -1;
  manager_->Shutdown(&remaining);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  parent_->release();
  CloseHandle(reporting);
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_TRUE(Instance(handle)->closing());
  EXPECT_EQ(remaining, 1);
  EXPECT_GE(waited, 2900);
  EXPECT_GE(log.Find("BrowserInstance::DestroyBrowser browser_handler_=" + std::to_string(handle)),
            0);
  EXPECT_GE(log.Find("BrowserManager::Shutdown,  time used:"), 0);
}

}  // namespace
}  // namespace browsertest

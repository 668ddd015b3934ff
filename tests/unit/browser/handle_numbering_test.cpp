// Handles are numbered per process: this program creates the first browsers of its process.
#include <gtest/gtest.h>

#include "browser/browser_manager.h"
#include "fake_browser_factory.h"
#include "fake_engine_threads.h"
#include "test_support.h"

using namespace dz;

namespace {

// Holds only if nothing else in this process creates a browser first. Handle 1 is not given out
// again after its browser is destroyed, and the manager without "external" uses up 3 without a
// request, so handles 1, 2 and 4 account for the three recorded calls.
TEST(HandleNumberingTest, TheFirstBrowserOfAProcessIsOneAndHandlesAreNeverReused) {
  fakes::StartEngineThreads();
  testsupport::HostWindow host;
  CefRefPtr<BrowserManager> manager(new BrowserManager());
  manager->RegisterMethods(L"external", {L"a"});
  const int first = manager->CreateBrowser(host.hwnd(), RECT{0, 0, 10, 10}, false, L"");
  EXPECT_EQ(first, 1);
  manager->DestroyBrowser(first);
  EXPECT_EQ(manager->CreateBrowser(host.hwnd(), RECT{0, 0, 10, 10}, false, L""), 2);
  CefRefPtr<BrowserManager> inert(new BrowserManager());
  EXPECT_EQ(inert->CreateBrowser(host.hwnd(), RECT{0, 0, 10, 10}, false, L""), 3);
  EXPECT_EQ(manager->CreateBrowser(host.hwnd(), RECT{0, 0, 10, 10}, true, L""), 4);
  EXPECT_EQ(fakes::CreateCalls().size(), 3u);
  fakes::ClearCreateCalls();
}

}  // namespace

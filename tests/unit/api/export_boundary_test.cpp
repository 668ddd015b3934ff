// The exported boundary: whatever an export's body throws or faults on stays inside the DLL,
// is logged with the export's name, and the host gets the answer it gets for bad input.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "api/export_boundary.h"
#include "api/process_state.h"
#include "browser_test_fixture.h"
#include "include/cef_app.h"
#include "support/log_capture.h"

using namespace dz;

// The engine's start and stop are not part of these tests.
int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>, void*) {
  return -1;
}
bool CefInitialize(const CefMainArgs&, const CefSettings&, CefRefPtr<CefApp>, void*) {
  return false;
}
void CefShutdown() {}
void CefQuitMessageLoop() {}
void CefEnableHighDPISupport() {}

// Allocation failure on demand: once armed, the n-th allocation made by the arming thread
// throws std::bad_alloc (n = 0 is the next one); the others are served as usual.
namespace {
std::atomic<DWORD> g_failing_thread{0};
std::atomic<int> g_allocations_left{-1};

void ArmAllocationFailure(int n) {
  g_allocations_left = n;
  g_failing_thread = GetCurrentThreadId();
}
// True when the armed failure happened.
bool DisarmAllocationFailure() {
  g_failing_thread = 0;
  return g_allocations_left.exchange(-1) < 0;
}
}  // namespace

void* operator new(std::size_t size) {
  if (g_failing_thread.load(std::memory_order_relaxed) == GetCurrentThreadId() &&
      g_allocations_left.fetch_sub(1) == 0) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size ? size : 1))
    return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

class ExportBoundaryTest : public browsertest::BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    process_state::SetManager(manager_);
  }
  void TearDown() override {
    DisarmAllocationFailure();
    BrowserTest::TearDown();
    process_state::SetManager(nullptr);
  }
  testlog::LogCapture log_;
};

TEST_F(ExportBoundaryTest, AnAbsurdMethodCountIsRefusedAsBadInput) {
  const wchar_t* names[] = {L"a", L"b"};
  EXPECT_EQ(Guarded_Browser_RegisterMethodsW(L"ext", names, INT_MAX), 6);
  EXPECT_TRUE(log_.Contains("ERROR", "Browser_RegisterMethodsW: stopped a C++ exception"));
  // Nothing was left half done: the same export works at once.
  EXPECT_EQ(Guarded_Browser_RegisterMethodsW(L"ext", names, 2), 0);
}

TEST_F(ExportBoundaryTest, AFaultInsideAnExportIsRefusedAsBadInput) {
  const char** unreadable = reinterpret_cast<const char**>(16);
  EXPECT_EQ(Guarded_Browser_RegisterMethods("ext", unreadable, 3), 6);
  EXPECT_TRUE(
      log_.Contains("ERROR", "Browser_RegisterMethods: stopped a structured exception 0xC0000005"));
  EXPECT_EQ(Guarded_Browser_RegisterContext(reinterpret_cast<const char*>(16)), 6);
  EXPECT_TRUE(log_.Contains("ERROR", "Browser_RegisterContext: stopped a structured exception"));
}

// Every allocation an export makes on the calling thread fails in turn: each call answers
// either as it would normally or neutrally, nothing is left locked or half registered, and
// afterwards the export works.
struct AllocationCase {
  const char* name;
  std::function<int(int handle)> call;  // the export's answer as an int
  int normal;
  int neutral;
};

const std::string kLongText(300, 'x');
const std::string kLongUrl = "http://a/" + kLongText;

std::vector<AllocationCase> AllocationCases() {
  static const char* narrow_names[] = {"first method name beyond short strings", "second"};
  static const wchar_t* wide_names[] = {L"first method name beyond short strings", L"second"};
  return {
      {"Browser_RegisterMethods",
       [](int) { return Guarded_Browser_RegisterMethods("external", narrow_names, 2); }, 0, 6},
      {"Browser_RegisterMethodsW",
       [](int) { return Guarded_Browser_RegisterMethodsW(L"external", wide_names, 2); }, 0, 6},
      {"Browser_RegisterContext",
       [](int) { return Guarded_Browser_RegisterContext(kLongText.c_str()); }, 0, 6},
      {"Browser_Navigate",
       [](int handle) {
         Guarded_Browser_Navigate(handle, kLongUrl.c_str());
         return 0;
       },
       0, 0},
      {"Browser_ExecuteJavaScriptEx",
       [](int handle) {
         Guarded_Browser_ExecuteJavaScriptEx(handle, kLongText.c_str(), TRUE);
         return 0;
       },
       0, 0},
      {"Browser_AppendUserAgent",
       [](int) {
         Guarded_Browser_AppendUserAgent(0, kLongText.c_str());
         return 0;
       },
       0, 0},
  };
}

TEST_F(ExportBoundaryTest, EachAllocationFailureInsideAnExportIsAnsweredNeutrally) {
  const int handle = Create();
  Complete(handle);
  for (const AllocationCase& test : AllocationCases()) {
    SCOPED_TRACE(test.name);
    int failures = 0;
    for (int n = 0; n < 64; ++n) {
      ArmAllocationFailure(n);
      const int answer = test.call(handle);
      const bool failed = DisarmAllocationFailure();
      if (!failed)
        break;  // the call made fewer than n allocations
      ++failures;
      EXPECT_TRUE(answer == test.normal || answer == test.neutral)
          << "allocation " << n << " answered " << answer;
    }
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(log_.Contains("ERROR", std::string(test.name) + ": stopped a C++ exception"));
  }
  // Afterwards everything works as before.
  const wchar_t* names[] = {L"hello"};
  EXPECT_EQ(Guarded_Browser_RegisterMethodsW(L"external", names, 1), 0);
  EXPECT_TRUE(Guarded_Browser_GetBrowserWnd(handle) != nullptr);
}

}  // namespace

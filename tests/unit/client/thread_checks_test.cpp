// The thread checks: each kind fires off its thread and keeps quiet on it, and the client
// handler's engine callbacks carry them, so a call from the wrong thread is caught.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "client_test_fixture.h"
#include "threading/thread_checks.h"

using namespace dz;

namespace clienttest {
namespace {

struct Failure {
  std::string file;
  std::string rule;
};

// Checks can fail on engine threads while the test thread reads the list, so both sides take this
// lock. The list is global because Record is a free function with no test object to reach.
std::mutex g_lock;
std::vector<Failure> g_failures;

void Record(const char* file, int line, const char* rule) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_failures.push_back({file, rule});
}

// Collects the failed checks of one test instead of failing it.
class ThreadChecksTest : public ClientHandlerTest {
 protected:
  // The base goes first, so its own set-up still runs under the normal failure handler. Clearing
  // then discards anything an earlier test left in the global list.
  void SetUp() override {
    ClientHandlerTest::SetUp();
    previous_ = threadcheck::SetFailureHandler(&Record);
    std::lock_guard<std::mutex> guard(g_lock);
    g_failures.clear();
  }
  void TearDown() override {
    // Restored before the base tears down, so a check that fails during teardown is reported
    // normally instead of being collected.
    threadcheck::SetFailureHandler(previous_);
    ClientHandlerTest::TearDown();
  }
  static std::vector<Failure> Failures() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_failures;
  }
  // Runs `fn` on the thread named by `where` and waits for it.
  void RunOn(const std::string& where, const std::function<void()>& fn) {
    // "home" runs inline on the calling thread; a name other than "home" or "ui" goes to the IO
    // thread.
    if (where == "home")
      fn();
    else
      ASSERT_TRUE(fakes::RunOnEngineThread(where == "ui" ? TID_UI : TID_IO, fn));
  }

  threadcheck::FailureHandler previous_ = nullptr;
};

TEST_F(ThreadChecksTest, EachCheckFiresOffItsThreadOnly) {
  const DWORD home = home_thread_id_;
  struct Case {
    const char* check;
    const char* where;
    bool fires;
  };
  const Case cases[] = {
      {"ui", "ui", false}, {"ui", "home", true},    {"ui", "io", true},   {"io", "io", false},
      {"io", "ui", true},  {"home", "home", false}, {"home", "ui", true}, {"home", "io", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.check) + " check on the " + c.where + " thread");
    // Failures add up over the whole loop, so each case looks at the growth alone. The first case
    // leaves the count at 0, the second raises it from 0 to 1 and the third from 1 to 2, which
    // makes 1 for each of those two.
    const size_t before = Failures().size();
    // A std::string makes the comparisons below look at the characters; comparing the const char*
    // values would compare addresses.
    const std::string check = c.check;
    RunOn(c.where, [&] {
      if (check == "ui")
        DZ_DCHECK_CURRENTLY_ON(TID_UI);
      else if (check == "io")
        DZ_DCHECK_CURRENTLY_ON(TID_IO);
      else
        DZ_DCHECK_ON_HOME_THREAD(home);
    });
    EXPECT_EQ(Failures().size() - before, c.fires ? 1u : 0u);
  }
}

TEST_F(ThreadChecksTest, AnEngineCallbackOnTheHomeThreadIsCaught) {
  CefRefPtr<fakes::FakeBrowser> browser = MakeBrowser();
  OnUi([&] { handler_->OnTitleChange(browser.get(), L"on the UI thread"); });
  EXPECT_TRUE(Failures().empty());

  // The handler and browser are the same as in the quiet call above, so the thread is the only
  // thing that can account for the one failure.
  handler_->OnTitleChange(browser.get(), L"on the home thread");
  const std::vector<Failure> failures = Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].file.find("client_load_display.cpp"), std::string::npos);
  EXPECT_EQ(failures[0].rule, "runs on TID_UI");
  // Lets reports posted by these calls arrive before teardown; the result doesn't matter here.
  WaitForPostedReports();
}

// The UI thread is an engine thread too, so this shows that the callback demands the IO thread in
// particular.
TEST_F(ThreadChecksTest, AResourceCallbackOffTheIoThreadIsCaught) {
  CefRefPtr<fakes::FakeBrowser> browser = MakeBrowser();
  OnUi([&] {
    bool disable_default_handling = false;
    handler_->GetResourceRequestHandler(browser.get(), browser->fake_main_frame().get(), nullptr,
                                        false, false, CefString(), disable_default_handling);
  });
  const std::vector<Failure> failures = Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rule, "runs on TID_IO");
}

}  // namespace
}  // namespace clienttest

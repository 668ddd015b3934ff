// Windows that pages ask for: web addresses go to the system's browser, nothing else does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/popup_policy.h"
#include "client_test_fixture.h"

using namespace dz;

namespace clienttest {
namespace {

using popuppolicy::Outcome;

struct ShellCall {
  std::wstring file;
  std::wstring parameters;
  // Tells a null parameters pointer from an empty string; both end up as empty text in
  // `parameters`.
  bool has_parameters = false;
};

// Replaces the shell and the message box for one test.
class FakeShell {
 public:
  // The hooks capture `this`, so the object must stay where it was built until its destructor
  // takes them out again.
  explicit FakeShell(std::vector<INT_PTR> results) : results_(std::move(results)) {
    popuppolicy::SystemCalls calls;
    calls.shell_open = [this](const wchar_t* file, const wchar_t* parameters) -> INT_PTR {
      calls_.push_back({file ? file : L"", parameters ? parameters : L"", parameters != nullptr});
      const size_t i = calls_.size() - 1;
      // Calls past the end of the script return 2, which counts as a failure. With {42}, the first
      // call yields 42 and a second would yield 2.
      return i < results_.size() ? results_[i] : 2;
    };
    calls.show_error = [this](const wchar_t* text, const wchar_t* caption) {
      // Caption and text are joined with a bar, so one comparison covers both.
      boxes_.push_back(std::wstring(caption) + L"|" + text);
    };
    popuppolicy::SetSystemCallsForTesting(calls);
  }
  // Puts back an empty set of hooks, so later code can't call into a destroyed fake.
  ~FakeShell() { popuppolicy::SetSystemCallsForTesting({}); }

  std::vector<ShellCall> calls_;
  std::vector<std::wstring> boxes_;

 private:
  std::vector<INT_PTR> results_;
};

struct PopupCase {
  // Becomes the suffix of the test's name, so it must be unique within the table and made of
  // letters, digits or underscores.
  const char* name;
  const wchar_t* url;
  std::vector<INT_PTR> shell_results;
  Outcome outcome;
  size_t shell_calls;
};

class PopupPolicyTest : public ClientHandlerTest,
                        public ::testing::WithParamInterface<PopupCase> {};

TEST_P(PopupPolicyTest, OnlyWebAddressesReachTheShell) {
  const PopupCase c = GetParam();
  FakeShell shell(c.shell_results);
  EXPECT_EQ(popuppolicy::OpenInSystemBrowser(c.url), c.outcome);
  // Asserted rather than expected, because the checks below index into the recorded calls.
  ASSERT_EQ(shell.calls_.size(), c.shell_calls);
  // The first attempt passes the address alone with null parameters, leaving the choice of browser
  // to the system.
  if (c.shell_calls >= 1) {
    EXPECT_EQ(shell.calls_[0].file, c.url);
    EXPECT_FALSE(shell.calls_[0].has_parameters);
  }
  // The fallback names the program and passes the address as one quoted argument. A quote inside
  // the address would end that argument early and let the rest be read as switches, which is why
  // the EmbeddedQuote row expects a refusal.
  if (c.shell_calls >= 2) {
    EXPECT_EQ(shell.calls_[1].file, L"iexplore.exe");
    EXPECT_EQ(shell.calls_[1].parameters, std::wstring(L"\"") + c.url + L"\"");
  }
  // Only a failure of both attempts shows a box; a refused address is dropped silently.
  if (c.outcome == Outcome::kFailed) {
    ASSERT_EQ(shell.boxes_.size(), 1u);
    EXPECT_EQ(shell.boxes_[0], L"打开浏览器失败|请设置默认浏览器后重新启动再尝试!");
  } else {
    EXPECT_TRUE(shell.boxes_.empty());
  }
}

// Shell results above 32 mean success, so 33 opens while 32 falls through to the second attempt.
// In FallsBackToIe, 2 fails and 42 then succeeds, giving two calls. The refused rows script 42 as
// well: if such an address did reach the shell, it would look opened and the expected count of 0
// would catch it.
INSTANTIATE_TEST_SUITE_P(
    Urls,
    PopupPolicyTest,
    ::testing::Values(
        PopupCase{"Https", L"https://example.com/a?b=c", {42}, Outcome::kOpened, 1},
        PopupCase{"HttpUpperCase", L"HTTP://EXAMPLE.COM/", {33}, Outcome::kOpened, 1},
        PopupCase{"FallsBackToIe", L"http://example.com/", {2, 42}, Outcome::kOpenedByIe, 2},
        PopupCase{"ThirtyTwoIsAFailure", L"http://example.com/", {32, 32}, Outcome::kFailed, 2},
        PopupCase{"BothFail", L"https://example.com/", {0, 31}, Outcome::kFailed, 2},
        PopupCase{"File", L"file:///C:/Windows/system32/calc.exe", {42}, Outcome::kRefused, 0},
        PopupCase{"Script", L"javascript:alert(1)", {42}, Outcome::kRefused, 0},
        PopupCase{"OtherProtocol", L"ms-settings:display", {42}, Outcome::kRefused, 0},
        PopupCase{"UncPath", L"\\\\server\\share\\x.exe", {42}, Outcome::kRefused, 0},
        PopupCase{"Empty", L"", {42}, Outcome::kRefused, 0},
        PopupCase{"NoHost", L"http://", {42}, Outcome::kRefused, 0},
        PopupCase{"HttpLookalike", L"httpx://example.com/", {42}, Outcome::kRefused, 0},
        PopupCase{"EmbeddedQuote", L"http://a/\" -extoff \"x", {42}, Outcome::kRefused, 0},
        PopupCase{"EmbeddedSpace", L"http://a/ b", {42}, Outcome::kRefused, 0},
        PopupCase{"EmbeddedLineBreak", L"http://a/\r\nb", {42}, Outcome::kRefused, 0}),
    [](const ::testing::TestParamInfo<PopupCase>& info) { return std::string(info.param.name); });

// Both addresses must be cancelled, yet only the https one may reach the shell, so exactly one
// call is expected after the loop. `cancelled` starts false, so a callback that never ran fails
// the test too.
TEST_F(ClientHandlerTest, PopupsAreAlwaysCancelledAndGoThroughThePolicy) {
  FakeShell shell({42});
  auto browser = MakeBrowser();
  for (const wchar_t* url : {L"https://example.com/new", L"file:///C:/x"}) {
    CefWindowInfo window_info;
    CefRefPtr<CefClient> client;
    CefBrowserSettings settings;
    CefRefPtr<CefDictionaryValue> extra_info;
    bool no_javascript_access = false;
    bool cancelled = false;
    OnUi([&] {
      cancelled =
          handler_->OnBeforePopup(browser.get(), browser->fake_main_frame().get(), url, L"_blank",
                                  WOD_NEW_FOREGROUND_TAB, true, CefPopupFeatures(), window_info,
                                  client, settings, extra_info, &no_javascript_access);
    });
    EXPECT_TRUE(cancelled) << url;
  }
  ASSERT_EQ(shell.calls_.size(), 1u);
  EXPECT_EQ(shell.calls_[0].file, L"https://example.com/new");
}

}  // namespace
}  // namespace clienttest

// The client handler's navigation, load, title, crash and resource reports.
#include <gtest/gtest.h>

#include <thread>

#include "client/client_request_context.h"
#include "client/url_patterns.h"
#include "client_test_fixture.h"
#include "fake_request.h"
#include "fake_request_context.h"

using namespace dz;

namespace clienttest {
namespace {

using fakes::FakeRequest;
using fakes::FakeResponse;

class ReportsTest : public ClientHandlerTest {
 protected:
  bool BeforeBrowse(CefRefPtr<fakes::FakeBrowser> browser,
                    CefRefPtr<CefFrame> frame,
                    const std::wstring& url) {
    // The lambda writes this local by reference, so the helper relies on OnUi having finished the
    // call before it returns. True means that the navigation was stopped.
    bool cancelled = false;
    CefRefPtr<CefRequest> request(new FakeRequest(url));
    OnUi(
        [&] { cancelled = handler_->OnBeforeBrowse(browser.get(), frame, request, false, false); });
    return cancelled;
  }
};

TEST_F(ReportsTest, EngineThreadReportsRunOnTheHomeThread) {
  auto browser = MakeBrowser();
  // The handler is called on the engine's UI thread, while the delegate must hear of it on the
  // home thread. The wait below lets that posted report arrive.
  OnUi([&] { handler_->OnTitleChange(browser.get(), L"页面"); });
  ASSERT_TRUE(WaitForReports("OnTitleChange"));
  const Report report = delegate_->reports("OnTitleChange")[0];
  EXPECT_EQ(report.thread_id, home_thread_id_);
  EXPECT_EQ(report.text, L"页面");
}

// MarkClosing comes before any event, so each call in the block meets a handler that is already
// closing. The address change is made last: reports keep their order, so once it has arrived,
// earlier ones would have arrived too.
TEST_F(ReportsTest, ClosingSilencesLoadTitleAndCrashReportsButNotAddressChanges) {
  auto browser = MakeBrowser();
  handler_->MarkClosing();
  OnUi([&] {
    CefRefPtr<CefFrame> main = browser->fake_main_frame().get();
    handler_->OnTitleChange(browser.get(), "t");
    handler_->OnLoadEnd(browser.get(), main, 200);
    handler_->OnLoadError(browser.get(), main, ERR_FAILED, "e", "http://a/");
    handler_->OnRenderProcessTerminated(browser.get(), TS_PROCESS_CRASHED);
    handler_->OnAddressChange(browser.get(), main, "http://a/");
  });
  ASSERT_TRUE(WaitForReports("OnAddressChange"));
  ASSERT_TRUE(WaitForPostedReports());
  // Comparing the whole list, and not one count, also catches a report of a kind that this test
  // does not think of.
  EXPECT_EQ(delegate_->operations(), std::vector<std::string>{"OnAddressChange"});
}

TEST_F(ReportsTest, LoadEndShowsTheHiddenWindowAndReportsTheMainFrameAddressAtDelivery) {
  // The window starts hidden, so its being visible at the end must come from the load report.
  auto browser = MakeBrowser(/*visible_window=*/false);
  HWND window = browser->fake_host()->GetWindowHandle();
  browser->fake_main_frame()->set_url(L"http://first/");
  // From the UI thread, while the home thread does not pump.
  ASSERT_TRUE(fakes::RunOnEngineThreadHoldingMessages(
      TID_UI, [&] { handler_->OnLoadEnd(browser.get(), browser->fake_main_frame().get(), 204); }));
  // The address changes after OnLoadEnd has returned but before the home thread handles the
  // report. Expecting the second address shows that it is read at delivery, whereas the status 204
  // is the one passed with the call.
  browser->fake_main_frame()->set_url(L"http://second/");
  ASSERT_TRUE(WaitForReports("OnLoadEnd"));
  const Report report = delegate_->reports("OnLoadEnd")[0];
  EXPECT_EQ(report.text, L"http://second/");
  EXPECT_EQ(report.number, 204);
  EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(ReportsTest, SubFrameLoadsShowTheWindowButAreNotReported) {
  auto browser = MakeBrowser(/*visible_window=*/false);
  HWND window = browser->fake_host()->GetWindowHandle();
  OnUi([&] {
    // Of these three calls only the last may reach the delegate, as it alone concerns the main
    // frame. OnLoadEnd is not called for the main frame here, so the window does not depend on
    // that call to become visible.
    handler_->OnLoadEnd(browser.get(), browser->fake_sub_frame().get(), 200);
    handler_->OnLoadError(browser.get(), browser->fake_sub_frame().get(), ERR_ABORTED, "x",
                          "http://sub/");
    handler_->OnLoadError(browser.get(), browser->fake_main_frame().get(), ERR_NAME_NOT_RESOLVED,
                          "y", "http://main/");
  });
  ASSERT_TRUE(WaitForReports("OnLoadError"));
  // Waits for reports still under way, because a count of zero proves nothing while one could be
  // pending.
  ASSERT_TRUE(WaitForPostedReports());
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(delegate_->count("OnLoadEnd"), 0);
  const auto errors = delegate_->reports("OnLoadError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, L"http://main/");
  EXPECT_EQ(errors[0].number, ERR_NAME_NOT_RESOLVED);
}

TEST_F(ReportsTest, MainFrameLoadStartsAreReportedInOrderUntilClosing) {
  auto browser = MakeBrowser();
  browser->fake_main_frame()->set_url(L"http://start/");
  OnUi([&] {
    // The sub frame's start comes first. Were it reported, the exact list below would have three
    // entries and not two.
    handler_->OnLoadStart(browser.get(), browser->fake_sub_frame().get(), TT_EXPLICIT);
    handler_->OnLoadStart(browser.get(), browser->fake_main_frame().get(), TT_EXPLICIT);
    handler_->OnLoadEnd(browser.get(), browser->fake_main_frame().get(), 200);
  });
  ASSERT_TRUE(WaitForReports("OnLoadEnd"));
  EXPECT_EQ(delegate_->operations(),
            (std::vector<std::string>{"OnMainFrameLoadStart", "OnLoadEnd"}));
  const Report start = delegate_->reports("OnMainFrameLoadStart")[0];
  EXPECT_EQ(start.thread_id, home_thread_id_);
  EXPECT_EQ(start.text, L"http://start/");
  EXPECT_EQ(start.browser.get(), static_cast<CefBrowser*>(browser.get()));

  // Second half of the test: the same main frame start as before, now while closing, must leave
  // the count at 1.
  handler_->MarkClosing();
  OnUi(
      [&] { handler_->OnLoadStart(browser.get(), browser->fake_main_frame().get(), TT_EXPLICIT); });
  ASSERT_TRUE(WaitForPostedReports());
  EXPECT_EQ(delegate_->count("OnMainFrameLoadStart"), 1);
}

struct BrowseCase {
  const char* name;
  std::wstring url;
  std::vector<std::string> block_patterns;
  bool cancelled;
  bool for_host = false;  // a pattern matched
};

// ReportsTest already brings the gtest base class, so only the parameter interface is added.
// TestWithParam would bring that base in a second time.
class BrowsePolicyTest : public ReportsTest, public ::testing::WithParamInterface<BrowseCase> {};

TEST_P(BrowsePolicyTest, TellsTheDelegateThenDecides) {
  const BrowseCase c = GetParam();
  auto browser = MakeBrowser();
  OnUi([&] { handler_->OnAfterCreated(browser.get()); });
  for (const auto& pattern : c.block_patterns)
    handler_->AddNavigationBlockPattern(pattern);

  EXPECT_EQ(BeforeBrowse(browser, browser->fake_main_frame().get(), c.url), c.cancelled);
  EXPECT_EQ(fakes::CreatedRouters().at(0)->before_browse_calls(), 1);
  ASSERT_TRUE(WaitForReports("OnBeforeBrowse"));
  EXPECT_EQ(delegate_->reports("OnBeforeBrowse")[0].text, c.url);
  // Matched here, once: the delegate learns whether the URL is for the host.
  EXPECT_EQ(delegate_->reports("OnBeforeBrowse")[0].number == 1, c.for_host);
  // The address changes when the document commits, not here.
  EXPECT_EQ(delegate_->count("OnAddressChange"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Urls,
    BrowsePolicyTest,
    ::testing::Values(
        BrowseCase{"Plain", L"http://example.com/", {}, false},
        BrowseCase{"ZevScheme", L"zev://do/thing", {}, true},
        BrowseCase{"NorixScheme", L"norix://x", {}, true},
        BrowseCase{"ZevLaterInTheUrl", L"http://a/?next=zev://x", {}, false},
        BrowseCase{"ZevUpperCase", L"ZEV://x", {}, false},
        BrowseCase{"ZevAndAPattern", L"zev://app/x", {"app/"}, true, true},
        BrowseCase{"Substring", L"http://host/app/call?x=1", {"/app/call"}, true, true},
        BrowseCase{"RegexOnly", L"http://x.com/", {"^http://x\\.com/$"}, true, true},
        BrowseCase{"RegexNoMatch", L"http://y.com/", {"^http://x\\.com/$"}, false},
        BrowseCase{"EmptyPatternNeverMatches", L"http://y.com/", {""}, false},
        BrowseCase{"BrokenRegexSkipped", L"http://y.com/", {"([", "y\\.com"}, true, true},
        // Longer than browsers load: cancelled, but not offered to the host.
        BrowseCase{"LongerThanTheBound",
                   L"http://y.com/?" + std::wstring(urlpatterns::kMaxUrlBytes, L'a'),
                   {"never"},
                   true}),
    [](const ::testing::TestParamInfo<BrowseCase>& info) { return std::string(info.param.name); });

TEST_F(ReportsTest, ANavigationAndItsCommitReportTheAddressOnce) {
  auto browser = MakeBrowser();
  CefRefPtr<CefFrame> main = browser->fake_main_frame().get();
  // The sub frame's navigation adds to the OnBeforeBrowse count but not to the address count.
  // Hence 2 and 1 below: two navigations asked about, one commit.
  EXPECT_FALSE(BeforeBrowse(browser, browser->fake_sub_frame().get(), L"http://sub/"));
  EXPECT_FALSE(BeforeBrowse(browser, main, L"http://a/"));
  OnUi([&] { handler_->OnAddressChange(browser.get(), main, "http://a/"); });
  // Reports arrive in the order they were made: the commit's report comes last.
  ASSERT_TRUE(WaitForReports("OnAddressChange"));
  EXPECT_EQ(delegate_->count("OnBeforeBrowse"), 2);
  EXPECT_EQ(delegate_->count("OnAddressChange"), 1);
}

TEST_F(ReportsTest, ClosingCancelsEveryNavigationWithoutTellingTheDelegate) {
  auto browser = MakeBrowser();
  handler_->MarkClosing();
  // The same address passes in the "Plain" row above, so the cancellation here is due to closing
  // alone.
  EXPECT_TRUE(BeforeBrowse(browser, browser->fake_main_frame().get(), L"http://example.com/"));
  ASSERT_TRUE(WaitForPostedReports());
  EXPECT_TRUE(delegate_->reports().empty());
}

TEST_F(ReportsTest, RenderProcessEndTellsTheRouterAndTheDelegate) {
  auto browser = MakeBrowser();
  OnUi([&] {
    // Creates the router whose termination count is read at the end.
    handler_->OnAfterCreated(browser.get());
    handler_->OnRenderProcessTerminated(browser.get(), TS_PROCESS_OOM);
  });
  ASSERT_TRUE(WaitForReports("OnRenderProcessTerminated"));
  EXPECT_EQ(delegate_->reports("OnRenderProcessTerminated")[0].number, TS_PROCESS_OOM);
  EXPECT_EQ(delegate_->reports("OnRenderProcessTerminated")[0].thread_id, home_thread_id_);
  EXPECT_EQ(fakes::CreatedRouters().at(0)->render_terminated_calls(), 1);
}

TEST_F(ReportsTest, FailedResourceLoadsAreReportedAlsoWhileClosing) {
  auto browser = MakeBrowser();
  browser->fake_main_frame()->set_url(L"http://page/");
  // Closing silences load and title reports, but failed resources are still reported, so the
  // handler is put into that state first.
  handler_->MarkClosing();
  CefRefPtr<CefRequest> request(new FakeRequest(L"http://page/missing.png"));
  CefRefPtr<CefResponse> response(new FakeResponse(404, ERR_FILE_NOT_FOUND));
  ASSERT_TRUE(fakes::RunOnEngineThread(TID_IO, [&] {
    CefRefPtr<CefFrame> frame = browser->fake_main_frame().get();
    // Only this call meets both conditions, a failed status and a frame. The second has the same
    // 404 response but ended in success, and the third has no frame.
    handler_->OnResourceLoadComplete(browser.get(), frame, request, response, UR_FAILED, 0);
    handler_->OnResourceLoadComplete(browser.get(), frame, request, response, UR_SUCCESS, 10);
    handler_->OnResourceLoadComplete(browser.get(), nullptr, request, response, UR_FAILED, 0);
  }));
  ASSERT_TRUE(WaitForReports("OnResourceLoadError"));
  ASSERT_TRUE(WaitForPostedReports());
  const auto errors = delegate_->reports("OnResourceLoadError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, L"http://page/missing.png");
  // The report carries two numbers: the HTTP status first, then the engine's error code.
  EXPECT_EQ(errors[0].number, 404);
  EXPECT_EQ(errors[0].second_number, ERR_FILE_NOT_FOUND);
}

TEST_F(ReportsTest, ResourceHandlersComeFromTheDelegateUnlessClosing) {
  auto browser = MakeBrowser();
  CefRefPtr<CefRequest> request(new FakeRequest(L"http://page/a.js"));
  ASSERT_TRUE(fakes::RunOnEngineThread(TID_IO, [&] {
    bool disable_default_handling = false;
    CefRefPtr<CefResourceRequestHandler> resource_handler =
        handler_->GetResourceRequestHandler(browser.get(), browser->fake_main_frame().get(),
                                            request, false, false, "", disable_default_handling);
    // The handler hands itself out as the resource handler, so later resource calls reach the same
    // object.
    EXPECT_EQ(resource_handler.get(), static_cast<CefResourceRequestHandler*>(handler_.get()));
    EXPECT_EQ(
        handler_->GetResourceHandler(browser.get(), browser->fake_main_frame().get(), request),
        nullptr);
  }));
  auto asked = delegate_->reports("GetResourceHandler");
  ASSERT_EQ(asked.size(), 1u);
  // The delegate is asked directly on the IO thread and not through a post to the home thread,
  // because the engine needs the return value at once. A delegate must therefore be ready for
  // calls on this thread.
  EXPECT_EQ(asked[0].thread_id, fakes::EngineThreadId(TID_IO));
  EXPECT_EQ(asked[0].text, L"http://page/a.js");

  handler_->MarkClosing();
  ASSERT_TRUE(fakes::RunOnEngineThread(TID_IO, [&] {
    handler_->GetResourceHandler(browser.get(), browser->fake_main_frame().get(), request);
  }));
  // Still the one question from before closing: the second call did not reach the delegate.
  EXPECT_EQ(delegate_->count("GetResourceHandler"), 1);
}

TEST_F(ReportsTest, TheRequestContextIsMadeOnceSharesTheGlobalOneAndAllowsPlugins) {
  CefRefPtr<CefRequestContext> first = handler_->GetRequestContext();
  CefRefPtr<CefRequestContext> second = handler_->GetRequestContext();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  // The cast holds only because the fake engine creates the contexts in these tests.
  auto* context = static_cast<fakes::FakeRequestContext*>(first.get());
  EXPECT_EQ(context->shared_with().get(), CefRequestContext::GetGlobalContext().get());
  EXPECT_EQ(context->int_preferences().at(L"profile.default_content_setting_values.plugins"), 1);
  EXPECT_EQ(context->preference_sets(), 2);

  CefRefPtr<CefRequestContextHandler> context_handler = context->GetHandler();
  ASSERT_TRUE(context_handler);
  // Starts at the opposite of the expected value, so ALLOW below can only have been written by the
  // handler. Returning true is what tells CEF to use the changed policy.
  cef_plugin_policy_t policy = PLUGIN_POLICY_BLOCK;
  EXPECT_TRUE(context_handler->OnBeforePluginLoad("application/x-test", "http://a/p", true,
                                                  "http://a/", nullptr, &policy));
  EXPECT_EQ(policy, PLUGIN_POLICY_ALLOW);
}

}  // namespace
}  // namespace clienttest

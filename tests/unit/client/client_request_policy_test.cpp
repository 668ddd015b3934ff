// The request policy of the client handler: the user-agent rewrite, external protocols and
// navigations that are cancelled.
#include <gtest/gtest.h>

#include <thread>

#include "client/user_agent_rewrite.h"
#include "client_test_fixture.h"
#include "fake_request.h"
#include "scoped_config.h"

using namespace dz;

namespace clienttest {
namespace {

using fakes::FakeRequest;

// `tokens` is a set, so the order in which a row lists them is lost and duplicates collapse.
// `extra` is only the text to append, with its leading space, and not the whole header.
struct TokenCase {
  const char* name;
  const char* user_agent;
  std::set<std::string> tokens;
  const char* extra;
};

class MissingTokensTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(MissingTokensTest, AppendsOnlyWhatIsMissingInSetOrder) {
  const TokenCase c = GetParam();
  EXPECT_EQ(useragent::MissingTokens(c.user_agent, c.tokens), c.extra);
}

// A token counts as present if it occurs anywhere in the header, with case respected. {"b/2",
// "a/1"} is walked as a/1, b/2 and gives " a/1 b/2". The empty token occurs in any text and adds
// nothing. An empty header still gets the leading space.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    MissingTokensTest,
    ::testing::Values(TokenCase{"None", "Mozilla/5.0", {}, ""},
                      TokenCase{"Sorted", "Mozilla/5.0", {"b/2", "a/1"}, " a/1 b/2"},
                      TokenCase{"AlreadyPresent", "Mozilla/5.0 a/1", {"a/1", "c/3"}, " c/3"},
                      TokenCase{"CaseSensitive", "Mozilla/5.0 A/1", {"a/1"}, " a/1"},
                      TokenCase{"EmptyTokenAlwaysPresent", "Mozilla/5.0", {""}, ""},
                      TokenCase{"EmptyHeader", "", {"a/1"}, " a/1"}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

class RequestPolicyTest : public ClientHandlerTest {
 protected:
  // OnBeforeResourceLoad on the engine's IO thread.
  CefRefPtr<FakeRequest> Load(CefRefPtr<fakes::FakeBrowser> browser, const char* user_agent) {
    CefRefPtr<FakeRequest> request = new FakeRequest(L"http://a/x.js");
    if (user_agent)
      request->SetHeaderByName("User-Agent", user_agent, true);
    EXPECT_TRUE(fakes::RunOnEngineThreadHoldingMessages(TID_IO, [&] {
      EXPECT_EQ(handler_->OnBeforeResourceLoad(browser.get(), browser->fake_main_frame().get(),
                                               request.get(), nullptr),
                RV_CONTINUE);
    }));
    return request;
  }
  // OnBeforeBrowse on the engine's UI thread, in the main frame unless `frame` is given.
  bool BeforeBrowse(CefRefPtr<fakes::FakeBrowser> browser,
                    const std::wstring& url,
                    bool user_gesture,
                    bool is_redirect = false,
                    CefRefPtr<CefFrame> frame = nullptr) {
    bool cancelled = false;
    CefRefPtr<CefRequest> request(new FakeRequest(url));
    if (!frame)
      frame = browser->fake_main_frame().get();
    OnUi([&] {
      cancelled =
          handler_->OnBeforeBrowse(browser.get(), frame, request, user_gesture, is_redirect);
    });
    return cancelled;
  }
  // OnProtocolExecution on the engine's IO thread: whether the system may open `url`.
  bool ProtocolExecution(CefRefPtr<fakes::FakeBrowser> browser,
                         const std::wstring& url,
                         CefRefPtr<CefFrame> frame = nullptr) {
    bool allow = true;
    CefRefPtr<CefRequest> request(new FakeRequest(url));
    if (!frame)
      frame = browser->fake_main_frame().get();
    EXPECT_TRUE(fakes::RunOnEngineThreadHoldingMessages(
        TID_IO, [&] { handler_->OnProtocolExecution(browser.get(), frame, request, allow); }));
    return allow;
  }
};

TEST_F(RequestPolicyTest, WithoutTokensNothingIsTouched) {
  auto browser = MakeBrowser();
  CefRefPtr<FakeRequest> request = Load(browser, "Mozilla/5.0");
  EXPECT_EQ(request->GetHeaderByName("User-Agent").ToString(), "Mozilla/5.0");
  // No message to the page either: without tokens there is no new value for navigator.userAgent.
  EXPECT_TRUE(browser->fake_host()->method_calls().empty());
}

TEST_F(RequestPolicyTest, TokensReachTheHeaderAndBecomeTheBrowsersUserAgent) {
  auto browser = MakeBrowser();
  handler_->AddUserAgentSuffix("Zed/2");
  handler_->AddUserAgentSuffix("Alpha/1");
  handler_->AddUserAgentSuffix("Mozilla");  // already there
  CefRefPtr<FakeRequest> request = Load(browser, "Mozilla/5.0 Chrome/156");
  const std::string ua = "Mozilla/5.0 Chrome/156 Alpha/1 Zed/2";
  EXPECT_EQ(request->GetHeaderByName("User-Agent").ToString(), ua);

  // The browser's user agent (every frame and worker, navigator.userAgent included), not a
  // script that pins one document's navigator.userAgent for good.
  const std::vector<fakes::MethodCall> calls = browser->fake_host()->method_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, L"Emulation.setUserAgentOverride");
  EXPECT_EQ(calls[0].user_agent, CefString(ua).ToWString());
  EXPECT_GE(calls[0].message_id, 10000);

  // A request already on its way with the old header is rewritten, and says so again.
  Load(browser, "Mozilla/5.0 Chrome/156");
  // Once the browser has it, nothing more is needed.
  Load(browser, ua.c_str());
  const std::vector<fakes::MethodCall> later = browser->fake_host()->method_calls();
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[1].user_agent, CefString(ua).ToWString());
  EXPECT_GT(later[1].message_id, calls[0].message_id);

  // A token added later reaches the header and the browser's user agent of the next request.
  handler_->AddUserAgentSuffix("Late/3");
  request = Load(browser, ua.c_str());
  EXPECT_EQ(request->GetHeaderByName("User-Agent").ToString(), ua + " Late/3");
  const std::vector<fakes::MethodCall> last = browser->fake_host()->method_calls();
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[2].user_agent, CefString(ua + " Late/3").ToWString());
}

TEST_F(RequestPolicyTest, AHeaderWithEveryTokenIsLeftAlone) {
  auto browser = MakeBrowser();
  handler_->AddUserAgentSuffix("Alpha/1");
  CefRefPtr<FakeRequest> request = Load(browser, "Mozilla/5.0 Alpha/1");
  EXPECT_EQ(request->GetHeaderByName("User-Agent").ToString(), "Mozilla/5.0 Alpha/1");
  EXPECT_TRUE(browser->fake_host()->method_calls().empty());
}

TEST_F(RequestPolicyTest, AnEmptyHeaderGetsTheTokensAfterASpace) {
  auto browser = MakeBrowser();
  handler_->AddUserAgentSuffix("Alpha/1");
  CefRefPtr<FakeRequest> request = Load(browser, nullptr);
  // The tokens are appended with their separating space even when there is nothing to separate
  // them from.
  EXPECT_EQ(request->GetHeaderByName("User-Agent").ToString(), " Alpha/1");
}

TEST_F(RequestPolicyTest, AHugeTokenIsAppendedWhole) {
  auto browser = MakeBrowser();
  const std::string token(100000, 'k');
  handler_->AddUserAgentSuffix(token);
  CefRefPtr<FakeRequest> request = Load(browser, "Mozilla/5.0");
  EXPECT_EQ(request->GetHeaderByName("User-Agent").ToString(), "Mozilla/5.0 " + token);
  const auto calls = browser->fake_host()->method_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(CefString(calls.back().user_agent).ToString(), "Mozilla/5.0 " + token);
}

TEST_F(RequestPolicyTest, ExternalProtocolsGoToTheSystemOnlyWhenTheUserStartedThem) {
  auto browser = MakeBrowser();
  testlog::LogCapture log;
  // A page that navigates by itself.
  BeforeBrowse(browser, L"mailto:a@example.com", /*user_gesture=*/false);
  // The navigation before this had no user gesture, so the launch is refused and an error is
  // logged.
  EXPECT_FALSE(ProtocolExecution(browser, L"mailto:a@example.com"));
  EXPECT_TRUE(log.Contains("ERROR", "OnProtocolExecution refused"));
  // A click.
  BeforeBrowse(browser, L"mailto:b@example.com", /*user_gesture=*/true);
  // This time a gesture came with a navigation to the same address, which pays for exactly one
  // launch.
  EXPECT_TRUE(ProtocolExecution(browser, L"mailto:b@example.com"));
  // Used once: a second launch of the same address needs a new click.
  EXPECT_FALSE(ProtocolExecution(browser, L"mailto:b@example.com"));
  // A click on something else does not let another address through.
  BeforeBrowse(browser, L"http://a/", /*user_gesture=*/true);
  EXPECT_FALSE(ProtocolExecution(browser, L"mailto:c@example.com"));
}

TEST_F(RequestPolicyTest, AClickIsNotLostWhenAnotherFrameNavigatesMeanwhile) {
  auto browser = MakeBrowser();
  CefRefPtr<CefFrame> sub_frame = browser->fake_sub_frame().get();
  BeforeBrowse(browser, L"mailto:clicked@example.com", /*user_gesture=*/true);
  // The sub-frame loads by itself between the click and the hand-over.
  BeforeBrowse(browser, L"http://a/inner.html", /*user_gesture=*/false, false, sub_frame);
  EXPECT_TRUE(ProtocolExecution(browser, L"mailto:clicked@example.com"));
  // And the click of one frame does not let the other frame through.
  BeforeBrowse(browser, L"mailto:clicked@example.com", /*user_gesture=*/true);
  EXPECT_FALSE(ProtocolExecution(browser, L"mailto:clicked@example.com", sub_frame));
  BeforeBrowse(browser, L"mailto:inner@example.com", /*user_gesture=*/true, false, sub_frame);
  EXPECT_TRUE(ProtocolExecution(browser, L"mailto:inner@example.com", sub_frame));
}

TEST_F(RequestPolicyTest, TheHostsOwnNavigationGoesToTheSystemButNotWhatFollowsFromIt) {
  auto browser = MakeBrowser();
  testlog::LogCapture log;
  handler_->SetLastNavigateUrl("mailto:host@example.com?subject=Hello World");
  BeforeBrowse(browser, L"mailto:host@example.com?subject=Hello%20World", false);
  EXPECT_TRUE(ProtocolExecution(browser, L"mailto:host@example.com?subject=Hello%20World"));
  EXPECT_FALSE(log.Contains("ERROR", "OnProtocolExecution refused"));

  // A page the host opened that redirects, or runs script, to a protocol.
  handler_->SetLastNavigateUrl("http://a/redirects");
  BeforeBrowse(browser, L"http://a/redirects", false);
  BeforeBrowse(browser, L"mailto:redirected@example.com", false, /*is_redirect=*/true);
  EXPECT_FALSE(ProtocolExecution(browser, L"mailto:redirected@example.com"));
  BeforeBrowse(browser, L"mailto:script@example.com", false);
  EXPECT_FALSE(ProtocolExecution(browser, L"mailto:script@example.com"));
  // A redirect straight back to the address the host asked for is still a redirect.
  handler_->SetLastNavigateUrl("mailto:again@example.com");
  BeforeBrowse(browser, L"mailto:again@example.com", false, /*is_redirect=*/true);
  EXPECT_FALSE(ProtocolExecution(browser, L"mailto:again@example.com"));
  EXPECT_TRUE(log.Contains("ERROR",
                           "OnProtocolExecution refused, not started by the user, "
                           "url=mailto:redirected@example.com"));
}

TEST_F(RequestPolicyTest, DeniedAndUnregisteredSchemesAreRefusedEvenOnAClick) {
  auto browser = MakeBrowser();
  const struct {
    const wchar_t* url;
    const char* logged;
  } cases[] = {
      {L"z:/tmp/tool.exe", "refused, the scheme z never goes to the system, url=z:/tmp/tool.exe"},
      {L"shell:startup", "refused, the scheme shell never goes to the system"},
      {L"ms-settings:privacy", "refused, the scheme ms-settings never goes to the system"},
      {L"dzunit-nowhere:x",
       "refused, the scheme dzunit-nowhere is not registered as a URL "
       "protocol"},
  };
  for (const auto& c : cases) {
    testlog::LogCapture log;
    BeforeBrowse(browser, c.url, /*user_gesture=*/true);
    EXPECT_FALSE(ProtocolExecution(browser, c.url)) << c.logged;
    EXPECT_TRUE(log.Contains("ERROR", c.logged)) << c.logged;
  }
  // The allow list of config.ini narrows what is registered (Wine registers mailto).
  testsupport::ScopedConfig config(L"[Cef]\r\nExternalProtocols=tel\r\n");
  testlog::LogCapture log;
  BeforeBrowse(browser, L"mailto:a@example.com", /*user_gesture=*/true);
  EXPECT_FALSE(ProtocolExecution(browser, L"mailto:a@example.com"));
  EXPECT_TRUE(log.Contains("ERROR", "the scheme mailto is not in [Cef] ExternalProtocols"));
}

TEST_F(RequestPolicyTest, HostPrefixesAndBlockPatternsCancelAfterTheReport) {
  auto browser = MakeBrowser();
  // The five patterns stay active for all rows. The empty one and the broken "((" must cancel
  // nothing, and "(a+)+$" needs an address that ends in a, which none of the rows has.
  handler_->AddNavigationBlockPattern("blocked.example");
  handler_->AddNavigationBlockPattern("^https://only-[0-9]+\\.example/$");
  handler_->AddNavigationBlockPattern("");
  handler_->AddNavigationBlockPattern("((");
  handler_->AddNavigationBlockPattern("(a+)+$");
  // The anchored pattern accepts only-42.example/ but not the same address with x after the slash,
  // because of its closing $. A scheme inside the query, or in capitals, does not count.
  const struct {
    const wchar_t* url;
    bool cancelled;
  } cases[] = {
      {L"zev://open", true},
      {L"norix://x", true},
      {L"http://a/?zev://open", false},
      {L"ZEV://open", false},
      {L"http://blocked.example/", true},
      {L"https://only-42.example/", true},
      {L"https://only-42.example/x", false},
      {L"http://fine.example/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BeforeBrowse(browser, c.url, false), c.cancelled) << CefString(c.url).ToString();
  // One report is expected for every row, so the cancelled navigations must be reported as well.
  // The first row is one of them.
  ASSERT_TRUE(WaitForReports("OnBeforeBrowse", static_cast<int>(std::size(cases))));
  EXPECT_EQ(delegate_->reports("OnBeforeBrowse")[0].text, L"zev://open");
}

TEST_F(RequestPolicyTest, ABacktrackingPatternDoesNotHangNavigation) {
  auto browser = MakeBrowser();
  handler_->AddNavigationBlockPattern("(a+)+$");
  handler_->AddNavigationBlockPattern("(x|xx)+y");
  handler_->AddNavigationBlockPattern(".*.*.*=");
  // Elsewhere these take longer than the age of the universe; here they finish.
  const std::wstring url =
      L"http://a/?" + std::wstring(30000, L'a') + L"!" + std::wstring(30000, L'x') + L"!";
  // None of the three patterns can match: the address ends in an exclamation mark and has neither
  // a y nor an equals sign. A backtracking matcher would try every way of splitting the long runs
  // before giving up.
  EXPECT_FALSE(BeforeBrowse(browser, url, false));
  // The counterpart: 5000 x and a closing y match the second pattern, so it is really evaluated
  // and not just dropped as too costly.
  EXPECT_TRUE(BeforeBrowse(browser, L"http://a/?" + std::wstring(5000, L'x') + L"y", false));
}

TEST_F(RequestPolicyTest, ClosingCancelsEveryNavigationAndServesNothing) {
  auto browser = MakeBrowser();
  handler_->MarkClosing();
  // The user gesture is set here, and the navigation is cancelled all the same.
  EXPECT_TRUE(BeforeBrowse(browser, L"http://a/", true));
  CefRefPtr<CefRequest> request(new FakeRequest(L"http://a/"));
  EXPECT_TRUE(fakes::RunOnEngineThread(TID_IO, [&] {
    EXPECT_EQ(
        handler_->GetResourceHandler(browser.get(), browser->fake_main_frame().get(), request),
        nullptr);
  }));
}

}  // namespace
}  // namespace clienttest

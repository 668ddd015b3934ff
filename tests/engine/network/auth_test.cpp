// GetAuthCredentials for a page's requests that meet a server's challenge (401).
#include <gtest/gtest.h>

#include "net_test_client.h"
#include "net_test_env.h"
#include "net_test_page.h"
#include "net_test_server.h"

namespace {

using nettest::TextResponse;

// Initialising this constant runs UseEngine before main, ahead of any test. The comma expression
// discards the call's result and yields true, just to have a value to store.
const bool kEngine = (nettest::UseEngine({}), true);

// Each test gets its own server, client and page, so the recorded calls and requests start from
// none.
class AuthTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    // Basic authentication sends "user:password" in Base64, so this is the one header value that
    // opens the page.
    const std::string expected = "Basic " + nettest::Base64("alice:wonder");
    // The string is captured by value because the route outlives SetUp.
    server_.Route("/guarded", [expected](const nettest::HttpRequest& request) {
      if (request.Header("authorization") != expected) {
        nettest::HttpResponse response =
            TextResponse("text/html", "<html><body>denied</body></html>", 401);
        response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"test realm\"");
        return response;
      }
      return TextResponse("text/html", "<html><body>inside</body></html>");
    });
    client_ = new nettest::TestClient();
    page_ = std::make_unique<nettest::TestPage>(client_.get());
    ASSERT_TRUE(page_->Open());
  }
  void TearDown() override { page_->Close(); }

  // Gives the page's visible text, or an empty string when there is no body or the script returns
  // something other than a string.
  std::string Body() {
    const dzengine::Json text = page_->Evaluate("document.body ? document.body.innerText : ''");
    return text.is_string() ? text.get<std::string>() : std::string();
  }

  nettest::TestServer server_;
  CefRefPtr<nettest::TestClient> client_;
  std::unique_ptr<nettest::TestPage> page_;
};

TEST_F(AuthTest, CredentialsGivenLaterFromAnotherThreadLetTheRequestThrough) {
  client_->get_auth_credentials = [](const nettest::AuthCall&,
                                     CefRefPtr<CefAuthCallback> callback) {
    // The lambda's CefRefPtr keeps the callback alive after the hook returns. The pause makes it
    // likely that true is returned first, so the request really has to wait for its credentials.
    nettest::RunOnNewThread([callback] {
      Sleep(50);
      callback->Continue("alice", "wonder");
    });
    return true;
  };
  ASSERT_TRUE(page_->Load(server_.Url("/guarded")));
  EXPECT_EQ(Body(), "inside");
  const auto calls = client_->auth_calls();
  // One call only: the repeated request carries the credentials and is not challenged again.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].is_proxy);
  EXPECT_TRUE(calls[0].on_io);
  EXPECT_EQ(calls[0].host, "127.0.0.1");
  EXPECT_EQ(calls[0].port, server_.port());
  EXPECT_EQ(calls[0].realm, "test realm");
  EXPECT_EQ(calls[0].scheme, "basic");
  // The origin is expected with its trailing slash, and without the path that was challenged.
  EXPECT_EQ(calls[0].origin, server_.Url("/"));
}

TEST_F(AuthTest, DecliningCancelsTheChallengeAndNoCredentialsAreSent) {
  client_->get_auth_credentials = [](const nettest::AuthCall&, CefRefPtr<CefAuthCallback>) {
    return false;
  };
  // Declining does not make the load fail: the body of the 401 response is shown as the page.
  ASSERT_TRUE(page_->Load(server_.Url("/guarded")));
  EXPECT_EQ(Body(), "denied");
  nettest::LoadComplete complete;
  // The completion record may still be on its way when Load returns, so it is waited for.
  ASSERT_TRUE(nettest::WaitUntil([&] { return client_->FindCompletion("/guarded", &complete); }));
  EXPECT_EQ(complete.status, 401);
  for (const auto& request : server_.RequestsFor("/guarded"))
    EXPECT_EQ(request.Header("authorization"), "");
  // A declined challenge is not put to the client a second time.
  EXPECT_EQ(client_->auth_calls().size(), 1u);
}

TEST_F(AuthTest, ACallbackDroppedUnansweredCancelsToo) {
  // The hook keeps no reference of its own, so the callback is released with neither Continue nor
  // Cancel called. The page must still get the 401 body instead of waiting.
  client_->get_auth_credentials = [](const nettest::AuthCall&, CefRefPtr<CefAuthCallback>) {
    return true;  // claims to answer, then lets the callback go
  };
  ASSERT_TRUE(page_->Load(server_.Url("/guarded")));
  EXPECT_EQ(Body(), "denied");
}

}  // namespace

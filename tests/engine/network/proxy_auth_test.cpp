// Proxy authentication: Chromium goes through a local proxy that wants credentials (407).
#include <gtest/gtest.h>

#include "net_test_client.h"
#include "net_test_env.h"
#include "net_test_page.h"
#include "net_test_server.h"

namespace {

// The proxy starts before the engine, so that Chromium can be told where it is.
nettest::TestServer& Proxy() {
  // Built at first use, so kEngine can call it during static initialisation. It is not deleted,
  // and the tests share it along with its current handler.
  static nettest::TestServer* proxy = [] {
    auto* server = new nettest::TestServer();
    server->Start();
    server->Fallback(nettest::ProxyHandler("proxyuser", "proxypass", "proxy realm"));
    return server;
  }();
  return *proxy;
}

// The comma expression runs UseEngine before main and leaves true. Proxy() in its argument starts
// the server first, which gives the port. The <-loopback> entry takes away Chromium's built-in
// exception, so that loopback addresses go through the proxy too.
const bool kEngine =
    (nettest::UseEngine({"proxy-server=http://127.0.0.1:" + std::to_string(Proxy().port()),
                         "proxy-bypass-list=<-loopback>"}),
     true);

class ProxyAuthTest : public testing::Test {
 protected:
  void SetUp() override {
    // Requests of an earlier test would otherwise count in this one.
    Proxy().ClearRequests();
    client_ = new nettest::TestClient();
    page_ = std::make_unique<nettest::TestPage>(client_.get());
    ASSERT_TRUE(page_->Open());
  }
  void TearDown() override { page_->Close(); }
  std::string Body() {
    const dzengine::Json text = page_->Evaluate("document.body ? document.body.innerText : ''");
    return text.is_string() ? text.get<std::string>() : std::string();
  }

  CefRefPtr<nettest::TestClient> client_;
  std::unique_ptr<nettest::TestPage> page_;
};

TEST_F(ProxyAuthTest, StoredCredentialsAnswerTheProxyChallenge) {
  client_->get_auth_credentials = [](const nettest::AuthCall& call,
                                     CefRefPtr<CefAuthCallback> callback) {
    if (!call.is_proxy)
      return false;
    callback->Continue("proxyuser", "proxypass");
    return true;
  };
  // The host needs no DNS entry: the proxy gets the full URL and answers by itself.
  ASSERT_TRUE(page_->Load("http://site.test/page"));
  EXPECT_EQ(Body(), "proxied GET http://site.test/page");
  const auto calls = client_->auth_calls();
  ASSERT_GE(calls.size(), 1u);
  EXPECT_TRUE(calls[0].is_proxy);
  EXPECT_TRUE(calls[0].on_io);
  EXPECT_EQ(calls[0].host, "127.0.0.1");
  EXPECT_EQ(calls[0].port, Proxy().port());
  EXPECT_EQ(calls[0].realm, "proxy realm");
  EXPECT_EQ(calls[0].scheme, "basic");
}

TEST_F(ProxyAuthTest, DecliningTheProxyChallengeCancelsTheRequest) {
  // New credentials, so that those Chromium keeps from the test before no longer pass.
  Proxy().Fallback(nettest::ProxyHandler("second", "secret2", "second realm"));
  client_->get_auth_credentials = [](const nettest::AuthCall&, CefRefPtr<CefAuthCallback>) {
    return false;
  };
  // Navigate instead of Load, which would wait a minute for a page that never arrives.
  page_->Navigate("http://other.test/page");
  nettest::LoadComplete complete;
  ASSERT_TRUE(nettest::WaitUntil(
      [&] { return client_->FindCompletion("other.test/page", &complete); }, nettest::kLongWaitMs));
  // Either a failed request or a status other than 200 will do.
  EXPECT_FALSE(complete.request_status == UR_SUCCESS && complete.status == 200);
  EXPECT_NE(Body(), "proxied GET http://other.test/page");
  const auto calls = client_->auth_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].is_proxy);
  EXPECT_EQ(calls[0].realm, "second realm");
  const std::string accepted = "Basic " + nettest::Base64("second:secret2");
  // ClearRequests in SetUp limits this to the present test's requests; none may carry the new
  // credentials, as the client gave none.
  for (const auto& request : Proxy().Requests())
    EXPECT_NE(request.Header("proxy-authorization"), accepted);
}

}  // namespace

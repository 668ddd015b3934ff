// The feature tests' page for bad input: a page of a stand-in browser (feature_test_page.h) with
// the default message router and a recording handler, that counts the page's uncaught errors.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/chromium_test_support.h"
#include "feature_test_page.h"
#include "router_test_handler.h"
#include "test_client.h"
#include "test_http_server.h"

namespace features_test {

// A methods dictionary of one object.
inline CefRefPtr<CefDictionaryValue> Methods(const std::string& object,
                                             const std::vector<std::string>& names) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  CefRefPtr<CefListValue> list = CefListValue::Create();
  for (size_t i = 0; i < names.size(); ++i)
    list->SetString(i, names[i]);
  dict->SetList(object, list);
  return dict;
}

class PageInputTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestHttpServer();
    ASSERT_TRUE(server_->Start());
    // Page errors (uncaught exceptions, also those the bridge reports) are counted.
    server_->SetHtml("/a.html",
                     HtmlPage("<p>A</p><script>window.errors = [];"
                              "addEventListener('error', e => errors.push(String(e.message)));"
                              "</script>"));
    server_->SetHtml("/b.html", HtmlPage("<p>B</p>"));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    client_ = new TestClient();
    router_ = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    ASSERT_TRUE(router_);
    router_->AddHandler(&handler_, true);
    client_->router = router_;
  }
  void TearDown() override {
    page_.reset();
    if (router_) {
      router_->RemoveHandler(&handler_);
      EXPECT_EQ(router_->GetPendingCount(nullptr, nullptr), 0);
    }
  }

  void Open(CefRefPtr<CefDictionaryValue> extra_info = Methods("external", {"ping"})) {
    TestPage::Options options;
    options.client = client_.get();
    options.extra_info = extra_info;
    page_ = TestPage::Create(options);
    ASSERT_TRUE(page_);
    ASSERT_TRUE(page_->Navigate(server_->Url("/a.html")));
  }

  void SendToPage(CefRefPtr<CefProcessMessage> message) {
    page_->fake_browser()->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
  }

  // The first query whose request is |request|, waited for.
  QueryRecord WaitForRequest(const std::string& request) {
    QueryRecord found;
    EXPECT_TRUE(WaitUntil([&] {
      for (const auto& query : handler_.Queries()) {
        if (query.request == request) {
          found = query;
          return true;
        }
      }
      return false;
    })) << "no query "
        << request;
    return found;
  }

  // The page still works: a new query is answered and nothing in it threw.
  void ExpectPageWorks() {
    page_->Eval(
        "window.later = new Promise((ok, fail) => cefQuery({request: 'later?',"
        " onSuccess: ok, onFailure: (c, t) => fail(c + ' ' + t)})); true");
    QueryRecord later = WaitForRequest("later?");
    ASSERT_TRUE(later.callback);
    later.callback->Success("later!");
    EXPECT_EQ(page_->Eval("later"), "later!");
    EXPECT_EQ(page_->Eval("errors"), Json::array());
  }

  static inline TestHttpServer* server_ = nullptr;
  CefRefPtr<TestClient> client_;
  CefRefPtr<CefMessageRouterBrowserSide> router_;
  TestRouterHandler handler_;
  std::unique_ptr<TestPage> page_;
};

}  // namespace features_test

// A test with one page whose requests the test's Serve answers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net_test_client.h"
#include "net_test_page.h"

namespace nettest {

class ServedPageTest : public testing::Test {
 protected:
  void SetUp() override {
    client_ = new TestClient();
    client_->get_resource_handler = [this](CefRefPtr<CefRequest> request) {
      return Serve(request->GetURL().ToString());
    };
  }
  void TearDown() override {
    if (page_)
      page_->Close();
    EXPECT_EQ(client_->wrong_thread, 0);
  }
  // IO thread: the handler for |url|, null for the network.
  virtual CefRefPtr<CefResourceHandler> Serve(const std::string& url) = 0;
  void OpenPage() {
    page_ = std::make_unique<TestPage>(client_.get());
    ASSERT_TRUE(page_->Open());
  }

  CefRefPtr<TestClient> client_;
  std::unique_ptr<TestPage> page_;
};

}  // namespace nettest

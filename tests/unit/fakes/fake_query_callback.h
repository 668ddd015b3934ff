// Test double of the message router's callback for one page query: records every answer the
// library gives and models what the page receives (the router ignores everything after a
// failure, after the success of a one-shot query, and after cancelling the query itself).
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "include/wrapper/cef_message_router.h"

namespace fakes {

struct QueryAnswer {
  bool success = false;
  std::wstring text;  // the response, or the failure message
  int code = 0;       // failures only
  DWORD thread_id = 0;
};

class FakeQueryCallback : public CefMessageRouterBrowserSide::Callback {
 public:
  explicit FakeQueryCallback(bool persistent = false) : persistent_(persistent) {}

  // Every call, in order.
  std::vector<QueryAnswer> calls() const;
  // The calls that reach the page.
  std::vector<QueryAnswer> delivered() const;
  // The router cancels the query (cefQueryCancel, navigation, closing): nothing more reaches
  // the page.
  void CancelByRouter();
  // Runs after every call, on the calling thread (outside the double's lock).
  void set_on_call(std::function<void(const QueryAnswer&)> on_call);

  // CefMessageRouterBrowserSide::Callback methods (any thread):
  void Success(const CefString& response) override;
  void Failure(int error_code, const CefString& error_message) override;

 private:
  void Add(QueryAnswer answer);

  const bool persistent_;
  mutable std::mutex lock_;
  std::vector<QueryAnswer> calls_;
  std::vector<QueryAnswer> delivered_;
  bool ended_ = false;
  std::function<void(const QueryAnswer&)> on_call_;

  IMPLEMENT_REFCOUNTING(FakeQueryCallback);
};

}  // namespace fakes

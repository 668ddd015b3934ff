// Test double of the library's own URL requests: CefURLRequest::Create records each request and
// answers a request object that notes whether it was cancelled. Nothing is sent.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "include/cef_urlrequest.h"

namespace fakes {

class FakeUrlRequest : public CefURLRequest {
 public:
  FakeUrlRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client)
      : request_(request), client_(client) {}

  bool cancelled() const { return cancelled_; }

  // CefURLRequest methods:
  CefRefPtr<CefRequest> GetRequest() override { return request_; }
  CefRefPtr<CefURLRequestClient> GetClient() override { return client_; }
  Status GetRequestStatus() override { return UR_IO_PENDING; }
  ErrorCode GetRequestError() override { return ERR_NONE; }
  CefRefPtr<CefResponse> GetResponse() override { return nullptr; }
  bool ResponseWasCached() override { return false; }
  void Cancel() override { cancelled_ = true; }

 private:
  CefRefPtr<CefRequest> request_;
  CefRefPtr<CefURLRequestClient> client_;
  std::atomic<bool> cancelled_{false};

  IMPLEMENT_REFCOUNTING(FakeUrlRequest);
};

struct UrlRequestCall {
  std::wstring url;
  std::wstring method;
  int flags = 0;
  bool has_body = false;
  bool has_context = false;
  DWORD thread_id = 0;
  CefRefPtr<FakeUrlRequest> request;
};

// Every request made since the last ClearUrlRequests, in order.
std::vector<UrlRequestCall> UrlRequests();
void ClearUrlRequests();

}  // namespace fakes

/*
 * Records each CefURLRequest::Create call in a process-wide list, under one lock, instead of
 * starting a transfer here; tests read a copy through UrlRequests.
 */
#include "fake_url_request.h"

#include <mutex>

namespace fakes {
namespace {

std::mutex& CallsLock() {
  static std::mutex lock;
  return lock;
}

std::vector<UrlRequestCall>& Calls() {
  static std::vector<UrlRequestCall> calls;
  return calls;
}

}  // namespace

std::vector<UrlRequestCall> UrlRequests() {
  std::lock_guard<std::mutex> guard(CallsLock());
  return Calls();
}

void ClearUrlRequests() {
  std::lock_guard<std::mutex> guard(CallsLock());
  Calls().clear();
}

}  // namespace fakes

CefRefPtr<CefURLRequest> CefURLRequest::Create(CefRefPtr<CefRequest> request,
                                               CefRefPtr<CefURLRequestClient> client,
                                               CefRefPtr<CefRequestContext> request_context) {
  // A null request yields null and leaves no record.
  if (!request)
    return nullptr;
  fakes::UrlRequestCall call;
  // These fields are taken at creation, so later changes to the request do not alter the record.
  call.url = request->GetURL().ToWString();
  call.method = request->GetMethod().ToWString();
  call.flags = request->GetFlags();
  call.has_body = request->GetPostData() != nullptr;
  call.has_context = request_context != nullptr;
  // Lets a test check which thread created the request.
  call.thread_id = GetCurrentThreadId();
  call.request = new fakes::FakeUrlRequest(request, client);
  std::lock_guard<std::mutex> guard(fakes::CallsLock());
  fakes::Calls().push_back(call);
  return call.request.get();
}

// Plain GET requests the library makes itself, outside any page: the cookie request of the
// owner check and Browser_HttpRequest. They run in the global request context, so they carry the
// stored cookies and the cookies their answers set land in the global store. The answer's body
// is discarded and nothing of it reaches the host.
#pragma once

#include <memory>
#include <string>

#include "include/cef_base.h"
#include "include/cef_request.h"
#include "include/cef_request_context.h"
#include "include/cef_urlrequest.h"

namespace dz {

namespace netrequest {

class RequestClient : public CefURLRequestClient {
 public:
  // Told when the request has ended, however it ended (IO thread).
  class Delegate {
   public:
    virtual void OnRequestComplete(CefRefPtr<RequestClient> client) = 0;
    virtual ~Delegate() = default;
  };

  // The client owns `delegate` (null allowed: nothing is told).
  explicit RequestClient(std::unique_ptr<Delegate> delegate);

  // CefURLRequestClient methods (IO thread):
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override;
  void OnUploadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) override {
  }
  void OnDownloadProgress(CefRefPtr<CefURLRequest> request,
                          int64_t current,
                          int64_t total) override {}
  void OnDownloadData(CefRefPtr<CefURLRequest> request,
                      const void* data,
                      size_t data_length) override {}
  // No credentials are ever offered.
  bool GetAuthCredentials(bool isProxy,
                          const CefString& host,
                          int port,
                          const CefString& realm,
                          const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override {
    return false;
  }

 private:
  std::unique_ptr<Delegate> delegate_;

  IMPLEMENT_REFCOUNTING(RequestClient);
};

// The delegate of Browser_HttpRequest: the outcome is not reported.
class HttpRequestClient : public RequestClient::Delegate {
 public:
  void OnRequestComplete(CefRefPtr<RequestClient> client) override {}
};

// The delegate of the owner check's cookie request: the outcome is not reported.
class DoCookieClient : public RequestClient::Delegate {
 public:
  void OnRequestComplete(CefRefPtr<RequestClient> client) override {}
};

// A GET of `url` that may use stored credentials; no headers, no body. Null when the engine
// could not make one.
CefRefPtr<CefRequest> MakeGetRequest(const std::wstring& url);

// Starts a GET of `url` in the global context with a client that tells `delegate`. IO thread.
// Null when the request could not be made.
CefRefPtr<CefURLRequest> StartGetRequest(const std::wstring& url,
                                         std::unique_ptr<RequestClient::Delegate> delegate);

}  // namespace netrequest

}  // namespace dz

// Requests made by the host itself, outside any page. Created and answered on the IO thread.
#pragma once

#include <cstdint>

#include "include/cef_auth_callback.h"
#include "include/cef_base.h"
#include "include/cef_request.h"
#include "include/cef_resource_request_handler.h"
#include "include/cef_response.h"

class CefRequestContext;
class CefURLRequestClient;

class CefURLRequest : public virtual CefBaseRefCounted {
 public:
  using Status = cef_urlrequest_status_t;
  using ErrorCode = cef_errorcode_t;

  // Starts the request in `request_context` (null: the global one); stored cookies are sent
  // and response cookies stored. IO thread.
  static CefRefPtr<CefURLRequest> Create(CefRefPtr<CefRequest> request,
                                         CefRefPtr<CefURLRequestClient> client,
                                         CefRefPtr<CefRequestContext> request_context);

  virtual CefRefPtr<CefRequest> GetRequest() = 0;
  virtual CefRefPtr<CefURLRequestClient> GetClient() = 0;
  virtual Status GetRequestStatus() = 0;
  virtual ErrorCode GetRequestError() = 0;
  virtual CefRefPtr<CefResponse> GetResponse() = 0;
  virtual bool ResponseWasCached() = 0;
  virtual void Cancel() = 0;
};

// Callbacks of a URL request, on the IO thread.
class CefURLRequestClient : public virtual CefBaseRefCounted {
 public:
  virtual void OnRequestComplete(CefRefPtr<CefURLRequest> request) = 0;
  virtual void OnUploadProgress(CefRefPtr<CefURLRequest> request,
                                int64_t current,
                                int64_t total) = 0;
  virtual void OnDownloadProgress(CefRefPtr<CefURLRequest> request,
                                  int64_t current,
                                  int64_t total) = 0;
  virtual void OnDownloadData(CefRefPtr<CefURLRequest> request,
                              const void* data,
                              size_t data_length) = 0;
  virtual bool GetAuthCredentials(bool isProxy,
                                  const CefString& host,
                                  int port,
                                  const CefString& realm,
                                  const CefString& scheme,
                                  CefRefPtr<CefAuthCallback> callback) = 0;
};

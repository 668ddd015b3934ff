// Resource interception: every request of a browser is first offered to the host's callback,
// on the engine's IO thread, which may answer it with bytes of its own through the setter the
// library hands it. The bytes are served whole with status 200, a MIME type from the URL's
// extension and an open cross-origin header.
#pragma once

#include <string>

#include "DoZurEzu.h"
#include "include/cef_resource_handler.h"

namespace dz {

namespace resintercept {

// The MIME type for a URL: the extension after the last '.' of the URL cut at its first '?' or
// '#' (the host counts too), as the engine knows it; "text/html" without a '.' or for an unknown
// extension.
std::string MimeFromUrl(const std::string& url);

// Offers the request for `utf8_url` to `callback` (with `user_value` and `browser_handle`) and
// waits for it. A handler serving the host's bytes when the callback set status 0, action 1 and
// a non-empty buffer during its call; null otherwise (no callback, user value 0, or no answer).
// IO thread.
CefRefPtr<CefResourceHandler> OfferToHost(DZ_ResInterceptCallback callback,
                                          int user_value,
                                          const std::string& utf8_url,
                                          int browser_handle,
                                          int browser_id);

// The setter handed to the host. It has an effect only during the callback, on the thread that
// runs it, with the context of that call; any other call does nothing.
__attribute__((force_align_arg_pointer)) void __stdcall SetResInterceptResult(int status,
                                                                              int action,
                                                                              const void* data,
                                                                              int length,
                                                                              void* context);

// Serves one intercepted request from its own copy of the host's bytes.
class ClientResInterceptHandler : public CefResourceHandler {
 public:
  ClientResInterceptHandler(int browser_id, std::string content)
      : browser_id_(browser_id), content_(std::move(content)) {}

  // CefResourceHandler methods (IO thread):
  bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& response_length,
                          CefString& redirectUrl) override;
  bool ReadResponse(void* data_out,
                    int bytes_to_read,
                    int& bytes_read,
                    CefRefPtr<CefCallback> callback) override;
  void Cancel() override {}

  const std::string& content() const { return content_; }

 private:
  const int browser_id_;
  const std::string content_;
  size_t offset_ = 0;
  std::string url_;

  IMPLEMENT_REFCOUNTING(ClientResInterceptHandler);
};

}  // namespace resintercept

}  // namespace dz

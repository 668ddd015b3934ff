// Custom-scheme content: a factory registered for a (scheme, domain) pair makes one handler per
// request, and the handler answers with the text that a provider produces for the requesting
// browser. Answers are "text/html", status 200, with an open cross-origin header.
#pragma once

#include <functional>
#include <string>

#include "include/cef_scheme.h"

namespace dz {

namespace scheme {

// Hands the answer for one request to `ready`, at once or later, on any thread: (URL in UTF-8,
// engine identifier of the requesting browser, 0 without one; body text). When `ready` is
// dropped without being called the request is cancelled.
using ContentReady = std::function<void(std::string content)>;
using ContentProvider = std::function<
    void(const std::string& url, int browser_id, const std::string& body, ContentReady ready)>;

class ClientSchemeHandlerFactory : public CefSchemeHandlerFactory {
 public:
  explicit ClientSchemeHandlerFactory(ContentProvider provider)
      : content_provider_(std::move(provider)) {}

  // CefSchemeHandlerFactory methods (IO thread):
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name,
                                       CefRefPtr<CefRequest> request) override;

 private:
  const ContentProvider content_provider_;

  IMPLEMENT_REFCOUNTING(ClientSchemeHandlerFactory);
};

// One request. The provider is asked in ProcessRequest without blocking the IO thread: a host
// callback that takes its time delays only this request. A request with a body gets the answer;
// one without is cancelled once the provider has been asked.
//
// A CORS preflight (OPTIONS with Access-Control-Request-Method, sent before a script of another
// origin may send a request with a JSON body or headers of its own) is answered at once, 204
// with the method and headers it asks for allowed, and the provider is not asked: the answers
// are open to every origin, and so are the requests. The real request follows on its own.
class ClientSchemeHandler : public CefResourceHandler {
 public:
  ClientSchemeHandler(ContentProvider provider, int browser_id)
      : content_provider_(std::move(provider)), browser_id_(browser_id) {}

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

 private:
  const ContentProvider content_provider_;
  const int browser_id_;
  // Written once before the callback continues the request, read after it.
  std::string content_;
  size_t offset_ = 0;
  bool preflight_ = false;
  std::string allow_method_;  // of a preflight: what it asked for
  std::string allow_headers_;

  IMPLEMENT_REFCOUNTING(ClientSchemeHandler);
};

}  // namespace scheme

}  // namespace dz

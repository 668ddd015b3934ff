// Request contexts. The engine has one storage, Chromium's default browser context: the global
// context uses it, and every context made with CreateContext shares it (its cookies, cache and
// preferences) while having its own handler.
#pragma once

#include "include/cef_request_context.h"

namespace dzengine {

class NetRequestContext : public CefRequestContext {
 public:
  static CefRefPtr<NetRequestContext> Global();
  explicit NetRequestContext(CefRefPtr<CefRequestContextHandler> handler, bool global);

  // CefRequestContext methods:
  bool IsSame(CefRefPtr<CefRequestContext> other) override;
  bool IsSharingWith(CefRefPtr<CefRequestContext> other) override;
  bool IsGlobal() override;
  CefRefPtr<CefRequestContextHandler> GetHandler() override;
  CefRefPtr<CefCookieManager> GetCookieManager(CefRefPtr<CefCompletionCallback> callback) override;
  bool HasPreference(const CefString& name) override;
  CefRefPtr<CefValue> GetPreference(const CefString& name) override;
  bool CanSetPreference(const CefString& name) override;
  bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override;

 private:
  const CefRefPtr<CefRequestContextHandler> handler_;
  const bool global_;

  IMPLEMENT_REFCOUNTING(NetRequestContext);
};

}  // namespace dzengine

// The global cookie manager: the cookie store of Chromium's default browser context, which all
// browsers of the engine use, reached through the protocol's Storage cookie methods.
//
// Every method may be called on any thread and returns at once; completion callbacks and
// visitors run on the UI thread, as they do in CEF. A visitor is released on the UI thread when
// the visit ends (also when there was nothing to visit or the store could not be read). An
// operation that cannot be carried out still completes its callback (with false or 0).
#pragma once

#include "include/cef_cookie.h"

namespace dzengine {

class NetCookieManager : public CefCookieManager {
 public:
  static CefRefPtr<NetCookieManager> Get();

  // CefCookieManager methods:
  bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) override;
  bool VisitUrlCookies(const CefString& url,
                       bool includeHttpOnly,
                       CefRefPtr<CefCookieVisitor> visitor) override;
  bool SetCookie(const CefString& url,
                 const CefCookie& cookie,
                 CefRefPtr<CefSetCookieCallback> callback) override;
  bool DeleteCookies(const CefString& url,
                     const CefString& cookie_name,
                     CefRefPtr<CefDeleteCookiesCallback> callback) override;
  bool FlushStore(CefRefPtr<CefCompletionCallback> callback) override;

 private:
  NetCookieManager() = default;

  IMPLEMENT_REFCOUNTING(NetCookieManager);
};

}  // namespace dzengine

// "external.getNorixCookie": pages of the vendor read the session cookies ("user", "ticket") of
// the vendor's cookie domain without a round trip to the host.
//
// Settings, in config.ini section [Cef]:
//   NorixCookiePageHost  host of the pages whose main frame may ask (besides file URLs);
//                        default "www.norixsoft.com"; an empty value allows file URLs only.
//   NorixCookieDomain    domain whose "http://" URL is visited for the cookies;
//                        default "norixsoft.com".
#pragma once

#include <string>

#include "include/cef_cookie.h"
#include "include/cef_frame.h"
#include "include/wrapper/cef_message_router.h"

namespace dz {

namespace bridge {

struct VendorCookieSettings {
  std::wstring page_host;
  std::wstring cookie_domain;
};

// Read from config.ini on every call (the method is rare).
VendorCookieSettings ReadVendorCookieSettings();

// Pages from a "file" URL, or whose host is exactly the allowed page host. Only a main frame's
// own page is judged by it: a sub frame may not read the cookies, wherever it or its main frame
// comes from (AnswerVendorCookies).
bool MayReadVendorCookies(const std::wstring& page_url, const VendorCookieSettings& settings);

// Collects the cookies named exactly "user" and "ticket" as "name=value;" in visit order and
// answers the query with them after the last cookie. When the store has no cookie for the URL
// the engine never calls the visitor and the query stays unanswered. Engine IO thread.
class VisitVelCookie : public CefCookieVisitor {
 public:
  explicit VisitVelCookie(CefRefPtr<CefMessageRouterBrowserSide::Callback> callback)
      : callback_(callback) {}

  // CefCookieVisitor methods:
  bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override;

 private:
  const CefRefPtr<CefMessageRouterBrowserSide::Callback> callback_;
  std::wstring cookies_;

  IMPLEMENT_REFCOUNTING(VisitVelCookie);
};

enum class VendorCookieResult {
  kVisiting,         // the visitor will answer
  kNoCookieManager,  // the engine has no cookie store
  kNotMainFrame,     // a sub frame asked (or no frame at all)
  kPageNotAllowed,   // the main frame's page may not read the cookies
  kVisitRefused,     // the store refused the visit
};

// Starts answering `callback` with the vendor's cookies for a query of `frame`, which must be
// a main frame whose own URL is an allowed place.
VendorCookieResult AnswerVendorCookies(CefRefPtr<CefFrame> frame,
                                       CefRefPtr<CefMessageRouterBrowserSide::Callback> callback);

}  // namespace bridge

}  // namespace dz

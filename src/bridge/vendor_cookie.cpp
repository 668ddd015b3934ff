#include "bridge/vendor_cookie.h"

#include "api/config.h"
#include "include/cef_parser.h"

namespace dz {

namespace bridge {
namespace {

constexpr wchar_t kSection[] = L"Cef";
constexpr wchar_t kPageHostKey[] = L"NorixCookiePageHost";
constexpr wchar_t kCookieDomainKey[] = L"NorixCookieDomain";
constexpr wchar_t kDefaultPageHost[] = L"www.norixsoft.com";
constexpr wchar_t kDefaultCookieDomain[] = L"norixsoft.com";

}  // namespace

VendorCookieSettings ReadVendorCookieSettings() {
  const std::wstring file = config::ConfigFile();
  VendorCookieSettings settings;
  settings.page_host = config::ReadIniString(kSection, kPageHostKey, kDefaultPageHost, file);
  settings.cookie_domain =
      config::ReadIniString(kSection, kCookieDomainKey, kDefaultCookieDomain, file);
  return settings;
}

bool MayReadVendorCookies(const std::wstring& page_url, const VendorCookieSettings& settings) {
  CefURLParts parts;
  CefParseURL(page_url, parts);
  if (parts.scheme.ToWString() == L"file")
    return true;
  // An empty setting must not let through pages whose URL has no host.
  return !settings.page_host.empty() && parts.host.ToWString() == settings.page_host;
}

bool VisitVelCookie::Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) {
  const std::wstring name = cookie.name.ToWString();
  // Other cookies are skipped here but still count towards total, so the end test below must stay
  // outside this condition.
  if (name == L"user" || name == L"ticket")
    cookies_ += name + L"=" + cookie.value.ToWString() + L";";
  // count starts at 0: with a total of 3 the answer goes out at count 2. If no name matched, the
  // page gets a success with an empty text.
  if (count + 1 == total && callback_)
    callback_->Success(cookies_);
  // True continues the visit; deleteCookie is left untouched, so the cookies stay in the store.
  return true;
}

VendorCookieResult AnswerVendorCookies(CefRefPtr<CefFrame> frame,
                                       CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
  CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
  if (!manager)
    return VendorCookieResult::kNoCookieManager;
  // The frame that asks, not its main frame: a page may embed anything, and a frame of another
  // place must not read the cookies through the page it sits in.
  if (!frame || !frame->IsMain())
    return VendorCookieResult::kNotMainFrame;
  const VendorCookieSettings settings = ReadVendorCookieSettings();
  if (!MayReadVendorCookies(frame->GetURL().ToWString(), settings))
    return VendorCookieResult::kPageNotAllowed;
  CefRefPtr<CefCookieVisitor> visitor(new VisitVelCookie(callback));
  if (!manager->VisitUrlCookies(L"http://" + settings.cookie_domain, /*includeHttpOnly=*/true,
                                visitor))
    return VendorCookieResult::kVisitRefused;
  return VendorCookieResult::kVisiting;
}

}  // namespace bridge

}  // namespace dz

// BrowserManager: the cookie operations on the global cookie store and the library's own GET
// requests. Every operation works on the one global store, so it concerns every browser.
#include "browser/browser_manager.h"

#include <utility>

#include "common/string_convert.h"
#include "include/cef_cookie.h"
#include "include/cef_parser.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "log/logger.h"
#include "net/cookie_callbacks.h"
#include "net/request_client.h"

#include <fmt/format.h>

namespace dz {

namespace {

using riveve::log::Logger;

CefRefPtr<CefCookieManager> GlobalCookies() {
  return CefCookieManager::GetGlobalManager(nullptr);
}

void LogNoDeleteManager(const std::wstring& url, const std::wstring& name) {
  Logger::get("")->error(fmt::format(
      "BrowserManager::DeleteCookies,failed because of GlobalManager is null, url={}, name={}",
      WideToAnsi(url), WideToAnsi(name)));
}

}  // namespace

bool BrowserManager::SetCookie(const std::wstring& url,
                               const std::wstring& name,
                               const std::wstring& value) {
  CefRefPtr<CefCookieManager> cookies = GlobalCookies();
  if (!cookies) {
    Logger::get("")->error(fmt::format(
        "BrowserManager::SetCookie,failed because of GlobalManager is null, url={}, name={}",
        WideToAnsi(url), WideToAnsi(name)));
    return false;
  }
  CefCookie cookie;
  cookie.name = name;
  cookie.value = value;
  CefURLParts parts;
  if (CefParseURL(url, parts))
    cookie.domain = parts.host;
  // The store reports its verdict on its UI thread; there it could never arrive, so that thread
  // gets the answer of the call alone (whether the store took the cookie for storing).
  if (CefCurrentlyOn(TID_UI))
    return cookies->SetCookie(url, cookie, nullptr);
  CefRefPtr<netcookies::WaitSetCookie> waiter(new netcookies::WaitSetCookie());
  if (!cookies->SetCookie(url, cookie, waiter.get()))
    return false;
  bool timed_out = false;
  const bool stored = waiter->Wait(netcookies::StoreWaitMs(), &timed_out);
  if (timed_out) {
    Logger::get("")->error(
        fmt::format("BrowserManager::SetCookie: the cookie store did not answer within {} ms, "
                    "url={}, name={}",
                    netcookies::StoreWaitMs(), WideToAnsi(url), WideToAnsi(name)));
  }
  return stored;
}

bool BrowserManager::DeleteCookies(const std::wstring& url, const std::wstring& name) {
  CefRefPtr<CefCookieManager> cookies = GlobalCookies();
  if (!cookies) {
    LogNoDeleteManager(url, name);
    return false;
  }
  return cookies->DeleteCookies(url, name, nullptr);
}

bool BrowserManager::DeleteCookiesSync(const std::wstring& url, const std::wstring& name) {
  CefRefPtr<CefCookieManager> cookies = GlobalCookies();
  if (!cookies) {
    LogNoDeleteManager(url, name);
    return false;
  }
  if (CefCurrentlyOn(TID_UI)) {
    // The completion runs on this very thread: waiting here would never end.
    Logger::get("")->error(fmt::format(
        "BrowserManager::DeleteCookiesSync refused: called on the engine's UI thread (a cookie "
        "callback?), url={}, name={}",
        WideToAnsi(url), WideToAnsi(name)));
    return false;
  }
  CefRefPtr<netcookies::WaitDeleteCookie> waiter(new netcookies::WaitDeleteCookie());
  if (!cookies->DeleteCookies(url, name, waiter.get())) {
    Logger::get("")->error(fmt::format(
        "BrowserManager::DeleteCookiesSync: the cookie store refused the delete, url={}, name={}",
        WideToAnsi(url), WideToAnsi(name)));
    return false;
  }
  if (!waiter->Wait(netcookies::StoreWaitMs())) {
    Logger::get("")->error(
        fmt::format("BrowserManager::DeleteCookiesSync: the cookie store did not answer within "
                    "{} ms, url={}, name={}",
                    netcookies::StoreWaitMs(), WideToAnsi(url), WideToAnsi(name)));
    return false;
  }
  return true;
}

void BrowserManager::GetCefCookie(const std::string& utf8_url, DZ_GetCefCookieCallback callback) {
  CefRefPtr<CefCookieManager> cookies = GlobalCookies();
  if (!cookies)
    return;
  CefRefPtr<netcookies::VisitVelCookie> visitor(new netcookies::VisitVelCookie(callback, utf8_url));
  cookies->VisitUrlCookies(Utf8ToWide(utf8_url), true, visitor.get());
}

void BrowserManager::DoCookie(const std::wstring& url, const std::wstring& user, bool force) {
  if (force) {
    SendCookieRequest(url);
    return;
  }
  CefRefPtr<CefCookieManager> cookies = GlobalCookies();
  if (!cookies)
    return;
  CefURLParts parts;
  CefParseURL(url, parts);
  const std::wstring origin = parts.scheme.ToWString() + L"://" + parts.host.ToWString();
  CefRefPtr<BrowserManager> self(this);
  // Runs when the store lets go of the visitor: after the visit, or at once when it refused it.
  auto on_done = [user, self, url](const std::wstring& found) {
    if (!netcookies::OwnerMatches(found, user))
      self->SendCookieRequest(url);
  };
  CefRefPtr<netcookies::GetCookieOwnerUser> visitor(new netcookies::GetCookieOwnerUser(on_done));
  cookies->VisitUrlCookies(origin, true, visitor.get());
}

void BrowserManager::SendCookieRequest(const std::wstring& url) {
  if (!CefCurrentlyOn(TID_IO)) {
    CefRefPtr<BrowserManager> self(this);
    if (!CefPostTask(TID_IO, CefCreateClosureTask([self, url] { self->SendCookieRequest(url); })))
      Logger::get("")->error(fmt::format(
          "BrowserManager::SendCookieRequest: the engine is not running, url={}", WideToAnsi(url)));
    return;
  }
  CefRefPtr<CefURLRequest> request =
      netrequest::StartGetRequest(url, std::make_unique<netrequest::DoCookieClient>());
  CefRefPtr<CefURLRequest> previous;  // released, not cancelled, after the lock
  std::lock_guard<std::recursive_mutex> guard(lock_);
  previous.swap(pending_request_);
  pending_request_ = request;
}

void BrowserManager::HttpRequest(const std::wstring& url) {
  if (!CefCurrentlyOn(TID_IO)) {
    CefRefPtr<BrowserManager> self(this);
    if (!CefPostTask(TID_IO, CefCreateClosureTask([self, url] { self->HttpRequest(url); })))
      Logger::get("")->error(fmt::format(
          "BrowserManager::HttpRequest: the engine is not running, url={}", WideToAnsi(url)));
    return;
  }
  // Not kept: the engine holds the request until it ends; it is neither cancelled nor waited
  // for at shutdown.
  netrequest::StartGetRequest(url, std::make_unique<netrequest::HttpRequestClient>());
}

}  // namespace dz

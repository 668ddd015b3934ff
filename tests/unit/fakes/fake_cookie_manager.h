// Test double of the cookie store behind CefCookieManager::GetGlobalManager: cookies kept per
// URL in insertion order, visited on the fake IO thread as the engine would.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_cookie.h"

namespace fakes {

struct CookieVisitCall {
  std::wstring url;  // empty for VisitAllCookies
  bool include_http_only = false;
  DWORD thread_id = 0;
};

class FakeCookieManager : public CefCookieManager {
 public:
  // Stores a cookie for `url`, after those already stored there.
  void AddCookie(const std::wstring& url, const std::wstring& name, const std::wstring& value);
  std::vector<CookieVisitCall> visit_calls() const;
  // VisitUrlCookies and VisitAllCookies answer false and visit nothing.
  void set_refuse_visits(bool refuse) { refuse_visits_ = refuse; }
  // How deletes go: answered (the default), refused (false, no completion), or taken and never
  // completed.
  enum class DeleteMode { kAnswer, kRefuse, kSilent };
  void set_delete_mode(DeleteMode mode) { delete_mode_ = mode; }
  // The verdict SetCookie reports through its callback (true by default; the cookie is kept
  // only when true).
  void set_set_verdict(bool verdict) { set_verdict_ = verdict; }
  // SetCookie keeps the cookie but never reports its verdict.
  void set_set_silent(bool silent) { set_silent_ = silent; }
  // The cookies stored for `url`, in order.
  std::vector<CefCookie> cookies(const std::wstring& url) const;
  // Where SetCookie and DeleteCookies were called (their URLs).
  std::vector<std::pair<std::wstring, std::wstring>> delete_calls() const;
  // How often FlushStore was called.
  int flush_calls() const { return flush_calls_; }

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
  // Visits `cookies` on the IO thread; never calls the visitor when there are none.
  bool VisitOnIo(std::vector<CefCookie> cookies, CefRefPtr<CefCookieVisitor> visitor);

  mutable std::mutex lock_;
  std::map<std::wstring, std::vector<CefCookie>> cookies_;
  std::vector<CookieVisitCall> visit_calls_;
  bool refuse_visits_ = false;
  std::atomic<DeleteMode> delete_mode_{DeleteMode::kAnswer};
  std::atomic<bool> set_verdict_{true};
  std::atomic<int> flush_calls_{0};
  std::atomic<bool> set_silent_{false};
  std::vector<std::pair<std::wstring, std::wstring>> delete_calls_;

  IMPLEMENT_REFCOUNTING(FakeCookieManager);
};

// What CefCookieManager::GetGlobalManager answers; null (the default) means no store.
void SetGlobalCookieManager(CefRefPtr<FakeCookieManager> manager);

}  // namespace fakes

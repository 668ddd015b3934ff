#include "fake_cookie_manager.h"

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"

namespace fakes {
namespace {

std::mutex& GlobalLock() {
  static std::mutex lock;
  return lock;
}

// Access needs GlobalLock. The slot holds a reference, so a manager stays alive until another one
// or null replaces it.
CefRefPtr<FakeCookieManager>& Global() {
  static CefRefPtr<FakeCookieManager> manager;
  return manager;
}

}  // namespace

void SetGlobalCookieManager(CefRefPtr<FakeCookieManager> manager) {
  std::lock_guard<std::mutex> guard(GlobalLock());
  Global() = manager;
}

void FakeCookieManager::AddCookie(const std::wstring& url,
                                  const std::wstring& name,
                                  const std::wstring& value) {
  CefCookie cookie;
  cookie.name = name;
  cookie.value = value;
  std::lock_guard<std::mutex> guard(lock_);
  // Nothing is replaced: adding the same name twice for one URL leaves two cookies.
  cookies_[url].push_back(cookie);
}

std::vector<CookieVisitCall> FakeCookieManager::visit_calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return visit_calls_;
}

bool FakeCookieManager::VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) {
  std::vector<CefCookie> all;
  {
    std::lock_guard<std::mutex> guard(lock_);
    visit_calls_.push_back({std::wstring(), true, GetCurrentThreadId()});
    if (refuse_visits_)
      return false;
    for (const auto& entry : cookies_)
      all.insert(all.end(), entry.second.begin(), entry.second.end());
  }
  return VisitOnIo(std::move(all), visitor);
}

bool FakeCookieManager::VisitUrlCookies(const CefString& url,
                                        bool includeHttpOnly,
                                        CefRefPtr<CefCookieVisitor> visitor) {
  std::vector<CefCookie> matching;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The HTTP-only flag is logged for the test but does not filter the cookies.
    visit_calls_.push_back({url.ToWString(), includeHttpOnly, GetCurrentThreadId()});
    if (refuse_visits_)
      return false;
    // An unknown URL leaves the list empty: the visit is still posted, and the visitor is not
    // called.
    auto it = cookies_.find(url.ToWString());
    if (it != cookies_.end())
      matching = it->second;
  }
  return VisitOnIo(std::move(matching), visitor);
}

bool FakeCookieManager::VisitOnIo(std::vector<CefCookie> cookies,
                                  CefRefPtr<CefCookieVisitor> visitor) {
  if (!visitor)
    return false;
  // The lambda captures by value, which keeps the visitor alive until the task has run. For three
  // cookies Visit gets the pairs (0, 3), (1, 3) and (2, 3), unless it returns false earlier. What
  // it writes to delete_cookie is not used.
  return CefPostTask(TID_IO, CefCreateClosureTask([cookies, visitor] {
                       const int total = static_cast<int>(cookies.size());
                       for (int i = 0; i < total; ++i) {
                         bool delete_cookie = false;
                         if (!visitor->Visit(cookies[i], i, total, delete_cookie))
                           break;
                       }
                     }));
}

std::vector<CefCookie> FakeCookieManager::cookies(const std::wstring& url) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = cookies_.find(url);
  return it == cookies_.end() ? std::vector<CefCookie>() : it->second;
}

std::vector<std::pair<std::wstring, std::wstring>> FakeCookieManager::delete_calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return delete_calls_;
}

bool FakeCookieManager::SetCookie(const CefString& url,
                                  const CefCookie& cookie,
                                  CefRefPtr<CefSetCookieCallback> callback) {
  const bool verdict = set_verdict_;
  if (verdict) {
    std::lock_guard<std::mutex> guard(lock_);
    cookies_[url.ToWString()].push_back(cookie);
  }
  if (callback && !set_silent_)
    CefPostTask(TID_IO,
                CefCreateClosureTask([callback, verdict] { callback->OnComplete(verdict); }));
  return true;
}

bool FakeCookieManager::DeleteCookies(const CefString& url,
                                      const CefString& cookie_name,
                                      CefRefPtr<CefDeleteCookiesCallback> callback) {
  int deleted = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    delete_calls_.emplace_back(url.ToWString(), cookie_name.ToWString());
    if (delete_mode_ == DeleteMode::kRefuse)
      return false;
    // An empty URL matches every entry and an empty name every cookie. With a and b under one URL
    // and a under another, an empty URL and the name a delete 2.
    for (auto& entry : cookies_) {
      if (!url.empty() && entry.first != url.ToWString())
        continue;
      auto& list = entry.second;
      for (auto it = list.begin(); it != list.end();) {
        if (cookie_name.empty() || it->name == cookie_name) {
          // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
          // steps forward only when a cookie is kept.
          it = list.erase(it);
          ++deleted;
        } else {
          ++it;
        }
      }
    }
  }
  // In kSilent mode the cookies are gone by now, but no completion is posted, which lets a test
  // exercise a caller left waiting.
  if (callback && delete_mode_ == DeleteMode::kAnswer)
    CefPostTask(TID_IO,
                CefCreateClosureTask([callback, deleted] { callback->OnComplete(deleted); }));
  return true;
}

bool FakeCookieManager::FlushStore(CefRefPtr<CefCompletionCallback> callback) {
  ++flush_calls_;
  if (callback)
    CefPostTask(TID_IO, CefCreateClosureTask([callback] { callback->OnComplete(); }));
  return true;
}

}  // namespace fakes

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(
    CefRefPtr<CefCompletionCallback> callback) {
  CefRefPtr<fakes::FakeCookieManager> manager;
  {
    std::lock_guard<std::mutex> guard(fakes::GlobalLock());
    manager = fakes::Global();
  }
  // Without a manager the callback is dropped and the caller gets null, so it must not wait for a
  // completion.
  if (manager && callback)
    CefPostTask(TID_IO, CefCreateClosureTask([callback] { callback->OnComplete(); }));
  return manager.get();
}

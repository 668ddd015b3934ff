// The completion objects and visitors the cookie operations hand to the global cookie store.
// The store calls them on the engine's UI thread and lets go of them when it is done.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>

#include "DoZurEzu.h"
#include "include/cef_cookie.h"

namespace dz {

namespace netcookies {

// How long a caller waits for the store's verdict, in milliseconds (10 s unless a test changes
// it). Any thread.
DWORD StoreWaitMs();
void SetStoreWaitMsForTesting(DWORD ms);

// A one-shot "done" flag a caller can wait for with a bound. The waiting thread still handles
// messages other threads send to its windows (the engine's UI thread sends some to the windows
// of a browser's home thread), so the wait cannot hold up the thread that is to signal it;
// posted messages stay queued.
class CompletionWait {
 public:
  CompletionWait();
  ~CompletionWait();
  CompletionWait(const CompletionWait&) = delete;
  CompletionWait& operator=(const CompletionWait&) = delete;

  void Signal();
  // True when signalled within `timeout_ms`.
  bool Wait(DWORD timeout_ms);

 private:
  const HANDLE done_;  // manual-reset event, owned
};

// The completion of one blocking delete.
class WaitDeleteCookie : public CefDeleteCookiesCallback {
 public:
  void OnComplete(int num_deleted) override { wait_.Signal(); }
  bool Wait(DWORD timeout_ms) { return wait_.Wait(timeout_ms); }

 private:
  CompletionWait wait_;

  IMPLEMENT_REFCOUNTING(WaitDeleteCookie);
};

// The store's verdict on one cookie.
class WaitSetCookie : public CefSetCookieCallback {
 public:
  void OnComplete(bool success) override;
  // The verdict; false when none came within `timeout_ms`.
  bool Wait(DWORD timeout_ms, bool* timed_out);

 private:
  CompletionWait wait_;
  std::mutex mutex_;
  bool success_ = false;

  IMPLEMENT_REFCOUNTING(WaitSetCookie);
};

// Collects "name=value;" for every cookie of a URL and hands the text to the host at the last
// cookie. A URL without cookies never calls back; a null callback gets nothing.
class VisitVelCookie : public CefCookieVisitor {
 public:
  VisitVelCookie(DZ_GetCefCookieCallback callback, std::string url)
      : callback_(callback), url_(std::move(url)) {}

  bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override;

 private:
  const DZ_GetCefCookieCallback callback_;
  std::string accumulated_;
  const std::string url_;  // exactly as the host passed it

  IMPLEMENT_REFCOUNTING(VisitVelCookie);
};

// Looks for the "u_name" cookie and, when the store lets go of the visitor, hands what it found
// (empty when nothing) to `on_done` exactly once.
class GetCookieOwnerUser : public CefCookieVisitor {
 public:
  explicit GetCookieOwnerUser(std::function<void(const std::wstring&)> on_done)
      : on_done_(std::move(on_done)) {}
  ~GetCookieOwnerUser() override;

  bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override;

 private:
  std::function<void(const std::wstring&)> on_done_;
  std::wstring found_;

  IMPLEMENT_REFCOUNTING(GetCookieOwnerUser);
};

// Whether the "u_name" cookie's text (`found`) names `expected_user`: the cookie's text as bytes
// of the ANSI code page, decoded with UrlDecode, read back strictly in the ANSI code page and
// compared with `expected_user` as UTF-16. A text that does not convert exactly (a character or
// a byte sequence the code page lacks) names nobody, and so does an empty decoded name.
bool OwnerMatches(const std::wstring& found, const std::wstring& expected_user);

}  // namespace netcookies

}  // namespace dz

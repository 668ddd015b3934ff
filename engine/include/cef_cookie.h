// The cookie store.
#pragma once

#include <cstdint>

#include "include/cef_base.h"
#include "include/cef_callback.h"
#include "include/internal/cef_string.h"

struct CefTime {
  int year = 0;
  int month = 0;
  int day_of_week = 0;
  int day_of_month = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

struct CefCookie {
  CefString name;
  CefString value;
  CefString domain;
  CefString path;
  int secure = 0;
  int httponly = 0;
  CefTime creation;
  CefTime last_access;
  int has_expires = 0;
  CefTime expires;
};

class CefCookieVisitor : public virtual CefBaseRefCounted {
 public:
  // Once per cookie; set deleteCookie to delete it. Return false to stop visiting.
  virtual bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) = 0;
};

class CefSetCookieCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete(bool success) = 0;
};

class CefDeleteCookiesCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete(int num_deleted) = 0;
};

class CefCookieManager : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefCookieManager> GetGlobalManager(CefRefPtr<CefCompletionCallback> callback);

  virtual bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) = 0;
  virtual bool VisitUrlCookies(const CefString& url,
                               bool includeHttpOnly,
                               CefRefPtr<CefCookieVisitor> visitor) = 0;
  virtual bool SetCookie(const CefString& url,
                         const CefCookie& cookie,
                         CefRefPtr<CefSetCookieCallback> callback) = 0;
  // Empty url and cookie_name delete everything; an empty url with a name deletes the cookies
  // of that name on every site; a url alone deletes that URL's host cookies.
  virtual bool DeleteCookies(const CefString& url,
                             const CefString& cookie_name,
                             CefRefPtr<CefDeleteCookiesCallback> callback) = 0;
  virtual bool FlushStore(CefRefPtr<CefCompletionCallback> callback) = 0;
};

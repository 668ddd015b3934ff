// A response: status, MIME type and headers.
#pragma once

#include <map>

#include "include/cef_base.h"
#include "include/cef_load_handler.h"
#include "include/internal/cef_string.h"

// Holds what is known about a response: error code, status line, MIME type, charset, headers and
// URL. A resource handler fills one in GetResponseHeaders, and OnResourceLoadComplete receives one
// when a load ends.
class CefResponse : public virtual CefBaseRefCounted {
 public:
  using HeaderMap = std::multimap<CefString, CefString>;
  static CefRefPtr<CefResponse> Create();

  virtual bool IsReadOnly() = 0;
  virtual cef_errorcode_t GetError() = 0;
  // Network errors are kept apart from the HTTP status, so a response with status 404 need not
  // carry an error.
  virtual void SetError(cef_errorcode_t error) = 0;
  virtual int GetStatus() = 0;
  virtual void SetStatus(int status) = 0;
  virtual CefString GetStatusText() = 0;
  virtual void SetStatusText(const CefString& statusText) = 0;
  virtual CefString GetMimeType() = 0;
  virtual void SetMimeType(const CefString& mimeType) = 0;
  virtual CefString GetCharset() = 0;
  virtual void SetCharset(const CefString& charset) = 0;
  // Returns one string though the map may hold several values for a name; GetHeaderMap gives them
  // all.
  virtual CefString GetHeaderByName(const CefString& name) = 0;
  virtual void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) = 0;
  virtual void GetHeaderMap(HeaderMap& headerMap) = 0;
  virtual void SetHeaderMap(const HeaderMap& headerMap) = 0;
  virtual CefString GetURL() = 0;
  virtual void SetURL(const CefString& url) = 0;
};

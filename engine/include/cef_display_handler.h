// Address, title and console reports of a browser. UI thread.
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"

enum cef_log_severity_display_t { LOGSEVERITY_CONSOLE_DEFAULT = 0 };

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  // A frame's address changed (main and sub frames).
  virtual void OnAddressChange(CefRefPtr<CefBrowser> browser,
                               CefRefPtr<CefFrame> frame,
                               const CefString& url) {}
  virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {}
  // Return true to keep the message from the engine's own log.
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                                cef_log_severity_t level,
                                const CefString& message,
                                const CefString& source,
                                int line) {
    return false;
  }
};

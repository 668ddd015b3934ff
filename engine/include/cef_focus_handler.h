// Focus changes of a browser. UI thread.
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"

enum cef_focus_source_t {
  FOCUS_SOURCE_NAVIGATION = 0,  // a navigation wants the focus
  FOCUS_SOURCE_SYSTEM,          // the system (a click, SetFocus) wants it
};

class CefFocusHandler : public virtual CefBaseRefCounted {
 public:
  using FocusSource = cef_focus_source_t;

  virtual void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) {}
  // Return true to refuse the focus.
  virtual bool OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) { return false; }
  virtual void OnGotFocus(CefRefPtr<CefBrowser> browser) {}
};

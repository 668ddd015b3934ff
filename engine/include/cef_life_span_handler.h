// Browser life span: popups, creation and closing. All methods run on the UI thread.
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"

class CefClient;

enum cef_window_open_disposition_t {
  WOD_UNKNOWN = 0,
  WOD_CURRENT_TAB,
  WOD_SINGLETON_TAB,
  WOD_NEW_FOREGROUND_TAB,
  WOD_NEW_BACKGROUND_TAB,
  WOD_NEW_POPUP,
  WOD_NEW_WINDOW,
  WOD_SAVE_TO_DISK,
  WOD_OFF_THE_RECORD,
  WOD_IGNORE_ACTION,
};

struct CefPopupFeatures {
  int x = 0;
  int xSet = 0;
  int y = 0;
  int ySet = 0;
  int width = 0;
  int widthSet = 0;
  int height = 0;
  int heightSet = 0;
};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  using WindowOpenDisposition = cef_window_open_disposition_t;

  // A page asks for a new window (window.open, a target="_blank" link). Return true to cancel
  // it; false lets the engine create the popup with the (possibly changed) window information
  // and client.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefFrame> frame,
                             const CefString& target_url,
                             const CefString& target_frame_name,
                             WindowOpenDisposition target_disposition,
                             bool user_gesture,
                             const CefPopupFeatures& popupFeatures,
                             CefWindowInfo& windowInfo,
                             CefRefPtr<CefClient>& client,
                             CefBrowserSettings& settings,
                             CefRefPtr<CefDictionaryValue>& extra_info,
                             bool* no_javascript_access) {
    return false;
  }
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) {}
  // Return false to let the engine close the browser window; true if the host does it.
  virtual bool DoClose(CefRefPtr<CefBrowser> browser) { return false; }
  // Last call for a browser; drop every reference to it here.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) {}
};

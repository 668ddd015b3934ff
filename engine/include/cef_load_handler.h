// Load progress of a browser. UI thread.
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"

// Chromium's network error codes (net_error_list), the ones named by the library.
enum cef_errorcode_t {
  // Success is zero and the errors are negative, so a test against ERR_NONE tells them apart.
  ERR_NONE = 0,
  ERR_IO_PENDING = -1,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_INVALID_ARGUMENT = -4,
  ERR_INVALID_HANDLE = -5,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_FILE_TOO_BIG = -8,
  ERR_UNEXPECTED = -9,
  ERR_ACCESS_DENIED = -10,
  ERR_NOT_IMPLEMENTED = -11,
  ERR_CONNECTION_CLOSED = -100,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_CONNECTION_ABORTED = -103,
  ERR_CONNECTION_FAILED = -104,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_INTERNET_DISCONNECTED = -106,
  ERR_SSL_PROTOCOL_ERROR = -107,
  ERR_ADDRESS_INVALID = -108,
  ERR_ADDRESS_UNREACHABLE = -109,
  // Out of numeric order: this code belongs to the small range that starts at -1, not to the
  // connection errors around -100.
  ERR_BLOCKED_BY_CLIENT = -20,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_EMPTY_RESPONSE = -324,
};

// How a navigation came about. The values are plain numbers with gaps, not bit flags: 3 is a
// subframe load, not a mix of 1 and 2, so compare with == rather than masking.
enum cef_transition_type_t {
  TT_LINK = 0,
  TT_EXPLICIT = 1,
  TT_AUTO_SUBFRAME = 3,
  TT_MANUAL_SUBFRAME = 4,
  TT_FORM_SUBMIT = 7,
  TT_RELOAD = 8,
};

// Every callback has an empty body, so a handler overrides just the events it needs.
class CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  using ErrorCode = cef_errorcode_t;
  using TransitionType = cef_transition_type_t;

  // Concerns the browser as a whole, hence no frame argument, unlike the three callbacks below.
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser,
                                    bool isLoading,
                                    bool canGoBack,
                                    bool canGoForward) {}
  // Check frame->IsMain() before treating this as the start of the whole page.
  virtual void OnLoadStart(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           TransitionType transition_type) {}
  // httpStatusCode is 0 for pages that did not come over HTTP.
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         int httpStatusCode) {}
  // The enum names only some of Chromium's codes, so a switch over errorCode needs a default
  // branch. ERR_ABORTED commonly means that a navigation was cancelled or replaced by another, not
  // that the network failed.
  virtual void OnLoadError(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           ErrorCode errorCode,
                           const CefString& errorText,
                           const CefString& failedUrl) {}
};

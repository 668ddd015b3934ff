// One frame of a page.
#pragma once

#include <cstdint>

#include "include/cef_base.h"
#include "include/cef_process_message.h"

// Abstract handle to a single frame, used to inspect it, navigate it, run script in it and send
// messages to its render side. Frames link to their parent and to their browser, so code holding
// one can reach the rest of the page. The browser type is only declared ahead here because its own
// header includes this one.
class CefBrowser;

class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  virtual bool IsFocused() = 0;
  virtual CefString GetName() = 0;
  virtual int64_t GetIdentifier() = 0;
  virtual CefRefPtr<CefFrame> GetParent() = 0;
  virtual CefString GetURL() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual void LoadURL(const CefString& url) = 0;
  virtual void ExecuteJavaScript(const CefString& code,
                                 const CefString& script_url,
                                 int start_line) = 0;
  // Delivers `message` to the render side of this frame (target PID_RENDERER).
  virtual void SendProcessMessage(CefProcessId target_process,
                                  CefRefPtr<CefProcessMessage> message) = 0;
};

// Browsers and their hosts.
#pragma once

#include <cstdint>
#include <vector>

#include "include/cef_base.h"
#include "include/cef_frame.h"
#include "include/cef_values.h"
#include "include/internal/cef_types.h"
#include "include/internal/cef_win.h"

class CefClient;
class CefRequestContext;
class CefBrowserHost;

// Per-browser settings. Zero means the engine's default.
struct CefBrowserSettings {
  int windowless_frame_rate = 0;
  cef_color_t background_color = 0;
  CefString accept_language_list;
};

struct CefPoint {
  int x = 0;
  int y = 0;
  CefPoint() = default;
  CefPoint(int px, int py) : x(px), y(py) {}
};

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual bool CanGoBack() = 0;
  virtual void GoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoForward() = 0;
  virtual bool IsLoading() = 0;
  virtual void Reload() = 0;
  virtual void ReloadIgnoreCache() = 0;
  virtual void StopLoad() = 0;
  // Unique within the process, never reused; starts at 1.
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual bool IsPopup() = 0;
  virtual bool HasDocument() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual CefRefPtr<CefFrame> GetFocusedFrame() = 0;
  virtual CefRefPtr<CefFrame> GetFrame(int64_t identifier) = 0;
  virtual size_t GetFrameCount() = 0;
  virtual void GetFrameIdentifiers(std::vector<int64_t>& identifiers) = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // Creates a browser asynchronously; OnAfterCreated of the client's life span handler follows
  // on the UI thread. An empty url loads no page. extra_info reaches the render side.
  static bool CreateBrowser(const CefWindowInfo& window_info,
                            CefRefPtr<CefClient> client,
                            const CefString& url,
                            const CefBrowserSettings& settings,
                            CefRefPtr<CefDictionaryValue> extra_info,
                            CefRefPtr<CefRequestContext> request_context);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // force: close without asking the page (no beforeunload).
  virtual void CloseBrowser(bool force_close) = 0;
  virtual bool TryCloseBrowser() = 0;
  virtual void SetFocus(bool focus) = 0;
  // The browser's own window; any thread.
  virtual HWND GetWindowHandle() = 0;
  virtual HWND GetOpenerWindowHandle() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
  // Zoom level z means a factor of 1.2^z. UI thread.
  virtual double GetZoomLevel() = 0;
  virtual void SetZoomLevel(double zoom_level) = 0;
  virtual void ShowDevTools(const CefWindowInfo& window_info,
                            CefRefPtr<CefClient> client,
                            const CefBrowserSettings& settings,
                            const CefPoint& inspect_element_at) = 0;
  virtual void CloseDevTools() = 0;
  virtual bool HasDevTools() = 0;
  // Sends a DevTools protocol method to this browser's page unchanged; returns the message id
  // used (message_id 0 picks one), 0 on failure. The answer is not reported. A user-agent
  // override (Emulation.setUserAgentOverride, Network.setUserAgentOverride) applies to the
  // whole browser, as for its page: every frame, cross-site ones included, and every worker
  // started afterwards, also in later documents; given without userAgentMetadata it keeps the
  // client hints the browser had.
  virtual int ExecuteDevToolsMethod(int message_id,
                                    const CefString& method,
                                    CefRefPtr<CefDictionaryValue> params) = 0;
  virtual void NotifyMoveOrResizeStarted() = 0;
  virtual void WasHidden(bool hidden) = 0;
};

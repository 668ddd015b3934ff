// The seam between a browser's core (page target, window, navigation) and the features that
// plug into every browser: the render side and its messages, dialogs, downloads, the context
// menu, request interception. The core owns one PageContext per browser and one instance of
// every registered feature for it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_process_message.h"
#include "include/cef_values.h"
#include "src/browser/frame_session_setup.h"
#include "src/devtools/devtools_connection.h"

namespace dzengine {

// What a feature sees of one browser. Accessors are safe from any thread.
class PageContext {
 public:
  virtual ~PageContext() = default;
  virtual CefRefPtr<CefBrowser> browser() = 0;
  virtual CefRefPtr<CefClient> client() = 0;
  // The flat DevTools session of the browser's page target, and the target's id.
  virtual std::string session_id() = 0;
  virtual std::string target_id() = 0;
  // The browser's Win32 window (owned by the UI thread).
  virtual HWND window() = 0;
  virtual std::shared_ptr<DevToolsConnection> connection() = 0;
  // The extra information given to CefBrowserHost::CreateBrowser (may be null).
  virtual CefRefPtr<CefDictionaryValue> extra_info() = 0;
  // The identifier of the main frame (its DevTools frame id mapped to the CefFrame id).
  virtual int64_t main_frame_id() = 0;
  // UI thread: for a feature that must prepare the page before a key reaches it. While held,
  // the window's keys still pass the keyboard handler as they come, but go to the page only
  // when every hold is released, in order; a release with |deliver| false drops them.
  virtual void HoldKeyEvents() {}
  virtual void ReleaseKeyEvents(bool deliver) {}
  // The browser window's pixels per CSS pixel of the page: the one factor between the page's
  // coordinates and the window's. UI thread.
  virtual double window_scale() { return 1.0; }
};

// One feature of one browser.
class PageFeature {
 public:
  virtual ~PageFeature() = default;
  // The page target is attached and paused before its first navigation. Called on a thread
  // where DevToolsConnection::SendCommandSync is allowed (neither the UI nor the transport
  // thread). Enable domains and add scripts here: the browser loads its start URL only after
  // every feature's OnAttached has returned.
  virtual void OnAttached(PageContext& page) = 0;
  // UI thread: a cross-site frame of the page has a session of its own, held before its first
  // document. Prepare it as OnAttached prepared the page's session, through |setup| (nothing
  // may wait here: the frame runs once what was queued has been answered).
  virtual void OnFrameSessionAttached(PageContext& page, FrameSessionSetup& setup) {}
  // UI thread: that session has ended (its frame went, or moved back into its parent's
  // process).
  virtual void OnFrameSessionDetached(PageContext& page, const std::string& session_id) {}
  // UI thread: a message of the browser window before the core handles it. Return true when
  // consumed (the core then neither forwards it to the page nor handles it).
  virtual bool OnWindowMessage(PageContext& page, UINT message, WPARAM wparam, LPARAM lparam) {
    return false;
  }
  // UI thread: the browser is closing; after this no callback of the feature runs again.
  virtual void OnClosing(PageContext& page) {}
};

using PageFeatureFactory = std::function<std::unique_ptr<PageFeature>()>;

// Registers a feature for every browser created afterwards (call from a static initialiser
// of the feature's file through PageFeatureRegistrar).
void RegisterPageFeature(const char* name, PageFeatureFactory factory);
// The registered factories in registration order (used by the browser core).
void ForEachPageFeature(const std::function<void(const char* name, const PageFeatureFactory&)>& fn);

struct PageFeatureRegistrar {
  PageFeatureRegistrar(const char* name, PageFeatureFactory factory) {
    RegisterPageFeature(name, std::move(factory));
  }
};

// Delivers a process message to the render side of a frame (CefFrame::SendProcessMessage calls
// it). False when it could not be sent, or when no render side is installed.
bool DeliverToRenderer(PageContext& page, int64_t frame_id, CefRefPtr<CefProcessMessage> message);

// The render side's delivery behind DeliverToRenderer, installed by the render-side feature from
// a static initialiser (the core does not know the render side).
using RendererDelivery = bool (*)(PageContext& page,
                                  int64_t frame_id,
                                  CefRefPtr<CefProcessMessage> message);
void SetRendererDelivery(RendererDelivery delivery);

struct RendererDeliveryRegistrar {
  explicit RendererDeliveryRegistrar(RendererDelivery delivery) { SetRendererDelivery(delivery); }
};

}  // namespace dzengine

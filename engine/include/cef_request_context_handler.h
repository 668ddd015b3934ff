// Callbacks of a request context.
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_request.h"
#include "include/cef_resource_request_handler.h"

// Lets the embedder observe a request context and step in on its plugin loads and requests. The
// callbacks have default bodies that decline to act, so a subclass overrides just those it needs.
// CefRequestContext is only forward declared because its own header includes this one.
class CefRequestContext;
class CefWebPluginInfo : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetName() = 0;
  virtual CefString GetPath() = 0;
};

enum cef_plugin_policy_t {
  PLUGIN_POLICY_ALLOW = 0,
  PLUGIN_POLICY_DETECT_IMPORTANT,
  PLUGIN_POLICY_BLOCK,
  PLUGIN_POLICY_DISABLE,
};

class CefRequestContextHandler : public virtual CefBaseRefCounted {
 public:
  using PluginPolicy = cef_plugin_policy_t;

  virtual void OnRequestContextInitialized(CefRefPtr<CefRequestContext> request_context) {}
  // The decision travels through plugin_policy and counts when the override returns true. The
  // default returns false and leaves the policy as it was passed in.
  virtual bool OnBeforePluginLoad(const CefString& mime_type,
                                  const CefString& plugin_url,
                                  bool is_main_frame,
                                  const CefString& top_origin_url,
                                  CefRefPtr<CefWebPluginInfo> plugin_info,
                                  PluginPolicy* plugin_policy) {
    return false;
  }
  // Null means this context supplies no handler for the request; the default also leaves
  // disable_default_handling untouched.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool is_navigation,
      bool is_download,
      const CefString& request_initiator,
      bool& disable_default_handling) {
    return nullptr;
  }
};

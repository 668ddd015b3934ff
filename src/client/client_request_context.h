// The request-context handler of every browser's request context.
#pragma once

#include "include/cef_request_context.h"
#include "include/cef_request_context_handler.h"

namespace dz {

// Sets the preference that allows plug-ins on `context` (null: nothing); a refusal, e.g. off
// the engine's UI thread, is of no consequence.
void AllowPlugins(CefRefPtr<CefRequestContext> context);

class ClientRequestContextHandler : public CefRequestContextHandler {
 public:
  ClientRequestContextHandler() = default;

  // CefRequestContextHandler methods:
  // Every plug-in is allowed, for every page.
  bool OnBeforePluginLoad(const CefString& mime_type,
                          const CefString& plugin_url,
                          bool is_main_frame,
                          const CefString& top_origin_url,
                          CefRefPtr<CefWebPluginInfo> plugin_info,
                          PluginPolicy* plugin_policy) override;

 private:
  IMPLEMENT_REFCOUNTING(ClientRequestContextHandler);
  DISALLOW_COPY_AND_ASSIGN(ClientRequestContextHandler);
};

}  // namespace dz

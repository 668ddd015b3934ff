/*
 * Allows plug-ins at two levels: the handler answers the engine for each plug-in about to load,
 * and AllowPlugins sets the context's default, which ClientHandler repeats before navigations.
 */
#include "client/client_request_context.h"

namespace dz {

bool ClientRequestContextHandler::OnBeforePluginLoad(const CefString& mime_type,
                                                     const CefString& plugin_url,
                                                     bool is_main_frame,
                                                     const CefString& top_origin_url,
                                                     CefRefPtr<CefWebPluginInfo> plugin_info,
                                                     PluginPolicy* plugin_policy) {
  if (plugin_policy)
    *plugin_policy = PLUGIN_POLICY_ALLOW;
  // True tells the engine that the policy was set here; with false it would keep its own.
  return true;
}

void AllowPlugins(CefRefPtr<CefRequestContext> context) {
  CefRefPtr<CefValue> value = CefValue::Create();
  if (!context || !value)
    return;
  value->SetInt(1);
  CefString error;
  // The call needs somewhere to put an error text; neither that text nor the result is looked at.
  context->SetPreference("profile.default_content_setting_values.plugins", value, error);
}

}  // namespace dz

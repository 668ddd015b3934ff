// Popups: a page target opened by a browser's page (window.open, a target="_blank" link) is
// paused until the opener's life span handler has decided. Cancelled, it is closed before it
// loads anything; accepted, it becomes a new browser with the window and client the handler
// chose, created like any other.
#include <cstdlib>

#include <fmt/format.h>

#include "include/cef_life_span_handler.h"
#include "src/browser/browser_impl.h"
#include "src/browser/browser_page_domain.h"
#include "src/browser/browser_registry.h"
#include "src/browser/browser_target_domain.h"
#include "src/base/engine_log.h"

namespace dzengine {
namespace {

// "width=300" -> 300 for |name| "width"; false when absent.
bool FeatureValue(const std::vector<std::string>& features, const char* name, int* value) {
  const std::string prefix = std::string(name) + "=";
  for (const auto& feature : features) {
    if (feature.compare(0, prefix.size(), prefix) == 0) {
      *value = std::atoi(feature.c_str() + prefix.size());
      return true;
    }
  }
  return false;
}

bool HasFeature(const std::vector<std::string>& features, const char* name) {
  for (const auto& feature : features) {
    if (feature == name)
      return true;
  }
  return false;
}

}  // namespace

void HandlePopupTarget(CefRefPtr<BrowserImpl> opener, const AttachedTarget& target) {
  std::shared_ptr<DevToolsConnection> connection = opener->connection();
  if (!connection)
    return;
  WindowOpenRequest request;
  if (!opener->TakeWindowOpenRequest(&request))
    request.url = target.url;

  CefPopupFeatures features;
  features.xSet = FeatureValue(request.features, "left", &features.x);
  features.ySet = FeatureValue(request.features, "top", &features.y);
  features.widthSet = FeatureValue(request.features, "width", &features.width);
  features.heightSet = FeatureValue(request.features, "height", &features.height);
  const bool is_popup_window =
      features.widthSet || features.heightSet || HasFeature(request.features, "popup");
  const cef_window_open_disposition_t disposition =
      is_popup_window ? WOD_NEW_POPUP : WOD_NEW_FOREGROUND_TAB;

  // What the popup would be without the handler: a top-level window of its own.
  CefWindowInfo window_info;
  window_info.SetAsPopup(nullptr, CefString());
  if (features.xSet)
    window_info.x = features.x;
  if (features.ySet)
    window_info.y = features.y;
  if (features.widthSet)
    window_info.width = features.width;
  if (features.heightSet)
    window_info.height = features.height;
  CefRefPtr<CefClient> client = opener->GetClient();
  CefBrowserSettings settings = opener->settings();
  CefRefPtr<CefDictionaryValue> extra_info;
  bool no_javascript_access = false;

  CefRefPtr<CefFrame> frame;
  if (!target.opener_frame_id.empty())
    frame = opener->frames().FindByDevToolsId(target.opener_frame_id).get();
  if (!frame)
    frame = opener->GetMainFrame();

  bool cancel = !opener->reporting();
  if (!cancel) {
    CefRefPtr<CefLifeSpanHandler> handler = opener->LifeSpanHandler();
    if (handler) {
      cancel = handler->OnBeforePopup(opener.get(), frame, request.url, request.name, disposition,
                                      request.user_gesture, features, window_info, client, settings,
                                      extra_info, &no_javascript_access);
    }
  }
  LogDebug(fmt::format("browser {}: popup for {} {}", opener->GetIdentifier(), request.url,
                       cancel ? "cancelled" : "accepted"));
  if (cancel) {
    DiscardTarget(connection, target, !request.url.empty() && !IsLocalScheme(request.url));
    return;
  }
  BrowserCreateParams params;
  params.window_info = window_info;
  params.client = client;
  params.settings = settings;
  params.extra_info = extra_info;
  params.request_context = opener->GetRequestContext();
  params.is_popup = true;
  params.opener_window = opener->GetWindowHandle();
  CefRefPtr<BrowserImpl> popup = new BrowserImpl(BrowserImpl::NextIdentifier(), params);
  RegisterBrowser(popup);
  SetBrowserTarget(popup.get(), target.target_id);
  StartBrowserCreation(popup, target);
}

}  // namespace dzengine

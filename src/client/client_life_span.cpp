// ClientHandler: popups, creation and closing of the browser.
#include "client/client_handler.h"
#include "threading/thread_checks.h"
#include "client/client_report.h"
#include "client/popup_policy.h"

namespace dz {

bool ClientHandler::OnBeforePopup(CefRefPtr<CefBrowser> browser,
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
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  // No browser popup is ever created: web addresses open in the system's browser instead.
  popuppolicy::OpenInSystemBrowser(target_url.ToWString());
  return true;
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  if (closing_) {
    // Destroyed before the engine finished creating it. Nothing is set up and creation is not
    // reported, but the browser must not stay open: the delegate learns which browser it was
    // (so that its OnBeforeClose is recognised) and the browser is closed at once.
    if (CefRefPtr<Delegate> delegate = AcquireDelegate())
      delegate->OnAfterCreated(browser);
    if (CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr)
      host->CloseBrowser(/*force_close=*/true);
    return;
  }
  CefMessageRouterConfig config;
  config.js_query_function = "cefQuery";
  config.js_cancel_function = "cefQueryCancel";
  CefRefPtr<CefMessageRouterBrowserSide> router = CefMessageRouterBrowserSide::Create(config);
  if (CefMessageRouterBrowserSide::Handler* handler = router_handler_.load()) {
    if (router)
      router->AddHandler(handler, /*first=*/true);
  }
  CefRefPtr<CefMessageRouterBrowserSide> previous;
  {
    std::lock_guard<std::mutex> guard(lock_);
    previous = message_router_;
    message_router_ = router;
  }
  if (CefRefPtr<Delegate> delegate = AcquireDelegate())
    delegate->OnAfterCreated(browser);
  ReportToDelegate([browser](Delegate& delegate) { delegate.OnBrowserCreated(browser); });
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  ReportToDelegate([browser](Delegate& delegate) { delegate.OnDoClose(browser); });
  // The engine goes on with its normal closing sequence.
  return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  // Held across both reports: the direct one lets the owner drop its reference to the delegate.
  CefRefPtr<Delegate> delegate = AcquireDelegate();
  if (CefRefPtr<CefMessageRouterBrowserSide> router = message_router()) {
    router->OnBeforeClose(browser);
    if (CefMessageRouterBrowserSide::Handler* handler = router_handler_.load())
      router->RemoveHandler(handler);
  }
  if (delegate)
    delegate->OnBeforeClose(browser);
  ReportToDelegate([browser](Delegate& delegate) { delegate.OnBrowserClosed(browser); });
}

}  // namespace dz

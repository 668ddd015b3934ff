// CefBrowserHost::CreateBrowser and the creation sequence every browser goes through.
#include <fmt/format.h>

#include "include/cef_browser.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/browser/browser_impl.h"
#include "src/browser/browser_registry.h"
#include "src/browser/browser_target_domain.h"
#include "src/chromium/engine_context.h"
#include "src/base/engine_log.h"

namespace dzengine {

// Creation moves through three stages: the window on the UI thread, the DevTools session on the
// setup thread, and OnSessionReady back on the UI thread. A target given in |existing| is attached
// as it is; with an empty target id a new page target is created.
void StartBrowserCreation(CefRefPtr<BrowserImpl> browser, const AttachedTarget& existing) {
  if (!browser->CreateWindowOnUiThread()) {
    if (!existing.target_id.empty()) {
      // An existing target would be left without a browser when the window fails, so it is
      // discarded if there is still a connection.
      if (auto connection = GetDevToolsConnection())
        DiscardTarget(connection, existing, true);
    }
    browser->AbandonCreation();
    return;
  }
  // The task holds its own copy of |existing|, since the caller's object may be gone before the
  // setup thread gets to it; CreateBrowser passes a temporary.
  const bool started = RunOnSetupThread([browser, existing] {
    // Fetched again here because the engine may have stopped since the creation was requested.
    std::shared_ptr<DevToolsConnection> connection = GetDevToolsConnection();
    bool ok = false;
    if (!connection) {
      LogDebug(fmt::format("browser {}: the engine is not running", browser->GetIdentifier()));
    } else if (!EnsureTargetDomain(connection)) {
      LogDebug(fmt::format("browser {}: Chromium's targets cannot be attached",
                           browser->GetIdentifier()));
    } else {
      std::string target_id = existing.target_id;
      std::string session_id = existing.session_id;
      if (target_id.empty() && !CreatePageTarget(connection, &target_id, &session_id)) {
        LogDebug(fmt::format("browser {}: no page target", browser->GetIdentifier()));
      } else {
        ok = browser->AttachSession(connection, target_id, session_id);
      }
    }
    // Posted after failure as well as success, so the UI thread learns the outcome on each path;
    // ok is true only if AttachSession succeeded.
    CefPostTask(TID_UI, CefCreateClosureTask([browser, ok] { browser->OnSessionReady(ok); }));
  });
  // The task will not run in this case and OnSessionReady will not be posted, so the creation is
  // ended here.
  if (!started) {
    LogDebug(fmt::format("browser {}: no setup thread", browser->GetIdentifier()));
    browser->AbandonCreation();
  }
}

}  // namespace dzengine

using dzengine::BrowserCreateParams;
using dzengine::BrowserImpl;

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& window_info,
                                   CefRefPtr<CefClient> client,
                                   const CefString& url,
                                   const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context) {
  // The refusals come before the browser object exists, so they leave nothing to undo.
  if (!dzengine::GetDevToolsConnection()) {
    dzengine::LogDebug("CreateBrowser: the engine is not running; refused");
    return false;
  }
  // The parent handle is checked only for a child window, which cannot exist without one.
  if ((window_info.style & WS_CHILD) && !IsWindow(window_info.parent_window)) {
    dzengine::LogDebug(fmt::format("CreateBrowser: the parent window {} is not a window; refused",
                                   static_cast<void*>(window_info.parent_window)));
    return false;
  }
  if (window_info.windowless_rendering_enabled)
    dzengine::LogDebug("CreateBrowser: windowless rendering is not offered; a window is used");
  BrowserCreateParams params;
  params.window_info = window_info;
  params.client = client;
  params.start_url = url.ToString();
  params.settings = settings;
  params.extra_info = extra_info;
  params.request_context = request_context;
  CefRefPtr<BrowserImpl> browser = new BrowserImpl(BrowserImpl::NextIdentifier(), params);
  // Registered before the task is posted, so the browser is already in the registry when the UI
  // thread starts on it. A failed post takes it out again below.
  dzengine::RegisterBrowser(browser);
  dzengine::LogDebug(fmt::format("browser {}: created for {}", browser->GetIdentifier(),
                                 params.start_url.empty() ? "no page" : params.start_url));
  const bool posted =
      CefPostTask(TID_UI, CefCreateClosureTask([browser] {
                    dzengine::StartBrowserCreation(browser, dzengine::AttachedTarget());
                  }));
  if (!posted) {
    dzengine::UnregisterBrowser(browser.get());
    dzengine::LogDebug("CreateBrowser: the UI thread does not run; refused");
    return false;
  }
  // True means that the creation is queued. A window or session that fails later does not change
  // this result.
  return true;
}

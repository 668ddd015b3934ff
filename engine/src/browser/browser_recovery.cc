// A browser outliving its Chromium: when the pipe closes or Chromium ends while the engine runs,
// every open browser reports its render process gone (as for a renderer crash) and keeps its
// window. The next load, reload or history step of that browser starts a new Chromium
// (RestartChromium), attaches a new page target to the browser and loads the address there.
#include <fmt/format.h>

#include "include/cef_request_handler.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/browser/browser_emulation.h"
#include "src/browser/browser_frames.h"
#include "src/browser/browser_impl.h"
#include "src/browser/browser_input.h"
#include "src/browser/browser_page_domain.h"
#include "src/browser/browser_screencast.h"
#include "src/browser/browser_target_domain.h"
#include "src/chromium/engine_context.h"
#include "src/base/engine_log.h"

namespace dzengine {

void BrowserImpl::OnChromiumGone() {
  CefRefPtr<BrowserImpl> self(this);
  if (chromium_gone_)
    return;
  chromium_gone_ = true;
  session_ready_ = false;
  LogError(
      fmt::format("browser {}: Chromium has ended; the browser waits for a load to start it "
                  "again",
                  identifier_));
  // What belonged to the dead session goes; the window and its last picture stay.
  CloseFeatures();
  features_.clear();
  RemoveListeners();
  if (screencast_)
    screencast_->Stop();
  if (input_)
    input_->Close();
  navigation_->OnRendererGone();
  editable_.Clear();
  // A reload loads the address the page had.
  if (CefRefPtr<FrameImpl> main = frames_.main())
    recovery_url_ = main->GetURL().ToString();
  if (!reporting_)
    return;
  if (CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr)
    handler->OnRenderProcessTerminated(this, TS_PROCESS_CRASHED);
}

void BrowserImpl::RecoverAndLoad(const std::string& url) {
  if (url.empty()) {
    LogDebug(fmt::format("browser {}: no address to load in a new Chromium", identifier_));
    return;
  }
  recovery_url_ = url;
  if (recovering_)
    return;  // the recovery under way loads the newest address
  recovering_ = true;
  CefRefPtr<BrowserImpl> self(this);
  const bool started = RunOnSetupThread([self] {
    std::shared_ptr<DevToolsConnection> connection = RestartChromium();
    std::string target_id;
    std::string session_id;
    bool ok = false;
    if (connection && EnsureTargetDomain(connection) &&
        CreatePageTarget(connection, &target_id, &session_id)) {
      // The frames of the dead page go; the new target brings its main frame.
      self->frames_.Reset();
      ok = self->AttachSession(connection, target_id, session_id);
    }
    if (!CefPostTask(TID_UI, CefCreateClosureTask([self, ok] { self->OnRecovered(ok); })))
      LogDebug("browser: the UI thread ended during a recovery");
  });
  if (!started) {
    recovering_ = false;
    LogDebug(fmt::format("browser {}: no setup thread for a recovery", identifier_));
  }
}

void BrowserImpl::OnRecovered(bool ok) {
  CefRefPtr<BrowserImpl> self(this);
  recovering_ = false;
  features_ = std::move(attached_features_);
  features_open_ = !features_.empty();
  const bool usable = ok && screencast_ && input_ && emulation_ && visibility_;
  HWND window = window_.load();
  if (close_requested_ || state_.load() != State::kLive || !window || !IsWindow(window)) {
    // Closed while the new target was being attached: the close goes on now.
    chromium_gone_ = !usable;
    if (state_.load() == State::kLive && window && IsWindow(window))
      DoCloseStep();
    else
      BeginTeardown();
    return;
  }
  if (!usable) {
    LogError(fmt::format("browser {}: Chromium could not be started again", identifier_));
    if (reporting_) {
      if (CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr)
        handler->OnRenderProcessTerminated(this, TS_PROCESS_CRASHED);
    }
    return;
  }
  chromium_gone_ = false;
  session_ready_ = true;
  target_gone_ = false;
  target_destroyed_ = false;
  LogDebug(fmt::format("browser {}: attached to the new Chromium (target {})", identifier_,
                       target_id()));
  UpdateViewport();
  UpdateVisibility();
  connection()->SendCommand("Runtime.runIfWaitingForDebugger", nullptr, session_id(),
                            CallbackThread::kUI, nullptr);
  const std::string url = recovery_url_;
  recovery_url_.clear();
  LoadUrlInFrame(std::string(), url);
}

}  // namespace dzengine

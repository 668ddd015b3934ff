// The developer tools of a browser: Chromium's bundled front end in a browser of its own
// (normally a top-level window), talking to the inspected page over the engine's private pipe
// (devtools_front_end_relay.h). No TCP port is involved.
#include <fmt/format.h>

#include "include/cef_task.h"
#include "src/browser_emulation.h"
#include "src/browser_impl.h"
#include "src/browser_registry.h"
#include "src/browser_target_domain.h"
#include "src/devtools_front_end_relay.h"
#include "src/engine_log.h"

namespace dzengine {
namespace {

// Run in the front end: selects the node |backend_node_id| in the Elements panel once the front
// end is connected (it retries while it starts).
std::string RevealNodeScript(int backend_node_id) {
  // The text is a fmt format string, so doubled braces come out as single ones and {0} becomes the
  // node id. The script does nothing in a document whose path does not end in /devtools_app.html.
  // Elsewhere it makes at most 50 attempts with 200 ms between them, so the waits add up to 9.8
  // seconds before it gives up quietly.
  return fmt::format(R"JS(
(function () {{
  if (!/\/devtools_app\.html$/.test(location.pathname)) return;
  var id = {0}, tries = 0;
  function attempt() {{
    Promise.all([import('./core/sdk/sdk.js'), import('./core/common/common.js')])
      .then(function (m) {{
        var target = m[0].TargetManager.TargetManager.instance().primaryPageTarget();
        if (!target) throw new Error('no target');
        return target.model(m[0].DOMModel.DOMModel).pushNodesByBackendIdsToFrontend(new Set([id]))
          .then(function (nodes) {{
            var node = nodes && nodes.get(id);
            if (!node) throw new Error('no node');
            return m[1].Revealer.reveal(node);
          }});
      }})
      .catch(function () {{ if (++tries < 50) setTimeout(attempt, 200); }});
  }}
  if (document.readyState === 'complete') attempt(); else addEventListener('load', attempt);
}})();
)JS",
                     backend_node_id);
}

}  // namespace

void BrowserImpl::ShowDevTools(const CefWindowInfo& window_info,
                               CefRefPtr<CefClient> client,
                               const CefBrowserSettings& settings,
                               const CefPoint& inspect_element_at) {
  // The arguments are captured by value, so the task does not depend on the caller's references
  // still being valid when it runs.
  RunOnUi([this, window_info, client, settings, inspect_element_at] {
    OpenDevTools(window_info, client, settings, inspect_element_at);
  });
}

void BrowserImpl::CloseDevTools() {
  RunOnUi([this] {
    if (!devtools_)
      return;
    // The local reference keeps the front end alive through CloseBrowser, and devtools_ is cleared
    // first so that anything the close runs at once already finds no open tools.
    CefRefPtr<BrowserImpl> devtools = devtools_;
    devtools_ = nullptr;
    devtools->CloseBrowser(true);
  });
}

bool BrowserImpl::HasDevTools() {
  // devtools_ is changed in UI tasks and has no lock, hence the thread check. False from another
  // thread therefore does not mean that no tools are open.
  if (!CefCurrentlyOn(TID_UI)) {
    LogDebug("browser: HasDevTools must be called on the UI thread");
    return false;
  }
  return devtools_ != nullptr;
}

void BrowserImpl::OnDevToolsClosed(BrowserImpl* devtools) {
  // The comparison matters when a front end was closed and another opened since: the late report
  // of the old one must not clear the reference to the new one.
  if (devtools_.get() == devtools)
    devtools_ = nullptr;
}

void BrowserImpl::OpenDevTools(const CefWindowInfo& window_info,
                               CefRefPtr<CefClient> client,
                               const CefBrowserSettings& settings,
                               CefPoint inspect_at) {
  // Only a live browser gets developer tools, and a front end gets none of its own.
  if (state_.load() != State::kLive || is_devtools_)
    return;
  // The point (0, 0) means that no element is to be inspected; (0, 5) already counts as a real
  // point.
  const bool inspect = inspect_at.x != 0 || inspect_at.y != 0;
  if (devtools_) {
    // Already open: brought forward, and the element inspected.
    if (HWND window = devtools_->GetWindowHandle()) {
      ShowWindow(window, SW_SHOW);
      SetForegroundWindow(window);
    }
    if (inspect)
      InspectAt(inspect_at);
    // The window info, client and settings of this call go unused here, as the open front end
    // keeps those it was created with.
    return;
  }
  BrowserCreateParams params;
  params.window_info = window_info;
  params.client = client;
  params.settings = settings;
  params.is_devtools = true;
  params.start_url = FrontEndRelay::kFrontEndUrl;
  CefRefPtr<BrowserImpl> devtools = new BrowserImpl(NextIdentifier(), params);
  // Both links are set before creation starts. StartFrontEndRelay reads inspected_ and would go on
  // without a relay if it were null, and the reply in InspectAt finds the front end through
  // devtools_.
  devtools->inspected_ = this;
  devtools_ = devtools;
  RegisterBrowser(devtools);
  LogDebug(fmt::format("browser {}: developer tools open as browser {}", identifier_,
                       devtools->GetIdentifier()));
  StartBrowserCreation(devtools, AttachedTarget());
  if (inspect)
    InspectAt(inspect_at);
}

void BrowserImpl::StartFrontEndRelay(std::function<void()> ready) {
  // A browser that inspects nothing, or whose relay already exists, runs |ready| at once, so the
  // caller can continue the same way for every browser. Otherwise |ready| is handed to the relay's
  // Start.
  if (!inspected_ || front_end_relay_) {
    ready();
    return;
  }
  // One connection serves both ends; the relay is given the session ids of the inspected page and
  // of the front end to tell them apart.
  FrontEndRelay::Ends ends;
  ends.connection = connection();
  ends.inspected_target = inspected_->target_id();
  ends.inspected_session = inspected_->session_id();
  ends.front_end_session = session_id();
  // The relay is stopped in BeginTeardown, before this browser goes.
  ends.front_end_url = [this] {
    CefRefPtr<CefFrame> frame = GetMainFrame();
    return frame ? frame->GetURL().ToString() : std::string();
  };
  ends.log_name = fmt::format("browser {}", inspected_->GetIdentifier());
  front_end_relay_ = std::make_shared<FrontEndRelay>(std::move(ends));
  front_end_relay_->Start(std::move(ready));
}

void BrowserImpl::StopFrontEndRelay() {
  // A repeated call, or one for a browser that never had a relay, ends here.
  if (!front_end_relay_)
    return;
  front_end_relay_->Stop();
  front_end_relay_.reset();
}

void BrowserImpl::InspectAt(CefPoint point) {
  // The point is in device pixels and the DOM command takes CSS pixels, so it is divided by the
  // page's zoom factor. At level 1 the factor is 1.2, and x = 130 becomes 108 after the cast drops
  // the fraction.
  const double factor = ZoomFactorForLevel(GetZoomLevel());
  // The reply comes later, so the callback holds a reference that keeps this browser alive until
  // then.
  CefRefPtr<BrowserImpl> self(this);
  connection()->SendCommand(
      "DOM.getNodeForLocation",
      Json{{"x", static_cast<int>(point.x / factor)}, {"y", static_cast<int>(point.y / factor)}},
      session_id(), CallbackThread::kUI, [self](DevToolsResponse response) {
        auto node = response.result.find("backendNodeId");
        if (!response.ok() || node == response.result.end() || !node->is_number_integer()) {
          LogDebug(response.Describe("DOM.getNodeForLocation"));
          return;
        }
        // Read again when the reply arrives, because the tools may have been closed or replaced
        // while the command was under way.
        CefRefPtr<BrowserImpl> devtools = self->devtools_;
        if (!devtools)
          return;
        const std::string script = RevealNodeScript(node->get<int>());
        // There is a single pending slot: a second point inspected before the front end is
        // attached replaces the first.
        if (!devtools->session_ready_) {
          // The front end is not attached yet: it gets the script with its first document.
          devtools->pending_inspect_script_ = script;
          return;
        }
        // For the document that shows now, and for a front end that is still loading.
        std::shared_ptr<DevToolsConnection> connection = devtools->connection();
        connection->SendCommand("Page.addScriptToEvaluateOnNewDocument", Json{{"source", script}},
                                devtools->session_id(), CallbackThread::kUI, nullptr);
        connection->SendCommand("Runtime.evaluate", Json{{"expression", script}},
                                devtools->session_id(), CallbackThread::kUI, nullptr);
      });
}

}  // namespace dzengine

// The CefBrowser, CefBrowserHost and PageContext methods of a browser: each one hands its work
// to the component that does it, on the UI thread when the work needs that thread's state.
#include "src/browser/browser_impl.h"

#include <fmt/format.h>

#include "src/browser/browser_child_targets.h"
#include "src/browser/browser_emulation.h"
#include "src/browser/browser_input.h"
#include "src/browser/browser_page_domain.h"
#include "src/browser/browser_screencast.h"
#include "src/browser/browser_user_agent.h"
#include "src/browser/browser_value_json.h"
#include "src/chromium/engine_context.h"
#include "src/base/engine_log.h"
#include "src/net/base/net_custom_scheme.h"

namespace dzengine {
// Navigation and history.

bool BrowserImpl::CanGoBack() {
  // Answered on the calling thread, unlike the navigation commands, which go through RunOnUi.
  return navigation_->CanGoBack();
}

bool BrowserImpl::CanGoForward() {
  return navigation_->CanGoForward();
}

void BrowserImpl::GoBack() {
  RunOnUi([this] {
    if (state_.load() == State::kLive && chromium_gone_)
      RecoverAndLoad(navigation_->HistoryUrl(-1));
    else if (state_.load() == State::kLive)
      navigation_->GoBack();
  });
}

void BrowserImpl::GoForward() {
  RunOnUi([this] {
    if (state_.load() == State::kLive && chromium_gone_)
      RecoverAndLoad(navigation_->HistoryUrl(1));
    else if (state_.load() == State::kLive)
      navigation_->GoForward();
  });
}

bool BrowserImpl::IsLoading() {
  return navigation_->IsLoading();
}

void BrowserImpl::Reload() {
  RunOnUi([this] {
    // With Chromium gone there is no page to reload, so the browser recovers and loads the stored
    // recovery address.
    if (state_.load() == State::kLive && chromium_gone_)
      RecoverAndLoad(recovery_url_);
    else if (state_.load() == State::kLive)
      navigation_->Reload(false);
  });
}

void BrowserImpl::ReloadIgnoreCache() {
  RunOnUi([this] {
    if (state_.load() == State::kLive && chromium_gone_)
      RecoverAndLoad(recovery_url_);
    else if (state_.load() == State::kLive)
      navigation_->Reload(true);
  });
}

void BrowserImpl::StopLoad() {
  RunOnUi([this] {
    if (state_.load() == State::kLive)
      navigation_->Stop();
  });
}

bool BrowserImpl::HasDocument() {
  return navigation_->HasDocument();
}

bool BrowserImpl::IsSame(CefRefPtr<CefBrowser> that) {
  // Browsers are compared by number, not by pointer. A null browser is never the same.
  return that && that->GetIdentifier() == identifier_;
}

void BrowserImpl::LoadUrlInFrame(const std::string& devtools_frame_id, const CefString& url) {
  const std::string target = url.ToString();
  RunOnUi([this, devtools_frame_id, target] {
    if (state_.load() != State::kLive) {
      LogDebug(
          fmt::format("browser {}: not loading {}: the browser is not open", identifier_, target));
      return;
    }
    if (target.empty()) {
      LogDebug(fmt::format("browser {}: LoadURL with an empty address ignored", identifier_));
      return;
    }
    if (chromium_gone_) {
      // Chromium has died: a main-frame load starts a new one (the frames are gone with it).
      if (devtools_frame_id.empty())
        RecoverAndLoad(target);
      return;
    }
    // A main-frame navigation may take the keyboard focus, if the focus handler agrees.
    if (devtools_frame_id.empty())
      TakeFocus(FOCUS_SOURCE_NAVIGATION);
    // Chromium does not load custom schemes: a factory-served one loads at its stand-in address
    // (reported under its own URL).
    const std::string address = NavigationUrl(target);
    if (address != target)
      LogDebug(fmt::format("browser {}: {} is loaded at {}", identifier_, target, address));
    navigation_->Navigate(devtools_frame_id, address);
  });
}

void BrowserImpl::ExecuteScriptInFrame(const std::string& devtools_frame_id,
                                       const CefString& code,
                                       const CefString& script_url,
                                       int start_line) {
  std::string expression = code.ToString();
  if (!script_url.empty())
    expression += "\n//# sourceURL=" + script_url.ToString();
  (void)start_line;
  RunOnUi([this, devtools_frame_id, expression] {
    const State state = state_.load();
    if (state != State::kLive && state != State::kClosePending)
      return;
    Json params = {{"expression", expression}};
    std::string session = session_id();
    if (!devtools_frame_id.empty()) {
      // A cross-site frame's context is one of its own session.
      const int context = frames_.DefaultContextOf(devtools_frame_id, &session);
      if (context == 0) {
        LogDebug(fmt::format("browser {}: the frame has no script context yet; script dropped",
                             identifier_));
        return;
      }
      params["contextId"] = context;
    }
    connection()->SendCommand("Runtime.evaluate", std::move(params), session, CallbackThread::kUI,
                              [](DevToolsResponse response) {
                                if (!response.ok())
                                  LogDebug(response.Describe("Runtime.evaluate"));
                              });
  });
}

// Frames.

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() {
  return frames_.main().get();
}

CefRefPtr<CefFrame> BrowserImpl::GetFocusedFrame() {
  // Agrees with FrameImpl::IsFocused, which is true for the main frame alone.
  return frames_.main().get();
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(int64_t identifier) {
  return frames_.Find(identifier).get();
}

size_t BrowserImpl::GetFrameCount() {
  return frames_.Count();
}

void BrowserImpl::GetFrameIdentifiers(std::vector<int64_t>& identifiers) {
  identifiers = frames_.Identifiers();
}

// Host.

void BrowserImpl::SetFocus(bool focus) {
  RunOnUi([this, focus] {
    HWND window = window_.load();
    if (state_.load() != State::kLive || !window)
      return;
    // Gaining focus goes through TakeFocus. Losing it moves the focus to the parent only if this
    // window has it now, so focus held by another window is left alone.
    if (focus) {
      TakeFocus(FOCUS_SOURCE_SYSTEM);
    } else if (GetFocus() == window) {
      ::SetFocus(GetParent(window));
    }
  });
}

CefRefPtr<CefRequestContext> BrowserImpl::GetRequestContext() {
  return request_context_ ? request_context_ : CefRequestContext::GetGlobalContext();
}

double BrowserImpl::GetZoomLevel() {
  std::lock_guard<std::mutex> lock(zoom_mutex_);
  return zoom_level_;
}

void BrowserImpl::SetZoomLevel(double zoom_level) {
  {
    // The clamped level is stored, so GetZoomLevel may return another value than the one passed
    // in. The lock ends before RunOnUi, which leaves zoom_mutex_ free for the viewport update to
    // read the level.
    std::lock_guard<std::mutex> lock(zoom_mutex_);
    zoom_level_ = ClampZoomLevel(zoom_level);
  }
  RunOnUi([this] {
    UpdateViewport();
    if (HWND window = window_.load())
      InvalidateRect(window, nullptr, FALSE);
  });
}

int BrowserImpl::ExecuteDevToolsMethod(int message_id,
                                       const CefString& method,
                                       CefRefPtr<CefDictionaryValue> params) {
  static std::atomic<int> next_id{1};
  const std::string name = method.ToString();
  std::shared_ptr<DevToolsConnection> connection = this->connection();
  const std::string session = session_id();
  if (name.empty() || !connection || session.empty() || state_.load() == State::kClosed) {
    LogDebug(fmt::format("browser {}: ExecuteDevToolsMethod '{}' not sent", identifier_, name));
    return 0;
  }
  const int id = message_id != 0 ? message_id : next_id.fetch_add(1);
  Json json = DictionaryToJson(params);
  if (IsUserAgentOverrideMethod(name) && json.is_object() && json.contains("userAgent") &&
      json["userAgent"].is_string()) {
    // The browser's user agent: for every frame and worker of the page, from now on.
    OverrideUserAgent(name, std::move(json));
    return id;
  }
  connection->SendCommand(name, std::move(json), session, CallbackThread::kUI,
                          [name](DevToolsResponse response) {
                            if (!response.ok())
                              LogDebug(response.Describe(name));
                          });
  return id;
}

void BrowserImpl::WasHidden(bool hidden) {
  RunOnUi([this, hidden] {
    // Stored and applied in the same task, so UpdateVisibility works with the new value.
    hidden_ = hidden;
    UpdateVisibility();
  });
}

Json BrowserImpl::UserAgentOverrideParams() {
  std::lock_guard<std::mutex> lock(session_mutex_);
  if (user_agent_override_.is_null()) {
    const ChromiumInfo chromium = GetChromiumInfo();
    user_agent_override_ = UserAgentOverride(chromium.page_user_agent, chromium.product);
  }
  return user_agent_override_;
}

void BrowserImpl::OverrideUserAgent(const std::string& method, Json params) {
  const Json current = UserAgentOverrideParams();
  params = KeepClientHints(std::move(params), current);
  std::shared_ptr<DevToolsConnection> connection;
  std::vector<std::string> sessions;
  {
    // Stored before the sessions are listed: a frame session that is not listed yet is
    // prepared with this one.
    std::lock_guard<std::mutex> lock(session_mutex_);
    user_agent_override_ = params;
    connection = connection_;
    sessions.push_back(session_id_);
    if (child_targets_) {
      for (auto& session : child_targets_->FrameSessions())
        sessions.push_back(std::move(session));
    }
  }
  if (!connection)
    return;
  for (const auto& session : sessions)
    SendUserAgentOverride(connection, session, method, params);
}

// PageContext.

std::string BrowserImpl::session_id() {
  // The mutex also guards target_id_ and connection_. Each getter locks on its own, so values
  // fetched one after another may come from before and after a change.
  std::lock_guard<std::mutex> lock(session_mutex_);
  return session_id_;
}

std::string BrowserImpl::target_id() {
  std::lock_guard<std::mutex> lock(session_mutex_);
  return target_id_;
}

std::shared_ptr<DevToolsConnection> BrowserImpl::connection() {
  std::lock_guard<std::mutex> lock(session_mutex_);
  return connection_;
}

int64_t BrowserImpl::main_frame_id() {
  CefRefPtr<FrameImpl> main = frames_.main();
  // Frame numbers start at 1, so the 0 returned without a main frame matches no frame in the
  // table.
  return main ? main->GetIdentifier() : 0;
}

double BrowserImpl::window_scale() {
  // Input divides by the same factor (browser_window_messages.cc).
  return ZoomFactorForLevel(GetZoomLevel());
}

// Handlers.

CefRefPtr<CefLoadHandler> BrowserImpl::LoadHandler() {
  // Null while reporting_ is false, which keeps load events from the client even if it has a
  // handler.
  return reporting_ && client_ ? client_->GetLoadHandler() : nullptr;
}

CefRefPtr<CefDisplayHandler> BrowserImpl::DisplayHandler() {
  return reporting_ && client_ ? client_->GetDisplayHandler() : nullptr;
}

CefRefPtr<CefLifeSpanHandler> BrowserImpl::LifeSpanHandler() {
  // Does not depend on reporting_, so the life span handler can be reached while load and display
  // reports are held back.
  return client_ ? client_->GetLifeSpanHandler() : nullptr;
}

}  // namespace dzengine

// One browser: a Chromium page target attached with a flat session, shown in a Win32 window of
// the engine's UI thread. It is the CefBrowser and the CefBrowserHost of the API, and the
// PageContext its page features see.
//
// Life: CefBrowserHost::CreateBrowser (or an accepted popup) creates the window on the UI
// thread, a setup thread attaches the target's session and every page feature, then the UI
// thread reports OnAfterCreated and loads the start URL. Closing runs CloseBrowser -> DoClose
// -> the window is destroyed -> the target is closed -> OnBeforeClose, the last callback.
//
// Threads: the public methods may be called on any thread (work that needs the UI thread is
// posted there with a reference); everything marked "UI thread" below runs only there.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"
#include "src/browser/browser_core_script.h"
#include "src/browser/browser_frame_buffer.h"
#include "src/browser/browser_frames.h"
#include "src/devtools/devtools_connection.h"
#include "src/browser/page_feature.h"
#include "src/devtools/devtools_listeners.h"

namespace dzengine {

class ChildTargets;
class FrontEndRelay;
class InputDispatcher;
class PageNavigation;
class PageVisibility;
class ScreencastReceiver;
class ViewportEmulation;

// What a browser is made of.
struct BrowserCreateParams {
  CefWindowInfo window_info;
  CefRefPtr<CefClient> client;
  std::string start_url;  // UTF-8; empty: no page is loaded
  CefBrowserSettings settings;
  CefRefPtr<CefDictionaryValue> extra_info;
  CefRefPtr<CefRequestContext> request_context;
  bool is_popup = false;
  HWND opener_window = nullptr;
  bool is_devtools = false;
};

// A page's request for a new window (Page.windowOpen), kept for the popup decision.
struct WindowOpenRequest {
  std::string url;
  std::string name;
  std::vector<std::string> features;
  bool user_gesture = false;
};

class BrowserImpl : public CefBrowser, public CefBrowserHost, public PageContext {
 public:
  // A new process-wide browser identifier (1, 2, 3, ...).
  static int NextIdentifier();

  BrowserImpl(int identifier, BrowserCreateParams params);
  ~BrowserImpl() override;
  BrowserImpl(const BrowserImpl&) = delete;
  BrowserImpl& operator=(const BrowserImpl&) = delete;

  // CefBrowser methods:
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool CanGoBack() override;
  void GoBack() override;
  bool CanGoForward() override;
  void GoForward() override;
  bool IsLoading() override;
  void Reload() override;
  void ReloadIgnoreCache() override;
  void StopLoad() override;
  int GetIdentifier() override { return identifier_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  bool IsPopup() override { return is_popup_; }
  bool HasDocument() override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFocusedFrame() override;
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  size_t GetFrameCount() override;
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override;

  // CefBrowserHost methods:
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override;
  void SetFocus(bool focus) override;
  HWND GetWindowHandle() override { return window_.load(); }
  HWND GetOpenerWindowHandle() override { return opener_window_; }
  CefRefPtr<CefClient> GetClient() override { return client_; }
  // The context given at creation, else the global one.
  CefRefPtr<CefRequestContext> GetRequestContext() override;
  double GetZoomLevel() override;
  void SetZoomLevel(double zoom_level) override;
  void ShowDevTools(const CefWindowInfo& window_info,
                    CefRefPtr<CefClient> client,
                    const CefBrowserSettings& settings,
                    const CefPoint& inspect_element_at) override;
  void CloseDevTools() override;
  bool HasDevTools() override;
  int ExecuteDevToolsMethod(int message_id,
                            const CefString& method,
                            CefRefPtr<CefDictionaryValue> params) override;
  void NotifyMoveOrResizeStarted() override {}
  void WasHidden(bool hidden) override;

  // PageContext methods (any thread):
  CefRefPtr<CefBrowser> browser() override { return this; }
  CefRefPtr<CefClient> client() override { return client_; }
  std::string session_id() override;
  std::string target_id() override;
  HWND window() override { return window_.load(); }
  std::shared_ptr<DevToolsConnection> connection() override;
  CefRefPtr<CefDictionaryValue> extra_info() override { return extra_info_; }
  int64_t main_frame_id() override;
  void HoldKeyEvents() override;                 // UI thread
  void ReleaseKeyEvents(bool deliver) override;  // UI thread
  double window_scale() override;

  // Creation (browser_lifecycle.cc).
  // UI thread: creates the browser window. False (logged) when Windows refuses it.
  bool CreateWindowOnUiThread();
  // A setup thread (SendCommandSync allowed): attaches to the target's session, prepares the
  // page and runs every page feature's OnAttached. False when the session is unusable.
  bool AttachSession(std::shared_ptr<DevToolsConnection> connection,
                     const std::string& target_id,
                     const std::string& session_id);
  // UI thread: the end of the setup: OnAfterCreated and the start URL, or a silent end.
  void OnSessionReady(bool ok);
  // UI thread: the creation failed before the target existed.
  void AbandonCreation();

  // Events of the target (UI thread; from the Target domain).
  void OnTargetDetached();
  void OnTargetDestroyed();
  void OnTargetCrashed(const std::string& status);
  void OnConnectionLost();
  // UI thread: whether Chromium died under this browser and it waits for a load to start a new
  // one (browser_recovery.cc).
  bool chromium_gone() const { return chromium_gone_; }
  // UI thread: the main frame committed a new document.
  void OnMainDocumentCommitted();
  // UI thread: the oldest unanswered window request of the page, if any.
  bool TakeWindowOpenRequest(WindowOpenRequest* request);

  // Frames and commands (any thread; posted to the UI thread when needed).
  FrameTable& frames() { return frames_; }
  void LoadUrlInFrame(const std::string& devtools_frame_id, const CefString& url);
  void ExecuteScriptInFrame(const std::string& devtools_frame_id,
                            const CefString& code,
                            const CefString& script_url,
                            int start_line);

  // UI thread: the handlers, when the browser reports (between OnAfterCreated and closing).
  bool reporting() const { return reporting_; }
  CefRefPtr<CefLoadHandler> LoadHandler();
  CefRefPtr<CefDisplayHandler> DisplayHandler();
  CefRefPtr<CefLifeSpanHandler> LifeSpanHandler();

  // UI thread: the window procedure's entry (browser_window_messages.cc).
  LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  bool is_devtools() const { return is_devtools_; }
  bool is_closed() const { return state_.load() == State::kClosed; }
  const CefBrowserSettings& settings() const { return settings_; }
  FrameCounters& frame_counters() { return frame_buffer_->counters(); }
  FrameBuffer& frame_buffer() { return *frame_buffer_; }

 private:
  enum class State { kCreating, kLive, kClosePending, kClosing, kClosed };

  // Lifecycle (browser_lifecycle.cc), UI thread.
  void DoCloseStep();
  void OnWindowDestroyed();
  void BeginTeardown();
  void FinishClose();
  void RemoveListeners();
  // Tells every page feature that this session of the page is closing (once per session).
  void CloseFeatures();
  void ListenToSession(DevToolsConnection& connection, const std::string& session_id);
  // The script contexts of a session's frames (the page's or a frame session's).
  void ListenToContexts(DevToolsConnection& connection,
                        const std::string& session_id,
                        DevToolsListeners* listeners);
  // Frame sessions (cross-site frames with a session of their own), UI thread.
  void OnFrameSessionAttached(FrameSessionSetup& setup);
  void OnFrameSessionDetached(const std::string& session_id);
  // The user-agent override every session of the page gets (null: Chromium's own).
  Json UserAgentOverrideParams();
  // Any thread: |params| for Emulation/Network.setUserAgentOverride, for every session of the
  // page from now on.
  void OverrideUserAgent(const std::string& method, Json params);
  void OnBindingCalled(const Json& params);
  void OnDialogOpening(const Json& params);
  void OnDialogClosed(const Json& params);
  void OnWindowOpen(const Json& params);

  // After Chromium's death (browser_recovery.cc), UI thread. The browser keeps its window
  // and reports its render process gone; the next load starts a new Chromium, attaches a new
  // target and loads the address there.
  void OnChromiumGone();
  void RecoverAndLoad(const std::string& url);
  void OnRecovered(bool ok);

  // Window (browser_window_messages.cc), UI thread.
  void Paint(HDC dc);
  void UpdateViewport();
  // Whether the page is shown: the window and its ancestors visible, its top-level window not
  // minimised and the client not hiding it (WasHidden). Windows says nothing to a child window
  // when its top-level window is minimised or an ancestor is hidden, so the window also looks
  // now and then (a timer) and whenever it is painted.
  void UpdateVisibility();
  void TakeFocus(cef_focus_source_t source);
  void OnWindowFocused(HWND previous);
  bool AskFocus(cef_focus_source_t source);

  // Developer tools (browser_devtools_window.cc), UI thread.
  void OpenDevTools(const CefWindowInfo& window_info,
                    CefRefPtr<CefClient> client,
                    const CefBrowserSettings& settings,
                    CefPoint inspect_at);
  void InspectAt(CefPoint point);
  void OnDevToolsClosed(BrowserImpl* devtools);
  // For developer tools: carries the front end's traffic to the inspected page, from before the
  // front end loads (|ready| runs when it may load) until teardown.
  void StartFrontEndRelay(std::function<void()> ready);
  void StopFrontEndRelay();

  // Posts |work| to the UI thread with a reference to this browser, or runs it when already
  // there. False when the UI thread no longer runs.
  bool RunOnUi(std::function<void()> work);

  const int identifier_;
  const CefRefPtr<CefClient> client_;
  const CefBrowserSettings settings_;
  const CefRefPtr<CefDictionaryValue> extra_info_;
  const CefRefPtr<CefRequestContext> request_context_;
  const bool is_popup_;
  const HWND opener_window_;
  const bool is_devtools_;
  const std::string start_url_;
  const CefWindowInfo window_info_;

  std::atomic<HWND> window_{nullptr};
  std::atomic<State> state_{State::kCreating};

  mutable std::mutex session_mutex_;  // guards the five below
  std::shared_ptr<DevToolsConnection> connection_;
  std::string target_id_;
  std::string session_id_;
  std::shared_ptr<ChildTargets> child_targets_;
  Json user_agent_override_;  // null until the first session is attached

  FrameTable frames_;
  std::shared_ptr<FrameBuffer> frame_buffer_;
  std::shared_ptr<ScreencastReceiver> screencast_;
  std::unique_ptr<PageNavigation> navigation_;
  std::unique_ptr<InputDispatcher> input_;
  std::unique_ptr<ViewportEmulation> emulation_;
  std::unique_ptr<PageVisibility> visibility_;
  std::vector<std::unique_ptr<PageFeature>> features_;           // UI thread
  std::vector<std::unique_ptr<PageFeature>> attached_features_;  // setup thread, then moved
  DevToolsListeners listeners_;
  // The listeners of each frame session, by session id (UI thread).
  std::map<std::string, std::unique_ptr<DevToolsListeners>> frame_session_listeners_;

  mutable std::mutex zoom_mutex_;
  double zoom_level_ = 0.0;

  // UI thread only.
  bool session_ready_ = false;
  bool finished_ = false;
  bool reporting_ = false;
  bool after_created_ = false;
  bool close_requested_ = false;
  bool torn_down_ = false;
  bool features_open_ = false;
  bool target_gone_ = false;       // our session is detached from the target
  bool target_destroyed_ = false;  // Chromium destroyed the target
  bool in_focus_callback_ = false;
  bool taking_focus_ = false;
  bool beforeunload_open_ = false;
  bool hidden_ = false;
  bool chromium_gone_ = false;  // Chromium died; no session until a load recovers it
  bool recovering_ = false;     // a setup thread attaches the browser to a new Chromium
  std::string recovery_url_;    // what to load once recovered
  EditableFocusTracker editable_;
  const CoreScriptNames core_names_ = NewCoreScriptNames();
  std::deque<WindowOpenRequest> window_requests_;
  CefRefPtr<BrowserImpl> devtools_;                 // this browser's developer tools, while open
  CefRefPtr<BrowserImpl> inspected_;                // for developer tools: the browser they inspect
  std::string pending_inspect_script_;              // developer tools: reveals a node once loaded
  std::shared_ptr<FrontEndRelay> front_end_relay_;  // developer tools: their protocol traffic

  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

}  // namespace dzengine

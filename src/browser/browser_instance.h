// One embedded browser: the object behind one browser handle. It creates the engine browser,
// runs the operations behind the exports and routes what the client handler reports to its
// three parts: the view (BrowserView: window, show timer, crash page), the bridge endpoint
// (BridgeEndpoint: queries, responses, sessions) and the event reporter (EventReporter: which
// host callback hears of an event). The client handler's closing state is the browser's.
//
// Threads: the instance is created on a host thread, its home thread, which must run a message
// loop while the browser lives. Host callbacks fire there. The operations behind the exports
// run on whichever host thread calls them and post themselves to the engine's UI thread where
// the engine needs it. Each member below says where it is touched.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DoZurEzu.h"
#include "bridge/pending_queries.h"
#include "browser/bridge_endpoint.h"
#include "browser/browser_view.h"
#include "browser/event_reporter.h"
#include "browser/host_callbacks.h"
#include "client/client_handler.h"
#include "include/cef_base.h"
#include "include/wrapper/cef_message_router.h"
#include "threading/async_handle.h"
#include "threading/thread_switch.h"

namespace dz {

class CCrashUI;

class BrowserInstance : public threadswitch::EnableThreadSwitch,
                        public asynchandle::EnableAsyncHandle,
                        public ClientHandler::Delegate,
                        public virtual CefBaseRefCounted {
 public:
  using MethodMap = std::map<std::wstring, std::vector<std::wstring>>;

  // Implemented by the owner of the instances (the manager).
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The instance's browser is about to close (engine UI thread).
    virtual void OnBrowserClosed(int browser_handle) = 0;
    // The engine asked the browser to close (home thread).
    virtual void OnBrowserDoClose(int browser_handle) = 0;
  };

  // Everything a new browser is made from.
  struct CreateParams {
    Delegate* owner = nullptr;  // not owned; outlives the instance
    HWND parent = nullptr;
    RECT rect = {};
    MethodMap methods;
    std::wstring context;
    uint32_t background_color = 0;  // ARGB; 0: the engine's default (the record's colour)
    bool no_initial_page = false;
    std::wstring user_agent_suffix;
  };

  // Takes the next browser handle and asks the engine for the browser, as a hidden child window
  // of `params.parent`; the engine completes the creation later. No browser is requested when
  // the method lists lack the object "external": the instance then stays inert. The calling
  // thread becomes the home thread.
  static CefRefPtr<BrowserInstance> Create(const CreateParams& params);

  // Any thread.
  int browser_handle() const { return browser_handler_; }
  // Set once DestroyBrowser ran or the engine is closing the browser.
  bool closing() const { return client_handler_ && client_handler_->closing(); }
  DWORD home_thread_id() const { return home_thread_id_; }

  // Operations behind the exports, on the calling host thread.
  // Appends a suffix (bytes unchanged) to the User-Agent of this browser's requests.
  void AppendUserAgent(const std::string& suffix);
  // Loads `utf8_url` in the main frame, or keeps it for when the browser exists. Empty: nothing.
  void Navigate(const std::string& utf8_url);
  // Runs `script` in the page (engine UI thread; posted there when called elsewhere).
  void ExecuteJavaScript(const std::wstring& script);
  // Tells the render side whether the browser is shown, when that changed.
  void NotifyShowWindow(bool show);
  // Moves the browser window (engine UI thread); kept for when the browser exists.
  void MoveWindow(const RECT& rect);
  void SetFocus(bool focus);
  void SetActiveWindow();
  // Mode 0 sets the zoom level, mode 1 adds to it, others do nothing (engine UI thread).
  void SetZoomLevel(double level, int mode);
  void SetNavigateCanTakeFocus(bool can_take_focus);
  bool CanGoBack();
  bool CanGoForward();
  void GoBack();
  void GoForward();
  void Refresh();
  void Stop();
  // The browser window; null before the browser exists and once closing. Any thread.
  HWND GetBrowserWnd() const;
  // The engine's identifier of the browser, 0 before it exists. Any thread.
  int GetBrowserId() const;
  // Starts closing; with destroy_parent the host window goes too (shutdown). An instance that
  // never asked the engine for a browser is reported closed to its owner at once.
  void DestroyBrowser(bool destroy_parent);
  // A custom-scheme pattern: navigations matching it consult the host and are cancelled (the
  // client handler matches them).
  void AddSchemePattern(const std::string& pattern);

  // Host callback registrations (any host thread).
  void RegisterCreated(DZ_CreatedCallback callback, void* user_data);
  void RegisterLoadEnd(DZ_LoadEndCallback callback, void* user_data);
  void RegisterTitleChanged(DZ_TitleChangedCallback callback, void* user_data);
  void RegisterCrashed(DZ_CrashedCallback callback);
  void RegisterReload(DZ_ReloadCallback callback);
  void RegisterSessionReleased(DZ_SessionReleasedCallback callback, void* user_data);
  // 1 when stored; 0 for an index above 8, an index already registered, or a null callback.
  int RegisterEventNotify(unsigned index, DZ_EventNotifyCallback callback, void* user_data);
  void RegisterRequest(DZ_RequestCallback callback, void* user_data);
  void RegisterResIntercept(DZ_ResInterceptCallback callback, int user_value);

  // Script-bridge answers from the host (any thread). An id that is not pending does nothing
  // (ResponseQuery logs it).
  // Answers the query; a one-shot query ends, a subscription stays pending.
  void ResponseQuery(long long query_id, const wchar_t* response);
  void AddQueryRef(long long query_id);
  void ReleaseQueryRef(long long query_id);
  // Ends the query: a subscription is told "unsubscribe...", a one-shot query nothing.
  void ReleaseQuery(long long query_id);
  // This browser's response function for the host; null if it could not be built.
  DZ_ResponseFunction response_function() const { return bridge_.response_function(); }
  // The pending queries (tests and diagnostics).
  const bridge::PendingQueries& pending_queries() const { return bridge_.pending_queries(); }

  // Tells the engine the host's top-level window moved (its thread).
  void NotifyMoveOrResizeStarted();
  // A "notifymessage" from the render side (home thread).
  void OnNotifyMessage(const std::wstring& message);
  // A main-frame load started (home thread): the navigation's begin time for event 1.
  void OnMainFrameLoadStart(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;

  // The parts. Any thread.
  BrowserView& view() { return view_; }
  BridgeEndpoint& bridge() { return bridge_; }

  // State for diagnostics and tests. Any thread unless said otherwise.
  CefRefPtr<ClientHandler> client_handler() const { return client_handler_; }
  CefRefPtr<CefBrowser> browser() const;
  std::string pending_url() const;
  std::wstring current_url() const;
  HWND parent_hwnd() const { return parent_hwnd_; }
  HWND top_parent_hwnd() const { return view_.top_parent_hwnd(); }
  bool last_show() const { return view_.last_show(); }
  // Home thread.
  std::shared_ptr<CCrashUI> crash_window() const { return view_.crash_window(); }
  uint64_t browser_create_begin_time() const { return browser_create_begin_time_; }
  uint64_t browser_create_end_time() const { return browser_create_end_time_; }

  // The bridge endpoint's router methods, for tests that play the router (engine UI thread).
  bool OnQuery(CefRefPtr<CefBrowser> browser,
               CefRefPtr<CefFrame> frame,
               int64_t query_id,
               const CefString& request,
               bool persistent,
               CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
    return bridge_.OnQuery(browser, frame, query_id, request, persistent, callback);
  }
  void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id) {
    bridge_.OnQueryCanceled(browser, frame, query_id);
  }

  // ClientHandler::Delegate methods; 13, 14 on the UI thread, 15 on the IO thread, the
  // others on the home thread:
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
  void OnDoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                      CefRefPtr<CefFrame> frame,
                      const std::wstring& url,
                      bool for_host) override;
  void OnAddressChange(const std::wstring& url) override;
  void OnPreKeyEvent(const CefKeyEvent& event, const MSG& native) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 cef_termination_status_t status) override;
  void OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;
  void OnLoadEnd(const std::wstring& url, int http_status_code) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   int error_code,
                   const std::wstring& error_text,
                   const std::wstring& failed_url) override;
  void OnTitleChange(const std::wstring& title) override;
  void OnResourceLoadError(CefRefPtr<CefBrowser> browser,
                           int http_status,
                           int error_code,
                           const std::wstring& frame_url,
                           const std::wstring& resource_url) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   const std::wstring& url) override;

 private:
  explicit BrowserInstance(const CreateParams& params);
  ~BrowserInstance() override;

  // Home thread, from Create.
  void Init();
  void CreateBrowser(HWND parent,
                     const RECT& rect,
                     uint32_t background_color,
                     bool no_initial_page);
  CefRefPtr<CefDictionaryValue> BuildMethodsDictionary() const;
  void SendInitializeInfo();

  // The crash page's reload button: reports the reload, reloads the browser and removes the
  // crash page; nothing at all once closing with event 5 registered (home thread).
  void ReloadFromCrashPage(CefRefPtr<CefBrowser> browser);
  // The custom-scheme hook of a navigation (home thread).
  void RunSchemeHook(const std::string& utf8_url);
  // Tells the host of an event (home thread).
  EventReporter::Outcome Report(HostEvent event, const EventDetails& details = EventDetails());

  CefRefPtr<ClientHandler> client_handler_;  // set in Init, then constant
  CefRefPtr<CefBrowser> browser_;            // guarded by state_lock_
  std::atomic<int> browser_id_{0};
  // Taken in the constructor: 1 for the first browser, then 2, 3, ...
  const int browser_handler_;
  const DWORD home_thread_id_;
  HostCallbacks callbacks_;
  HWND parent_hwnd_ = nullptr;  // constant after creation
  std::wstring current_url_;    // guarded by state_lock_
  Delegate* const owner_;
  const MethodMap methods_;
  const std::wstring context_;
  std::wstring user_agent_suffix_;
  // The engine took the creation request; set in CreateBrowser, then constant.
  bool browser_requested_ = false;
  std::string pending_url_;  // guarded by state_lock_
  // Home thread only.
  uint64_t browser_create_begin_time_ = 0;
  uint64_t browser_create_end_time_ = 0;
  uint64_t browser_navigate_begin_time_ = 0;
  uint64_t browser_naviaget_end_time_ = 0;

  BrowserView view_;
  BridgeEndpoint bridge_;
  const EventReporter reporter_;

  // Guards the members marked above. Never held while calling the engine, the host or a window.
  mutable std::mutex state_lock_;

  IMPLEMENT_REFCOUNTING(BrowserInstance);
  DISALLOW_COPY_AND_ASSIGN(BrowserInstance);
};

}  // namespace dz

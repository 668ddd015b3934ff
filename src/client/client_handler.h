// The engine client of one embedded browser: answers every callback the engine makes for it,
// applies the library's own policies, and reports browser events to its delegate on the thread
// that created the handler (the browser's home thread).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "client/navigation_gestures.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"
#include "include/wrapper/cef_message_router.h"
#include "client/url_patterns.h"
#include "threading/async_handle.h"

namespace dz {

class ClientHandler : public CefClient,
                      public CefLifeSpanHandler,
                      public CefRequestHandler,
                      public CefDisplayHandler,
                      public CefContextMenuHandler,
                      public CefLoadHandler,
                      public CefKeyboardHandler,
                      public CefJSDialogHandler,
                      public CefDownloadHandler,
                      public CefFocusHandler,
                      public CefResourceRequestHandler,
                      public asynchandle::EnableAsyncHandle {
 public:
  // Receives the handler's reports. Counted, so that a report waiting for the home thread keeps
  // its receiver alive. "Posted" operations run on the home thread; "direct" ones at once on the
  // engine thread that called the handler.
  class Delegate : public virtual CefBaseRefCounted {
   public:
    virtual ~Delegate() = default;
    // 1, posted: the browser exists.
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
    // 2, posted: the browser has closed (after OnBeforeClose).
    virtual void OnBrowserClosed(CefRefPtr<CefBrowser> browser) = 0;
    // 3, posted: the engine asked the browser to close.
    virtual void OnDoClose(CefRefPtr<CefBrowser> browser) = 0;
    // 4, posted: a navigation of `frame` to `url` is about to start; `for_host` when the URL
    // matched one of the browser's patterns (the navigation is then cancelled).
    virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                const std::wstring& url,
                                bool for_host) = 0;
    // 5, posted: the address changed.
    virtual void OnAddressChange(const std::wstring& url) = 0;
    // 6, posted: a key the page did not swallow; `native` is all zero when the engine gave none.
    virtual void OnPreKeyEvent(const CefKeyEvent& event, const MSG& native) = 0;
    // 7, posted: the render process ended.
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                           TerminationStatus status) = 0;
    // 8, posted: "sessionReleased" or "notifymessage" from the render side (a copy).
    virtual void OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame> frame,
                                          CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) = 0;
    // 9, posted: a main-frame load finished; `url` is the main frame's address at delivery.
    virtual void OnLoadEnd(const std::wstring& url, int http_status_code) = 0;
    // 10, posted: a main-frame load failed.
    virtual void OnLoadError(CefRefPtr<CefBrowser> browser,
                             int error_code,
                             const std::wstring& error_text,
                             const std::wstring& failed_url) = 0;
    // 11, posted: the title changed.
    virtual void OnTitleChange(const std::wstring& title) = 0;
    // 12, posted: a resource failed to load.
    virtual void OnResourceLoadError(CefRefPtr<CefBrowser> browser,
                                     int http_status,
                                     int error_code,
                                     const std::wstring& frame_url,
                                     const std::wstring& resource_url) = 0;
    // 13, direct (UI thread): the browser is about to close.
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
    // 14, direct (UI thread): the browser was created.
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) = 0;
    // 15, direct (IO thread): a handler to serve the request, or null for the network.
    virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                             CefRefPtr<CefFrame> frame,
                                                             const std::wstring& url) = 0;
    // 16, posted: a main-frame load started; `url` is the frame's address at the start.
    virtual void OnMainFrameLoadStart(CefRefPtr<CefBrowser> browser, const std::wstring& url) = 0;
  };

  // Construct on the browser's home thread; neither pointer is owned. `delegate` may be null
  // (then every report is dropped); it must stay valid until DetachDelegate.
  ClientHandler(Delegate* delegate, CefMessageRouterBrowserSide::Handler* router_handler);
  ~ClientHandler() override;

  // Operations of the browser instance (any thread, no lock taken by the caller).
  // Starts closing: most reports stop, every navigation is cancelled, and a proxy dialog this
  // browser shows closes (its challenges are cancelled).
  void MarkClosing();
  bool closing() const { return closing_.load(); }
  void SetNavigateCanTakeFocus(bool can_take_focus);
  // The last address the host asked this browser to navigate to (UTF-8). Its navigation counts
  // as started by the user (external protocols go to the system only for those).
  void SetLastNavigateUrl(const std::string& url);
  std::string last_navigate_url() const;
  // Tokens appended to the User-Agent of requests; patterns of navigations that are cancelled.
  void AddUserAgentSuffix(const std::string& token);
  void AddNavigationBlockPattern(const std::string& pattern);
  std::set<std::string> user_agent_suffixes() const;
  // The browser's request context, created on first use.
  CefRefPtr<CefRequestContext> GetRequestContext();
  // Drops the delegate and the router handler; reports still queued are discarded. Called by
  // the delegate before it goes away.
  void DetachDelegate();
  // Opens the developer tools, inspecting the element at `inspect_at` unless it is (0, 0).
  // Posts itself to the UI thread when called elsewhere.
  void ShowDevTools(CefRefPtr<CefBrowser> browser, const CefPoint& inspect_at);
  // Shows the address of `frame` in the URL dialog, run on the home thread (any thread).
  void ShowUrlInfo(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
  // Appends the tokens of AddUserAgentSuffix that the request's User-Agent lacks, and makes the
  // result the browser's user agent, which navigator.userAgent then says too (IO thread).
  void ModifyUserAgent(CefRefPtr<CefBrowser> browser, CefRefPtr<CefRequest> request);

  DWORD home_thread_id() const { return home_thread_id_; }
  CefRefPtr<CefMessageRouterBrowserSide> message_router() const;

  // CefClient methods:
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefLifeSpanHandler methods (UI thread):
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser,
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
                     bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefRequestHandler methods (UI thread, GetResourceRequestHandler and GetAuthCredentials on
  // the IO thread):
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                      CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request,
                      bool user_gesture,
                      bool is_redirect) override;
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool is_navigation,
      bool is_download,
      const CefString& request_initiator,
      bool& disable_default_handling) override;
  bool GetAuthCredentials(CefRefPtr<CefBrowser> browser,
                          const CefString& origin_url,
                          bool isProxy,
                          const CefString& host,
                          int port,
                          const CefString& realm,
                          const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;
  void OnRenderViewReady(CefRefPtr<CefBrowser> browser) override {}

  // CefResourceRequestHandler methods (IO thread):
  ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request,
                                   CefRefPtr<CefCallback> callback) override;
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override;
  void OnResourceLoadComplete(CefRefPtr<CefBrowser> browser,
                              CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefRequest> request,
                              CefRefPtr<CefResponse> response,
                              URLRequestStatus status,
                              int64_t received_content_length) override;
  void OnProtocolExecution(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefRequest> request,
                           bool& allow_os_execution) override;

  // CefDisplayHandler methods (UI thread):
  void OnAddressChange(CefRefPtr<CefBrowser> browser,
                       CefRefPtr<CefFrame> frame,
                       const CefString& url) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;

  // CefLoadHandler methods (UI thread):
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser,
                            bool isLoading,
                            bool canGoBack,
                            bool canGoForward) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   TransitionType transition_type) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   ErrorCode errorCode,
                   const CefString& errorText,
                   const CefString& failedUrl) override;

  // CefKeyboardHandler methods (UI thread):
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                     const CefKeyEvent& event,
                     CefEventHandle os_event,
                     bool* is_keyboard_shortcut) override;
  bool OnKeyEvent(CefRefPtr<CefBrowser> browser,
                  const CefKeyEvent& event,
                  CefEventHandle os_event) override {
    return false;
  }

  // CefFocusHandler methods (UI thread):
  bool OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) override;

  // CefJSDialogHandler methods (UI thread). Alerts and confirms become message boxes on the
  // home thread; prompts and the rest keep the engine's own dialogs.
  bool OnJSDialog(CefRefPtr<CefBrowser> browser,
                  const CefString& origin_url,
                  JSDialogType dialog_type,
                  const CefString& message_text,
                  const CefString& default_prompt_text,
                  CefRefPtr<CefJSDialogCallback> callback,
                  bool& suppress_message) override;

  // CefDownloadHandler methods (UI thread). Downloads go to the user's Downloads folder
  // through the engine's save dialog.
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefDownloadItem> download_item,
                        const CefString& suggested_name,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override;

  // CefContextMenuHandler methods (UI thread): the library's items after the engine's, or no
  // menu at all when config.ini switches it off.
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params,
                            int command_id,
                            EventFlags event_flags) override;

 private:
  // Runs `report(Delegate&)` on the home thread: at once when already there, otherwise posted
  // to the async window with a reference to this handler and to the delegate. The delegate is
  // read again when the report runs; a detached delegate drops it.
  template <class Report>
  void ReportToDelegate(Report&& report);
  // The delegate with a reference, or null. The delegate stays registered (and alive) until
  // it detaches itself, which it does only once no engine callback can reach it any more.
  CefRefPtr<Delegate> AcquireDelegate() const;

  // Replaced, never changed, once others may read it. Guarded by lock_.
  std::shared_ptr<const urlpatterns::PatternSet> navigation_block_patterns_;
  std::set<std::string> user_agent_suffixes_;  // guarded by lock_
  std::atomic<bool> closing_{false};
  CefRefPtr<CefRequestContext> request_context_;  // guarded by lock_
  std::atomic<int> proxy_auth_count_{0};
  // The navigations the user started (a click or a key) or the host asked for, per frame, until
  // an external protocol handed to the system has used them. Has a lock of its own.
  gestures::NavigationGestures gestures_;
  std::atomic<Delegate*> delegate_;
  std::atomic<CefMessageRouterBrowserSide::Handler*> router_handler_;
  std::atomic<bool> navigate_can_take_focus_{true};
  const DWORD home_thread_id_;
  CefRefPtr<CefMessageRouterBrowserSide> message_router_;  // guarded by lock_
  std::string last_navigate_url_;                          // guarded by lock_

  // Guards the members marked above: they are written on the home thread and read on the
  // engine's threads. Never held while calling out.
  mutable std::mutex lock_;

  IMPLEMENT_REFCOUNTING(ClientHandler);
  DISALLOW_COPY_AND_ASSIGN(ClientHandler);
};

}  // namespace dz

// BrowserInstance: what the client handler reports, routed to the view, the bridge endpoint and
// the event reporter.
#include "browser/browser_instance.h"

#include "bridge/render_messages.h"
#include "browser/navigation_hook.h"
#include "client/debug_trace.h"
#include "common/string_convert.h"
#include "log/logger.h"
#include "scheme/resource_intercept.h"
#include "threading/thread_checks.h"

#include <fmt/format.h>

namespace dz {

namespace {

using riveve::log::Logger;

}  // namespace

// ClientHandler::Delegate methods ---------------------------------------------------------

void BrowserInstance::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  DZ_DCHECK_ON_HOME_THREAD(home_thread_id_);
  Logger::get("")->info(
      fmt::format("BrowserInstance::OnBrowserCreated, browser_handler_={}", browser_handler_));
  // This path returns before browser_ is stored, so browser() stays null and no operation can
  // reach the browser that is being closed. The created event is reported all the same.
  if (closing()) {
    // Destroyed while the engine was still creating it: nothing closed this browser yet.
    if (CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr)
      host->CloseBrowser(/*force_close=*/true);
    Report(HostEvent::kCreated);
    return;
  }
  std::string pending_url;
  {
    // The counterpart of the locked block in Navigate: storing the browser and reading the kept
    // URL in one step means that no URL is missed. The load itself happens after the lock is
    // released.
    std::lock_guard<std::mutex> guard(state_lock_);
    browser_ = browser;
    pending_url = pending_url_;
  }
  browser_create_end_time_ = GetTickCount64();
  if (!pending_url.empty() && browser) {
    if (CefRefPtr<CefFrame> frame = browser->GetMainFrame())
      frame->LoadURL(Utf8ToWide(pending_url));
  }
  // These steps need browser_ in place: SendInitializeInfo reads it back and would return without
  // sending anything. The host hears of the creation last, after the kept URL, the kept rectangle
  // and the method lists have been dealt with.
  view_.ApplyKeptRect();
  SendInitializeInfo();
  view_.AttachToTopParent(parent_hwnd_);
  Report(HostEvent::kCreated);
}

void BrowserInstance::OnBrowserClosed(CefRefPtr<CefBrowser> browser) {
  DZ_DCHECK_ON_HOME_THREAD(home_thread_id_);
  Logger::get("")->info(
      fmt::format("BrowserInstance::OnBrowserClosed, browser_handler_={}", browser_handler_));
  // This is the home-thread half of a close and deals only with the view. The owner is told
  // separately, from OnBeforeClose on the UI thread.
  view_.DetachFromTopParent();
  // The crash page's reload action holds this instance; with the browser gone it has nothing
  // left to reload.
  view_.DestroyCrashWindow();
}

void BrowserInstance::OnDoClose(CefRefPtr<CefBrowser> browser) {
  DZ_DCHECK_ON_HOME_THREAD(home_thread_id_);
  if (owner_)
    owner_->OnBrowserDoClose(browser_handler_);
}

void BrowserInstance::OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                                     CefRefPtr<CefFrame> frame,
                                     const std::wstring& url,
                                     bool for_host) {
  DZ_DCHECK_ON_HOME_THREAD(home_thread_id_);
  Logger::get("")->info(
      fmt::format("BrowserInstance::OnBeforeBrowse, browser_handler_={}, _destroyed={}",
                  browser_handler_, IsThreadSwitchClosed()));
  view_.OnNavigationStarting();
  // The client handler has matched the URL against the patterns.
  if (for_host)
    RunSchemeHook(WideToUtf8(url));
}

void BrowserInstance::RunSchemeHook(const std::string& utf8_url) {
  const std::string scheme = navigationhook::SchemeNameFor(utf8_url);
  const int handle = browser_handler_;
  // Already on the home thread, so the switch runs the call at once. Its answer is not used:
  // the client handler cancels the navigation.
  SyncCall([this, handle, &utf8_url, &scheme]() -> std::string {
    // Tested again right before the host is called, so a browser that is already closing does not
    // consult it. The strings can be captured by reference because the call has finished before
    // this method returns.
    if (closing())
      return std::string();
    return navigationhook::CallScheme(handle, utf8_url, scheme, 0, std::string());
  });
}

void BrowserInstance::OnAddressChange(const std::wstring& url) {
  DZ_DCHECK_ON_HOME_THREAD(home_thread_id_);
  {
    // The address is stored and the lock released before the event goes out, so a host that asks
    // for the current URL from its callback gets the new one and does not block.
    std::lock_guard<std::mutex> guard(state_lock_);
    current_url_ = url;
  }
  EventDetails details;
  details.url = url;
  Report(HostEvent::kAddressChanged, details);
}

void BrowserInstance::OnPreKeyEvent(const CefKeyEvent& event, const MSG& native) {
  DZ_DCHECK_ON_HOME_THREAD(home_thread_id_);
  // Passes the key on to the host window as an ordinary window message. F5 pressed arrives as
  // KEYEVENT_RAWKEYDOWN with key code 0x74 and leaves as WM_KEYDOWN with wParam 0x74 and the
  // lParam of the native message. Event types not listed are dropped.
  UINT message = 0;
  switch (event.type) {
    case KEYEVENT_RAWKEYDOWN:
    case KEYEVENT_KEYDOWN:
      message = WM_KEYDOWN;
      break;
    case KEYEVENT_KEYUP:
      message = WM_KEYUP;
      break;
    case KEYEVENT_CHAR:
      message = WM_CHAR;
      break;
    default:
      return;
  }
  // Posted, not sent, so the browser's key handling does not wait for the host window to process
  // the key.
  if (parent_hwnd_)
    PostMessageW(parent_hwnd_, message, static_cast<WPARAM>(event.windows_key_code), native.lParam);
}

void BrowserInstance::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                                cef_termination_status_t status) {
  DZ_DCHECK_ON_HOME_THREAD(home_thread_id_);
  Logger::get("")->info(
      fmt::format("BrowserInstance::OnRenderProcessTerminated, TerminationStatus={}",
                  static_cast<int>(status)));
  bridge_.OnRenderProcessGone();
  CefRefPtr<BrowserInstance> self(this);
  view_.ShowCrashPage(browser, [self, browser] { self->ReloadFromCrashPage(browser); });
  EventDetails details;
  details.code = static_cast<int>(status);
  Report(HostEvent::kRenderTerminated, details);
}

void BrowserInstance::ReloadFromCrashPage(CefRefPtr<CefBrowser> browser) {
  // The host is told before the reload begins. Any outcome other than kSuppressed goes on to
  // reload and to remove the page; kSuppressed leaves the crash page as it is.
  if (Report(HostEvent::kCrashReload) == EventReporter::Outcome::kSuppressed)
    return;
  if (browser)
    browser->Reload();
  view_.DestroyCrashWindow();
}

void BrowserInstance::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                               CefRefPtr<CefFrame> frame,
                                               CefProcessId source_process,
                                               CefRefPtr<CefProcessMessage> message) {
  DZ_DCHECK_ON_HOME_THREAD(home_thread_id_);
  switch (bridge::KindOf(message)) {
    case bridge::RenderMessageKind::kSessionReleased: {
      const bridge::SessionReleased released = bridge::ReadSessionReleased(message);
      bridge_.OnSessionReleased(frame, released.session_id, released.text);
      break;
    }
    case bridge::RenderMessageKind::kNotify:
      debugtrace::WriteWithIds(debugtrace::kInstanceReceivedNotify);
      OnNotifyMessage(bridge::ReadNotifyText(message));
      break;
    case bridge::RenderMessageKind::kOther:
      break;  // not a message of the instance (invalid ones included)
  }
}

void BrowserInstance::OnLoadEnd(const std::wstring& url, int http_status_code) {
  DZ_DCHECK_ON_HOME_THREAD(home_thread_id_);
  // The end time has to be taken before the details are filled. With create times 1000 and 1400
  // and navigation times 1500 and 2100, the host can work out 400 ms for the creation and 600 ms
  // for the load.
  browser_naviaget_end_time_ = GetTickCount64();
  EventDetails details;
  details.url = url;
  details.http_status = http_status_code;
  details.times.create_begin = browser_create_begin_time_;
  details.times.create_end = browser_create_end_time_;
  details.times.navigate_begin = browser_navigate_begin_time_;
  details.times.navigate_end = browser_naviaget_end_time_;
  Report(HostEvent::kLoadEnd, details);
}

void BrowserInstance::OnLoadError(CefRefPtr<CefBrowser> browser,
                                  int error_code,
                                  const std::wstring& error_text,
                                  const std::wstring& failed_url) {
  DZ_DCHECK_ON_HOME_THREAD(home_thread_id_);
  EventDetails details;
  details.code = error_code;
  details.text = error_text;
  details.url = failed_url;
  Report(HostEvent::kLoadError, details);
}

void BrowserInstance::OnTitleChange(const std::wstring& title) {
  DZ_DCHECK_ON_HOME_THREAD(home_thread_id_);
  EventDetails details;
  details.text = title;
  Report(HostEvent::kTitleChanged, details);
}

void BrowserInstance::OnResourceLoadError(CefRefPtr<CefBrowser> browser,
                                          int http_status,
                                          int error_code,
                                          const std::wstring& frame_url,
                                          const std::wstring& resource_url) {
  DZ_DCHECK_ON_HOME_THREAD(home_thread_id_);
  EventDetails details;
  details.http_status = http_status;
  details.code = error_code;
  // Two addresses travel with this event: url is the resource that failed and frame_url the frame
  // that wanted it. In OnLoadError, url is the failed page itself.
  details.frame_url = frame_url;
  details.url = resource_url;
  Report(HostEvent::kResourceLoadError, details);
}

void BrowserInstance::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  // Set on the UI thread before the owner is told, so that closing() is already true for whatever
  // the owner does in response, also when the close did not start in DestroyBrowser.
  client_handler_->MarkClosing();
  // The owner hears of the close only for the browser whose identifier OnAfterCreated stored. The
  // value is 0 until then. The call goes to the owner's OnBrowserClosed, not to the method of the
  // same name in this class.
  if (browser && browser->GetIdentifier() == browser_id_.load() && owner_)
    owner_->OnBrowserClosed(browser_handler_);
}

void BrowserInstance::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  if (browser)
    browser_id_ = browser->GetIdentifier();
}

CefRefPtr<CefResourceHandler> BrowserInstance::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                  CefRefPtr<CefFrame> frame,
                                                                  const std::wstring& url) {
  DZ_DCHECK_CURRENTLY_ON(TID_IO);
  // Null lets the engine load the request in its usual way. Requests made before OnBrowserCreated
  // has stored the browser, or once closing has begun, therefore never reach the host.
  if (closing() || !this->browser())
    return nullptr;
  // One copy of the pair: a registration made meanwhile decides the next request.
  const HostCallbacks::InterceptSlot intercept = callbacks_.res_intercept();
  return resintercept::OfferToHost(intercept.callback, intercept.user_value, WideToUtf8(url),
                                   browser_handler_, browser ? browser->GetIdentifier() : 0);
}

void BrowserInstance::OnNotifyMessage(const std::wstring& message) {
  // This test decides only about the trace line. Report is called in either case and makes its own
  // decision from the closing state.
  if (callbacks_.event(static_cast<unsigned>(HostEvent::kNotifyMessage)) && !closing())
    debugtrace::WriteWithIds(debugtrace::kSendToHost);
  EventDetails details;
  details.text = message;
  Report(HostEvent::kNotifyMessage, details);
}

void BrowserInstance::OnMainFrameLoadStart(CefRefPtr<CefBrowser> browser, const std::wstring& url) {
  // Clearing the end time together with setting the begin time keeps the end of the previous page
  // from being paired with the start of this one.
  browser_navigate_begin_time_ = GetTickCount64();
  browser_naviaget_end_time_ = 0;
}

EventReporter::Outcome BrowserInstance::Report(HostEvent event, const EventDetails& details) {
  // The closing state is read at the moment of the report, not when the engine raised the event,
  // so an event that waited for the home thread is judged by the current state.
  return reporter_.Report(event, details, closing());
}

}  // namespace dz

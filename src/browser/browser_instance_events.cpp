// BrowserInstance: what the client handler reports, and the host callbacks it leads to.
#include "browser/browser_instance.h"

#include "bridge/render_messages.h"
#include "browser/event_documents.h"
#include "browser/navigation_hook.h"
#include "browser/window_integration.h"
#include "client/debug_trace.h"
#include "client/url_patterns.h"
#include "common/string_convert.h"
#include "log/logger.h"
#include "scheme/resource_intercept.h"

#include <fmt/format.h>

namespace {

using riveve::log::Logger;

enum EventIndex : unsigned {
  kEventLoadError = 0,
  kEventLoadEnd = 1,
  kEventTitleChanged = 2,
  kEventCreated = 3,
  kEventRenderTerminated = 4,
  kEventCrashReload = 5,
  kEventNotifyMessage = 6,
  kEventResourceLoadError = 7,
  kEventAddressChanged = 8,
};

}  // namespace

// CefClientHandler::Delegate methods ---------------------------------------------------------

void BrowserInstance::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  Logger::get("")->info(
      fmt::format("BrowserInstance::OnBrowserCreated, browser_handler_={}", browser_handler_));
  if (closing_) {
    // Destroyed while the engine was still creating it: nothing closed this browser yet.
    if (CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr)
      host->CloseBrowser(/*force_close=*/true);
    ReportCreated();
    return;
  }
  std::string pending_url;
  RECT rect = {};
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    browser_ = browser;
    pending_url = pending_url_;
    rect = window_rect_;
  }
  browser_create_end_time_ = GetTickCount64();
  if (!pending_url.empty() && browser) {
    if (CefRefPtr<CefFrame> frame = browser->GetMainFrame())
      frame->LoadURL(Utf8ToWide(pending_url));
  }
  if (rect.left || rect.top || rect.right || rect.bottom)
    MoveBrowserWindow(rect);
  SendInitializeInfo();
  AttachToTopParent();
  ReportCreated();
}

void BrowserInstance::OnBrowserClosed(CefRefPtr<CefBrowser> browser) {
  Logger::get("")->info(
      fmt::format("BrowserInstance::OnBrowserClosed, browser_handler_={}", browser_handler_));
  DetachFromTopParent();
  // The crash page's reload action holds this instance; with the browser gone it has nothing
  // left to reload.
  DestroyCrashWindow();
}

void BrowserInstance::OnDoClose(CefRefPtr<CefBrowser> browser) {
  if (owner_)
    owner_->OnBrowserDoClose(browser_handler_);
}

void BrowserInstance::OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                                     CefRefPtr<CefFrame> frame,
                                     const std::wstring& url) {
  Logger::get("")->info(
      fmt::format("BrowserInstance::OnBeforeBrowse, browser_handler_={}, _destroyed={}",
                  browser_handler_, IsThreadSwitchClosed()));
  HWND window = GetBrowserWnd();
  Logger::get("")->info("BrowserInstance::OnBeforeBrowse, after GetBrowserWnd");
  if (window && !IsWindowVisible(window))
    windowintegration::ArmShowTimer(window);

  const std::string utf8_url = WideToUtf8(url);
  std::set<std::string> patterns;
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    patterns = scheme_patterns_;
  }
  if (urlpatterns::MatchUrl(patterns, utf8_url) != urlpatterns::Match::kNone)
    RunSchemeHook(utf8_url);
}

void BrowserInstance::RunSchemeHook(const std::string& utf8_url) {
  const std::string scheme = navigationhook::SchemeNameFor(utf8_url);
  const int handle = browser_handler_;
  // Already on the home thread, so the switch runs the call at once. Its answer is not used:
  // the client handler cancels the navigation.
  SyncCall([this, handle, &utf8_url, &scheme]() -> std::string {
    if (closing_)
      return std::string();
    return navigationhook::CallScheme(handle, utf8_url, scheme, 0, std::string());
  });
}

void BrowserInstance::OnAddressChange(const std::wstring& url) {
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    current_url_ = url;
  }
  ReportAddressChange(url);
}

void BrowserInstance::OnPreKeyEvent(const CefKeyEvent& event, const MSG& native) {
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
  if (parent_hwnd_)
    PostMessageW(parent_hwnd_, message, static_cast<WPARAM>(event.windows_key_code), native.lParam);
}

void BrowserInstance::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                                cef_termination_status_t status) {
  ShowCrashPage(browser, static_cast<int>(status));
}

void BrowserInstance::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                               CefRefPtr<CefFrame> frame,
                                               CefProcessId source_process,
                                               CefRefPtr<CefProcessMessage> message) {
  switch (bridge::KindOf(message)) {
    case bridge::RenderMessageKind::kSessionReleased: {
      const bridge::SessionReleased released = bridge::ReadSessionReleased(message);
      ReportSessionReleased(released.session_id, released.text);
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
  browser_naviaget_end_time_ = GetTickCount64();
  ReportLoadEnd(url, http_status_code);
}

void BrowserInstance::OnLoadError(CefRefPtr<CefBrowser> browser,
                                  int error_code,
                                  const std::wstring& error_text,
                                  const std::wstring& failed_url) {
  ReportLoadError(error_code, error_text, failed_url);
}

void BrowserInstance::OnTitleChange(const std::wstring& title) {
  ReportTitleChange(title);
}

void BrowserInstance::OnResourceLoadError(CefRefPtr<CefBrowser> browser,
                                          int http_status,
                                          int error_code,
                                          const std::wstring& frame_url,
                                          const std::wstring& resource_url) {
  ReportResourceLoadError(http_status, error_code, frame_url, resource_url);
}

void BrowserInstance::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  closing_.exchange(true);
  client_handler_->MarkClosing();
  if (browser && browser->GetIdentifier() == browser_id_.load() && owner_)
    owner_->OnBrowserClosed(browser_handler_);
}

void BrowserInstance::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  if (browser)
    browser_id_ = browser->GetIdentifier();
}

CefRefPtr<CefResourceHandler> BrowserInstance::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                  CefRefPtr<CefFrame> frame,
                                                                  const std::wstring& url) {
  if (closing_ || !this->browser())
    return nullptr;
  // One copy of the pair: a registration made meanwhile decides the next request.
  const HostCallbacks::InterceptSlot intercept = callbacks_.res_intercept();
  return resintercept::OfferToHost(intercept.callback, intercept.user_value, WideToUtf8(url),
                                   browser_handler_, browser ? browser->GetIdentifier() : 0);
}

void BrowserInstance::OnNotifyMessage(const std::wstring& message) {
  const auto event = callbacks_.event(kEventNotifyMessage);
  if (!event || closing_)
    return;
  const std::string document = eventdocs::NotifyMessage(message);
  debugtrace::WriteWithIds(debugtrace::kSendToHost);
  FireEvent(event, &document);
}

void BrowserInstance::OnMainFrameLoadStart(CefRefPtr<CefBrowser> browser, const std::wstring& url) {
  browser_navigate_begin_time_ = GetTickCount64();
  browser_naviaget_end_time_ = 0;
}

// Host callbacks ------------------------------------------------------------------------------

void BrowserInstance::FireEvent(const HostCallbacks::EventSlot& slot, const std::string* document) {
  CallHost("event-notify", [&] {
    slot.callback(slot.index, browser_handler_, slot.user_data,
                  document ? document->c_str() : nullptr,
                  document ? static_cast<int>(document->size()) : 0);
  });
}

void BrowserInstance::ReportCreated() {
  // The one report that reaches the host also while closing.
  if (const auto event = callbacks_.event(kEventCreated)) {
    FireEvent(event, nullptr);
    return;
  }
  const auto created = callbacks_.created();
  if (created && !closing_)
    CallHost("browser-created", [&] { created.callback(created.user_data); });
}

void BrowserInstance::ReportLoadEnd(const std::wstring& url, int http_status_code) {
  if (const auto event = callbacks_.event(kEventLoadEnd)) {
    if (closing_)
      return;
    eventdocs::LoadTimes times;
    times.create_begin = browser_create_begin_time_;
    times.create_end = browser_create_end_time_;
    times.navigate_begin = browser_navigate_begin_time_;
    times.navigate_end = browser_naviaget_end_time_;
    const std::string document = eventdocs::LoadEnd(times, http_status_code, url);
    FireEvent(event, &document);
    return;
  }
  const auto load_end = callbacks_.load_end();
  if (!load_end || closing_)
    return;
  const std::string text = WideToAnsi(url);
  CallHost("load-end", [&] { load_end.callback(text.c_str(), load_end.user_data); });
}

void BrowserInstance::ReportTitleChange(const std::wstring& title) {
  if (const auto event = callbacks_.event(kEventTitleChanged)) {
    if (closing_)
      return;
    const std::string document = eventdocs::TitleChanged(title);
    FireEvent(event, &document);
    return;
  }
  const auto title_changed = callbacks_.title_changed();
  if (!title_changed || closing_)
    return;
  const std::string text = WideToAnsi(title);
  CallHost("title-changed", [&] { title_changed.callback(text.c_str(), title_changed.user_data); });
}

void BrowserInstance::ReportCrashed(int status) {
  if (const auto event = callbacks_.event(kEventRenderTerminated)) {
    if (closing_)
      return;
    const std::string document = eventdocs::RenderProcessTerminated(status);
    FireEvent(event, &document);
    return;
  }
  const auto crashed = callbacks_.crashed();
  if (crashed && !closing_)
    CallHost("crash", [&] { crashed.callback(browser_handler_); });
}

bool BrowserInstance::ReportReload() {
  if (const auto event = callbacks_.event(kEventCrashReload)) {
    if (closing_)
      return false;
    FireEvent(event, nullptr);
    return true;
  }
  const auto reload = callbacks_.reload();
  if (reload && !closing_)
    CallHost("reload", [&] { reload.callback(browser_handler_); });
  return true;
}

void BrowserInstance::ReportSessionReleased(int session_id, const std::string& text) {
  const auto released = callbacks_.session_released();
  if (!released)
    return;
  // Delivered from a later message of the home thread's loop, never inside this call.
  AsyncPost(CefRefPtr<BrowserInstance>(this), [released, session_id, text](BrowserInstance* self) {
    if (self->closing_)
      return;
    CallHost("session-released",
             [&] { released.callback(text.c_str(), session_id, released.user_data); });
  });
}

// Events without a single-purpose alternative: only the event-notify callback, and never once
// closing.

void BrowserInstance::ReportLoadError(int error_code,
                                      const std::wstring& error_text,
                                      const std::wstring& url) {
  const auto event = callbacks_.event(kEventLoadError);
  if (!event || closing_)
    return;
  const std::string document = eventdocs::LoadError(error_code, error_text, url);
  FireEvent(event, &document);
}

void BrowserInstance::ReportResourceLoadError(int http_status,
                                              int error_code,
                                              const std::wstring& frame_url,
                                              const std::wstring& resource_url) {
  const auto event = callbacks_.event(kEventResourceLoadError);
  if (!event || closing_)
    return;
  const std::string document =
      eventdocs::ResourceLoadError(error_code, frame_url, resource_url, http_status);
  FireEvent(event, &document);
}

void BrowserInstance::ReportAddressChange(const std::wstring& url) {
  const auto event = callbacks_.event(kEventAddressChanged);
  if (!event || closing_)
    return;
  const std::string document = eventdocs::AddressChanged(url);
  FireEvent(event, &document);
}

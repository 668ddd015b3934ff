// BrowserInstance: its place under the host's top-level window, the shown state it tells the
// render side, and the crash page.
#include "browser/browser_instance.h"

#include "browser/window_integration.h"
#include "include/cef_process_message.h"
#include "log/logger.h"
#include "ui/crash_ui.h"

#include <fmt/format.h>

namespace {

using riveve::log::Logger;

constexpr DWORD kCrashWindowStyle = WS_CHILD | WS_VISIBLE;  // 0x50000000

}  // namespace

// The top window is stored before Attach runs, because DetachFromTopParent goes by the stored
// handle and does not search again. The lock covers just the store, so Attach is called without
// it.
void BrowserInstance::AttachToTopParent() {
  HWND top = windowintegration::FindTopParent(parent_hwnd_);
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    top_parent_hwnd_ = top;
  }
  windowintegration::Attach(top, CefRefPtr<BrowserInstance>(this));
}

void BrowserInstance::DetachFromTopParent() {
  windowintegration::Detach(top_parent_hwnd(), this);
}

void BrowserInstance::NotifyShowWindow(bool show) {
  CefRefPtr<CefBrowser> browser;
  bool last = true;
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    browser = browser_;
    last = last_show_;
  }
  Logger::get("")->info(fmt::format("BrowserInstance::NotifyShowWindow bShow={},last_show={}",
                                    show ? 1 : 0, last ? 1 : 0));
  // Leaving before last_show_ changes means a call made while there is no browser is not
  // remembered, so the same value can still be sent later.
  if (!browser || IsThreadSwitchClosed())
    return;
  {
    // The test and the update share one lock, since the copy taken for the log may be stale by
    // now. With last_show_ true, the calls false, false, true send two messages: false, then true.
    std::lock_guard<std::mutex> guard(state_lock_);
    if (show == last_show_)
      return;
    last_show_ = show;
  }
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("TopParentWndShowWindowNotify");
  if (!message)
    return;
  if (CefRefPtr<CefListValue> arguments = message->GetArgumentList())
    arguments->SetBool(0, show);
  Logger::get("")->info(
      "BrowserInstance::OnTopParentWndShowWindow message sent to render process...");
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame())
    frame->SendProcessMessage(PID_RENDERER, message);
}

void BrowserInstance::NotifyMoveOrResizeStarted() {
  CefRefPtr<CefBrowser> browser = this->browser();
  if (!browser || IsThreadSwitchClosed())
    return;
  if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
    host->NotifyMoveOrResizeStarted();
}

void BrowserInstance::ShowCrashPage(CefRefPtr<CefBrowser> browser, int status) {
  Logger::get("")->info(
      fmt::format("BrowserInstance::OnRenderProcessTerminated, TerminationStatus={}", status));
  // A page left from an earlier crash goes first; storing the new one over it would lose the
  // pointer needed to destroy its window.
  DestroyCrashWindow();

  auto crash = std::make_shared<CCrashUI>(browser);
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    crash_window_ = crash;
  }
  // Cover the browser window: same rectangle, in its parent's client coordinates.
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  HWND browser_window = host ? host->GetWindowHandle() : nullptr;
  HWND parent = browser_window ? GetParent(browser_window) : nullptr;
  RECT rect = {};
  if (browser_window) {
    GetWindowRect(browser_window, &rect);
    // A child window is placed in its parent's client coordinates. The count of 2 converts the
    // rectangle as two corner points: with the client origin at (100,200) on screen,
    // (110,220)-(510,520) becomes (10,20)-(410,320).
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
  }
  if (crash->Create(parent, rect, L"Woops", kCrashWindowStyle, 0)) {
    SetWindowPos(crash->hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
    crash->ShowWindow(SW_SHOW);
  }
  CefRefPtr<BrowserInstance> self(this);
  crash->SetReloadCallback([self, browser] { self->ReloadFromCrashPage(browser); });

  ReportCrashed(status);
}

// When ReportReload answers false, nothing reloads and the crash page stays up.
void BrowserInstance::ReloadFromCrashPage(CefRefPtr<CefBrowser> browser) {
  if (!ReportReload())
    return;
  if (browser)
    browser->Reload();
  DestroyCrashWindow();
}

void BrowserInstance::DestroyCrashWindow() {
  std::shared_ptr<CCrashUI> crash;
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    // The swap hands the window to one caller, and a second finds null. DestroyWindow sends
    // messages before it returns, so it runs once the lock is free.
    crash.swap(crash_window_);
  }
  if (crash && crash->IsWindow())
    crash->DestroyWindow();
}

/*
 * Places, shows and covers one browser's window and passes the host window's state on to the
 * engine. A move is kept first and then carried out on the engine's UI thread, so ApplyKeptRect
 * can replay it once there is a window. A navigation arms the show timer for a hidden window; the
 * DOM-ready path shows the window and cancels that timer. Fields under lock_ are copied or swapped
 * out first, and windows and the engine are called after the lock is released.
 */
#include "browser/browser_view.h"

#include <fmt/format.h>

#include "bridge/render_messages.h"
#include "browser/browser_instance.h"
#include "browser/window_integration.h"
#include "include/cef_process_message.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "log/logger.h"
#include "threading/thread_checks.h"
#include "ui/crash_ui.h"

namespace dz {

namespace {

using riveve::log::Logger;

constexpr DWORD kCrashWindowStyle = WS_CHILD | WS_VISIBLE;  // 0x50000000

}  // namespace

void BrowserView::MoveWindow(const RECT& rect) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    window_rect_ = rect;
  }
  MoveBrowserWindow(rect);
}

void BrowserView::ApplyKeptRect() {
  RECT rect = {};
  {
    std::lock_guard<std::mutex> guard(lock_);
    rect = window_rect_;
  }
  // All four edges zero counts as no kept rectangle, so an explicit move to 0,0,0,0 is not
  // replayed either.
  if (rect.left || rect.top || rect.right || rect.bottom)
    MoveBrowserWindow(rect);
}

void BrowserView::MoveBrowserWindow(const RECT& rect) {
  if (!CefCurrentlyOn(TID_UI)) {
    // The task holds a reference to the owner, which keeps this view alive until the move runs;
    // the rectangle is captured by value.
    CefRefPtr<BrowserInstance> owner(&owner_);
    CefPostTask(TID_UI,
                CefCreateClosureTask([owner, rect] { owner->view().MoveBrowserWindow(rect); }));
    return;
  }
  // Without a window the move is dropped here. The API takes a size, not edges: left 10 and right
  // 810 give a width of 800.
  if (HWND window = owner_.GetBrowserWnd())
    ::MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

void BrowserView::SetActiveWindow() {
  HWND window = owner_.GetBrowserWnd();
  ::SetActiveWindow(window);
  ::SetFocus(window);
}

void BrowserView::OnNavigationStarting() {
  HWND window = owner_.GetBrowserWnd();
  Logger::get("")->info("BrowserInstance::OnBeforeBrowse, after GetBrowserWnd");
  // IsWindowVisible is also false while an ancestor is hidden, so a hidden host window arms the
  // timer too.
  if (window && !IsWindowVisible(window))
    windowintegration::ArmShowTimer(window);
}

void BrowserView::ShowForDomContentLoaded(CefRefPtr<CefBrowser> browser) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  HWND window = host ? host->GetWindowHandle() : nullptr;
  if (!window || IsWindowVisible(window))
    return;
  ShowWindow(window, navigate_can_take_focus_ ? SW_SHOW : SW_SHOWNOACTIVATE);
  windowintegration::CancelShowTimer(window);
}

void BrowserView::AttachToTopParent(HWND parent) {
  HWND top = windowintegration::FindTopParent(parent);
  {
    std::lock_guard<std::mutex> guard(lock_);
    top_parent_hwnd_ = top;
  }
  windowintegration::Attach(top, CefRefPtr<BrowserInstance>(&owner_));
}

void BrowserView::DetachFromTopParent() {
  // Uses the handle stored when attaching instead of searching again, since the parent chain may
  // have changed meanwhile.
  windowintegration::Detach(top_parent_hwnd(), &owner_);
}

void BrowserView::NotifyShowWindow(bool show) {
  CefRefPtr<CefBrowser> browser = owner_.browser();
  const bool last = last_show();
  Logger::get("")->info(fmt::format("BrowserInstance::NotifyShowWindow bShow={},last_show={}",
                                    show ? 1 : 0, last ? 1 : 0));
  if (!browser || owner_.closing())
    return;
  {
    // Comparing and storing under one lock lets only one of two threads reporting the same change
    // go on. The earlier return for a missing or closing browser leaves last_show_ untouched, so
    // that state can still be reported later.
    std::lock_guard<std::mutex> guard(lock_);
    if (show == last_show_)
      return;
    last_show_ = show;
  }
  // The page itself is shown or hidden with it, as a browser's background tab.
  if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
    host->WasHidden(!show);
  CefRefPtr<CefProcessMessage> message = bridge::CreateShowWindowNotify(show);
  if (!message)
    return;
  Logger::get("")->info(
      "BrowserInstance::OnTopParentWndShowWindow message sent to render process...");
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame())
    frame->SendProcessMessage(PID_RENDERER, message);
}

void BrowserView::NotifyMoveOrResizeStarted() {
  CefRefPtr<CefBrowser> browser = owner_.browser();
  if (!browser || owner_.closing())
    return;
  if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
    host->NotifyMoveOrResizeStarted();
}

void BrowserView::ShowCrashPage(CefRefPtr<CefBrowser> browser, std::function<void()> on_reload) {
  DestroyCrashWindow();

  auto crash = std::make_shared<CCrashUI>(browser);
  {
    std::lock_guard<std::mutex> guard(lock_);
    crash_window_ = crash;
  }
  // Cover the browser window: same rectangle, in its parent's client coordinates.
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  HWND browser_window = host ? host->GetWindowHandle() : nullptr;
  HWND parent = browser_window ? GetParent(browser_window) : nullptr;
  RECT rect = {};
  if (browser_window) {
    GetWindowRect(browser_window, &rect);
    // Maps the rectangle as two points: with the parent's client origin at screen 100,50, the
    // corner 110,70 becomes 10,20.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
  }
  if (crash->Create(parent, rect, L"Woops", kCrashWindowStyle, 0)) {
    // Only raises the page above its siblings; the zeros are ignored because of the no-move and
    // no-size flags.
    SetWindowPos(crash->hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
    crash->ShowWindow(SW_SHOW);
  }
  crash->SetReloadCallback(std::move(on_reload));
}

void BrowserView::HideCrashPage() {
  std::shared_ptr<CCrashUI> crash = crash_window();
  if (!crash)
    return;
  // The crash page belongs to the home thread; never wait for it from another one.
  if (HWND window = crash->hwnd()) {
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
      crash->ShowWindow(SW_HIDE);
    else
      ShowWindowAsync(window, SW_HIDE);
  }
}

void BrowserView::DestroyCrashWindow() {
  std::shared_ptr<CCrashUI> crash;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Emptying the member under the lock makes a repeated call find nothing. Destroying the window
    // dispatches messages synchronously, and a handler reading crash_window() would deadlock if
    // lock_ were still held.
    crash.swap(crash_window_);
  }
  if (crash && crash->IsWindow())
    crash->DestroyWindow();
}

HWND BrowserView::top_parent_hwnd() const {
  std::lock_guard<std::mutex> guard(lock_);
  return top_parent_hwnd_;
}

bool BrowserView::last_show() const {
  std::lock_guard<std::mutex> guard(lock_);
  return last_show_;
}

std::shared_ptr<CCrashUI> BrowserView::crash_window() const {
  std::lock_guard<std::mutex> guard(lock_);
  return crash_window_;
}

}  // namespace dz

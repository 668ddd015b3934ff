/*
 * Subclasses the host's top-level windows so that the browsers inside them learn of moves and of
 * being shown or hidden, and runs the timer that shows a browser window which stayed hidden.
 * Attach puts a browser in the window's set and, for the first one, swaps in TopParentWndProc,
 * which notifies the set and then forwards to the procedure it replaced. Detach only takes the
 * browser out of the set; the subclass stays until WM_NCDESTROY. Both tables share one lock, and
 * the window or browser calls are made from copies after it is released.
 */
#include "browser/window_integration.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "browser/browser_instance.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "log/logger.h"

#include <fmt/format.h>

namespace dz {

namespace windowintegration {
namespace {

using riveve::log::Logger;

// Orders by object address, so a browser attached twice to the same window is stored, and
// notified, once.
struct ByAddress {
  bool operator()(const CefRefPtr<BrowserInstance>& a, const CefRefPtr<BrowserInstance>& b) const {
    return std::less<BrowserInstance*>()(a.get(), b.get());
  }
};
using BrowserSet = std::set<CefRefPtr<BrowserInstance>, ByAddress>;

// The two tables are used from every home thread and from the threads of the host's top-level
// windows. The lock is never held while a window procedure or a browser is called.
std::mutex& TablesLock() {
  static std::mutex lock;
  return lock;
}

// Top-level window -> the browsers inside it. A window's set outlives the window.
std::map<HWND, BrowserSet>& TopParentBrowsers() {
  static auto* table = new std::map<HWND, BrowserSet>();
  return *table;
}

// Top-level window -> the procedure TopParentWndProc replaced.
std::map<HWND, WNDPROC>& TopParentOldProcs() {
  static auto* table = new std::map<HWND, WNDPROC>();
  return *table;
}

void CALLBACK ShowTimerProc(HWND window, UINT, UINT_PTR timer_id, DWORD) {
  if (timer_id != kShowTimerId)
    return;
  // Shows the window without activating it, so the user's focus stays where it is. Windows timers
  // repeat, hence the KillTimer that follows.
  ShowWindow(window, SW_SHOWNOACTIVATE);
  KillTimer(window, kShowTimerId);
}

// For a destroyed window the system returns thread 0, which matches no running thread, so the
// answer is false.
bool OwnedByThisThread(HWND window) {
  return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

// Runs `action` on the thread of `window`: here when it is this thread's, else on the engine's
// UI thread, which owns the browser windows.
void OnWindowThread(HWND window, std::function<void()> action) {
  if (OwnedByThisThread(window)) {
    action();
    return;
  }
  // The window can be gone by the time the task runs, so both conditions are tested again there.
  // Timers have to be set and killed on the window's own thread.
  if (!CefPostTask(TID_UI, CefCreateClosureTask([window, action] {
                     if (IsWindow(window) && OwnedByThisThread(window))
                       action();
                   }))) {
    Logger::get("")->error("show timer: the UI thread does not take tasks");
  }
}

}  // namespace

HWND FindTopParent(HWND window) {
  HWND current = window;
  // The style is tested before GetParent because for a top-level window GetParent can return its
  // owner, and the walk would leave the window tree.
  while (current && (GetWindowLongW(current, GWL_STYLE) & WS_CHILD)) {
    HWND parent = GetParent(current);
    if (!parent)
      break;
    current = parent;
  }
  return current;
}

void Attach(HWND top, CefRefPtr<BrowserInstance> instance) {
  if (!top || !instance)
    return;
  {
    std::lock_guard<std::mutex> guard(TablesLock());
    TopParentBrowsers()[top].insert(instance);
    // An existing entry means the window is already subclassed, so a second browser only joins the
    // set.
    auto& procs = TopParentOldProcs();
    if (procs.count(top))
      return;
    // Reserve the entry with the current procedure; the real previous one follows below.
    procs[top] = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(top, GWLP_WNDPROC));
  }
  // Messages can reach TopParentWndProc as soon as this swap is done; the reserved entry gives
  // them a procedure to forward to. The returned value then overrides it, in case someone else
  // subclassed the window between the read and the swap.
  const auto previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TopParentWndProc)));
  std::lock_guard<std::mutex> guard(TablesLock());
  auto& procs = TopParentOldProcs();
  if (!previous) {
    procs.erase(top);
    Logger::get("")->error(fmt::format("AttachToTopParent: cannot follow window {}, error={}",
                                       reinterpret_cast<uintptr_t>(top), GetLastError()));
    return;
  }
  if (previous != &TopParentWndProc)
    procs[top] = previous;
}

void Detach(HWND top, BrowserInstance* instance) {
  // Declared before the guard, so it is destroyed after the unlock. If this is the last reference,
  // the browser's destructor runs without the lock, which is not recursive.
  BrowserSet removed;  // released after the lock
  std::lock_guard<std::mutex> guard(TablesLock());
  auto entry = TopParentBrowsers().find(top);
  if (entry == TopParentBrowsers().end())
    return;
  BrowserSet& browsers = entry->second;
  for (auto it = browsers.begin(); it != browsers.end();) {
    if (it->get() == instance) {
      removed.insert(*it);
      it = browsers.erase(it);
    } else {
      ++it;
    }
  }
}

// Runs on the window's thread. Browsers are told first, then the message goes on unchanged, so the
// host's own handling is kept.
LRESULT CALLBACK TopParentWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC previous = nullptr;
  BrowserSet browsers;  // a copy: instances may leave the table meanwhile
  {
    std::lock_guard<std::mutex> guard(TablesLock());
    auto& procs = TopParentOldProcs();
    auto proc = procs.find(window);
    if (proc != procs.end())
      previous = proc->second;
    if (message == WM_MOVE || message == WM_SHOWWINDOW) {
      auto entry = TopParentBrowsers().find(window);
      if (entry != TopParentBrowsers().end())
        browsers = entry->second;
    } else if (message == WM_NCDESTROY) {
      // WM_NCDESTROY is a window's last message. The previous procedure was read above, so this
      // message is still forwarded, and a later window that reuses the handle value can be
      // subclassed anew.
      procs.erase(window);
    }
  }
  if (message == WM_MOVE) {
    for (const auto& browser : browsers)
      browser->NotifyMoveOrResizeStarted();
  } else if (message == WM_SHOWWINDOW) {
    for (const auto& browser : browsers)
      browser->NotifyShowWindow(wparam != 0);
  }
  // Drops the references before forwarding, since the host's procedure may take long or run a
  // message loop of its own.
  browsers.clear();
  if (!previous)
    return DefWindowProcW(window, message, wparam, lparam);
  return CallWindowProcW(previous, window, message, wparam, lparam);
}

// Visibility is tested again on the window's thread because it may have been shown meanwhile.
// Arming twice reuses the timer id, which restarts the delay instead of adding a second timer.
void ArmShowTimer(HWND browser_window) {
  if (!browser_window || IsWindowVisible(browser_window))
    return;
  OnWindowThread(browser_window, [browser_window] {
    if (!IsWindowVisible(browser_window))
      SetTimer(browser_window, kShowTimerId, kShowTimerDelayMs, &ShowTimerProc);
  });
}

void CancelShowTimer(HWND browser_window) {
  if (!browser_window)
    return;
  OnWindowThread(browser_window, [browser_window] { KillTimer(browser_window, kShowTimerId); });
}

// Uses find, not the index operator, so asking about an unknown window adds no entry; it gives 0,
// as does a window whose browsers have all detached.
size_t BrowserCount(HWND top) {
  std::lock_guard<std::mutex> guard(TablesLock());
  auto entry = TopParentBrowsers().find(top);
  return entry == TopParentBrowsers().end() ? 0 : entry->second.size();
}

// Stays true after the last browser has detached, for as long as the procedure entry exists.
bool IsFollowed(HWND top) {
  std::lock_guard<std::mutex> guard(TablesLock());
  return TopParentOldProcs().count(top) != 0;
}

WNDPROC PreviousProcedure(HWND top) {
  std::lock_guard<std::mutex> guard(TablesLock());
  auto proc = TopParentOldProcs().find(top);
  return proc == TopParentOldProcs().end() ? nullptr : proc->second;
}

}  // namespace windowintegration

}  // namespace dz

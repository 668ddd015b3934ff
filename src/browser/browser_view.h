// The view of one browser: its window's place and size, its place under the host's top-level
// window, the shown state told to the render side, the timer that shows a window that stayed
// hidden, and the crash page that covers the window when the render process ended.
//
// Part of a BrowserInstance, which it reads the browser and the closing state from. Each member
// says where it is touched.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "include/cef_browser.h"

namespace dz {

class BrowserInstance;
class CCrashUI;

class BrowserView {
 public:
  explicit BrowserView(BrowserInstance& owner) : owner_(owner) {}
  BrowserView(const BrowserView&) = delete;
  BrowserView& operator=(const BrowserView&) = delete;

  // Moves the browser window (posted to the engine UI thread); the rectangle is kept for when
  // the browser exists. Any thread.
  void MoveWindow(const RECT& rect);
  // The kept rectangle, applied once the browser exists (home thread).
  void ApplyKeptRect();
  void SetActiveWindow();
  void SetNavigateCanTakeFocus(bool can_take_focus) { navigate_can_take_focus_ = can_take_focus; }

  // A navigation is about to start: a still hidden window gets the show timer (home thread).
  void OnNavigationStarting();
  // The page's DOM is ready: shows the still hidden window (engine UI thread).
  void ShowForDomContentLoaded(CefRefPtr<CefBrowser> browser);
  // Tells the browser and the render side whether the browser is shown, when that changed. Any
  // thread.
  void NotifyShowWindow(bool show);
  // Tells the engine the host's top-level window moved (its thread).
  void NotifyMoveOrResizeStarted();

  // Follows the host's top-level window of the parent, and lets it go (home thread).
  void AttachToTopParent(HWND parent);
  void DetachFromTopParent();

  // Covers the browser window with the crash page, whose reload button runs `on_reload` (home
  // thread). A crash page already shown goes first.
  void ShowCrashPage(CefRefPtr<CefBrowser> browser, std::function<void()> on_reload);
  // Hides the crash page without waiting for its thread. Any thread.
  void HideCrashPage();
  // Removes the crash page, and with it what its reload button holds (home thread).
  void DestroyCrashWindow();

  // State for diagnostics and tests. Any thread.
  HWND top_parent_hwnd() const;
  bool last_show() const;
  std::shared_ptr<CCrashUI> crash_window() const;

 private:
  // The window move, without keeping the rectangle (engine UI thread; posted there).
  void MoveBrowserWindow(const RECT& rect);

  BrowserInstance& owner_;
  std::atomic<bool> navigate_can_take_focus_{true};
  RECT window_rect_ = {};                   // guarded by lock_
  std::shared_ptr<CCrashUI> crash_window_;  // guarded by lock_; its window: home thread
  HWND top_parent_hwnd_ = nullptr;          // guarded by lock_
  bool last_show_ = true;                   // guarded by lock_
  // Never held while calling the engine, the host or a window.
  mutable std::mutex lock_;
};

}  // namespace dz

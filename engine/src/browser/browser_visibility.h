// Whether the page is shown: a page whose window is hidden, minimised with its top-level window
// or hidden by the client (CefBrowserHost::WasHidden) is told so as a background tab is, with
// document.visibilityState "hidden", animation frames stopped and timers throttled, and
// Chromium draws nothing for it. Shown again, it is visible, focused as before, and drawn anew.
//
// Chromium does that for the page of a minimised window: the page target's window
// (Browser.getWindowForTarget) is minimised and restored with Browser.setWindowBounds. The
// focus emulation that keeps a headless page focused also keeps it visible, so it is switched
// off while the page is hidden (a background tab has no focus either).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "src/devtools/devtools_connection.h"

namespace dzengine {

// The browser window's timer that looks whether the page is shown, and how often it looks.
constexpr UINT_PTR kVisibilityTimerId = 0x445a5631;
constexpr UINT kVisibilityCheckMs = 250;

// UI thread only.
class PageVisibility {
 public:
  PageVisibility(std::shared_ptr<DevToolsConnection> connection,
                 std::string target_id,
                 std::string session_id);
  PageVisibility(const PageVisibility&) = delete;
  PageVisibility& operator=(const PageVisibility&) = delete;

  // Shows or hides the page. While one change is on its way the next waits for it, and only the
  // newest waiting state is sent; a state the page has already is not sent again.
  void Set(bool visible);

 private:
  void Send();
  void Finish();

  const std::shared_ptr<DevToolsConnection> connection_;
  const std::string target_id_;
  const std::string session_id_;
  bool wanted_ = true;
  bool page_visible_ = true;  // pages start visible
  bool in_flight_ = false;
  int64_t window_id_ = 0;  // the target's window (0: not known yet)
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dzengine

// Whether the page is shown: a page whose window is hidden, minimised with its top-level window
// or hidden by the client (CefBrowserHost::WasHidden) is told so as a background tab is, with
// document.visibilityState "hidden", no focus, animation frames stopped and timers throttled,
// and Chromium draws nothing for it. Shown again, it is visible, focused as before, and drawn
// anew.
//
// Chromium does that for the pages of a minimised window that it does not keep visible for
// other reasons. The focus emulation that makes a headless page focused is such a reason (it
// keeps the page visible and drawn even in a minimised window), so a hidden page loses it and
// the page target's window (Browser.getWindowForTarget) is minimised with Browser.setWindowBounds
// while any page of it is hidden: a popup may share its opener's window, and the pages of that
// window that are shown keep their focus emulation, so they stay visible and drawn.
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

// Set from the UI thread only.
class PageVisibility {
 public:
  PageVisibility(std::shared_ptr<DevToolsConnection> connection,
                 std::string target_id,
                 std::string session_id);
  ~PageVisibility();
  PageVisibility(const PageVisibility&) = delete;
  PageVisibility& operator=(const PageVisibility&) = delete;

  // Shows or hides the page. While one change is on its way the next waits for it, and only the
  // newest waiting state is sent; a state the page has already is not sent again.
  void Set(bool visible);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace dzengine

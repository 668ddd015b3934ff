// What the page features may ask the browser core about a browser's frames and targets.
// Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "src/browser/page_feature.h"

namespace dzengine {

// The frame of |page| with Chromium's DevTools frame id |devtools_frame_id| (as in
// Fetch.requestPaused, Runtime.executionContextCreated's auxData.frameId, Page events). A frame
// the core has not heard of yet is created as a sub frame of |parent_devtools_frame_id| (the
// main frame when empty or unknown), so that a request that overtakes Page.frameAttached still
// gets its frame. Null for an empty id or a closed browser.
CefRefPtr<CefFrame> FrameForDevToolsId(PageContext& page,
                                       const std::string& devtools_frame_id,
                                       const std::string& parent_devtools_frame_id = std::string());

// The browser shown by the page target |target_id|, if it is one of the core's.
CefRefPtr<CefBrowser> BrowserForTarget(const std::string& target_id);

// Closes every browser that is still open, as CloseBrowser(true) does, and waits up to
// |timeout_ms| until each one has had OnBeforeClose (this thread's messages are pumped while
// waiting, for the host windows the closing touches). For CefShutdown, before Chromium is
// stopped. Not on the UI thread. False when browsers were left.
bool CloseAllBrowsers(DWORD timeout_ms);

}  // namespace dzengine

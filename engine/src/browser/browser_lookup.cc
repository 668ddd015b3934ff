/*
 * Finds frames and browsers by their DevTools ids and closes every registered browser on request.
 * The lookups go through the registry and the browser's frame table and return null when nothing
 * matches. CloseAllBrowsers only starts the closes; it then waits on a thread other than the UI
 * thread, which has to stay free to carry them out.
 */
#include "src/browser/browser_lookup.h"

#include <fmt/format.h>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/browser/browser_impl.h"
#include "src/browser/browser_registry.h"
#include "src/base/engine_log.h"

namespace dzengine {
namespace {

BrowserImpl* CoreBrowser(PageContext& page) {
  // Null for a PageContext that is not a BrowserImpl.
  return dynamic_cast<BrowserImpl*>(&page);
}

}  // namespace

CefRefPtr<CefFrame> FrameForDevToolsId(PageContext& page,
                                       const std::string& devtools_frame_id,
                                       const std::string& parent_devtools_frame_id) {
  BrowserImpl* browser = CoreBrowser(page);
  if (!browser || devtools_frame_id.empty())
    return nullptr;
  return browser->frames().GetOrCreate(browser, devtools_frame_id, parent_devtools_frame_id).get();
}

CefRefPtr<CefBrowser> BrowserForTarget(const std::string& target_id) {
  return FindBrowserByTarget(target_id).get();
}

bool CloseAllBrowsers(DWORD timeout_ms) {
  if (CefCurrentlyOn(TID_UI)) {
    LogDebug("browser: CloseAllBrowsers cannot wait on the UI thread");
    return false;
  }
  const auto browsers = AllBrowsers();
  if (browsers.empty())
    return true;
  LogDebug(fmt::format("browser: closing {} browser(s) still open", browsers.size()));
  for (const auto& browser : browsers)
    browser->CloseBrowser(true);
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    // Windows of this thread need their messages while it waits, or a message sent to them by the
    // UI thread would block the very closes awaited.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (AllBrowsers().empty())
      return true;
    // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms.
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeout_ms) {
      LogDebug(fmt::format("browser: {} browser(s) did not close in time", AllBrowsers().size()));
      return false;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(10, timeout_ms - elapsed),
                              QS_ALLINPUT);
  }
}

}  // namespace dzengine

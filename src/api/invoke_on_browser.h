// Runs an export's action on the browser behind a handle, on the calling thread.
#pragma once

#include "api/api_result.h"
#include "api/process_state.h"
#include "browser/browser_manager.h"

namespace dz {

// Looks the browser up and runs `action(BrowserInstance&)` while holding a counted reference;
// the manager's lock is not held during the action. Skips closing browsers.
template <class Action>
ApiResult InvokeOnBrowser(int browser_handle, Action&& action) {
  CefRefPtr<BrowserManager> manager = process_state::Manager();
  if (!manager)
    return kNotInitialized;
  CefRefPtr<BrowserInstance> browser = manager->FindBrowser(browser_handle);
  if (!browser)
    return kBrowserNotFound;
  if (browser->closing())
    return kBrowserClosing;
  action(*browser);
  return kOk;
}

}  // namespace dz

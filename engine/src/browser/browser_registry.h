// The browsers that exist, from creation until OnBeforeClose: by identifier and by page target.
// Thread safe.
#pragma once

#include <string>
#include <vector>

#include "include/internal/cef_ptr.h"

namespace dzengine {

class BrowserImpl;

void RegisterBrowser(CefRefPtr<BrowserImpl> browser);
// Links the browser to its page target once the target exists.
void SetBrowserTarget(BrowserImpl* browser, const std::string& target_id);
void UnregisterBrowser(BrowserImpl* browser);

CefRefPtr<BrowserImpl> FindBrowser(int identifier);
CefRefPtr<BrowserImpl> FindBrowserByTarget(const std::string& target_id);
std::vector<CefRefPtr<BrowserImpl>> AllBrowsers();

}  // namespace dzengine

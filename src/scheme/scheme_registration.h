// Wiring of the custom-scheme callbacks into the rest of the library.
#pragma once

#include "include/cef_base.h"

namespace dz {

class BrowserManager;

namespace scheme {

// Makes the navigation hook of every browser call the custom-scheme callback recorded for it in
// `manager` (replacing an earlier installation). Any thread.
void InstallNavigationHook(CefRefPtr<BrowserManager> manager);

}  // namespace scheme

}  // namespace dz

// The Win32 window of a browser: its class, its creation on the UI thread and the window
// procedure, which hands every message to the browser (BrowserImpl::HandleWindowMessage). The
// window holds a reference to its browser from WM_NCCREATE to WM_NCDESTROY.
#pragma once

#include <windows.h>

#include "include/internal/cef_win.h"

namespace dzengine {

class BrowserImpl;

// UI thread: creates the window described by |info| for |browser|. Null (with the error
// logged) when Windows refuses.
HWND CreateBrowserWindow(const CefWindowInfo& info, BrowserImpl* browser);

}  // namespace dzengine

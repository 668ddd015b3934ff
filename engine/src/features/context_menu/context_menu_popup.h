// The native popup menu of a CefMenuModel.
#pragma once

#include <windows.h>

#include <functional>

#include "include/cef_menu_model.h"

namespace dzengine {

// Builds the menu's items into |menu| (sub menus included). False when Windows refused one.
bool FillNativeMenu(HMENU menu, CefRefPtr<CefMenuModel> model);

// Shows |model| at |screen_point| (TrackPopupMenu, owned by |owner|, which must belong to the
// calling thread) and returns the chosen command id, 0 when the menu was dismissed. Blocks in
// the menu's modal loop; the thread's posted tasks keep running.
int RunNativeContextMenu(HWND owner, CefRefPtr<CefMenuModel> model, POINT screen_point);

}  // namespace dzengine

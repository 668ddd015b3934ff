// The library's items of a browser's context menu.
#pragma once

#include "include/cef_context_menu_handler.h"
#include "include/cef_menu_model.h"

namespace dz {

namespace contextmenu {

// Commands, in the engine's range of user commands.
enum Command {
  kShowDevTools = 26500,
  kCloseDevTools = 26501,
  kInspectElement = 26502,
  kReload = 26503,
  kShowUrl = 26504,
};

// Shapes `model`, which holds the engine's own items: no menu at all when `menu_enabled` is
// false; on a page or a frame "刷新" and "查看网址" after the engine's items (and a separator),
// then, when `dev_mode` is on, the three developer-tools items; any other menu stays as it is.
void BuildMenu(CefMenuModel& model, int type_flags, bool menu_enabled, bool dev_mode);

}  // namespace contextmenu

}  // namespace dz

/*
 * Edits the engine's menu model in place, leaving early at each condition, so the developer items
 * can only follow the page items.
 */
#include "client/context_menu_items.h"

namespace dz {

namespace contextmenu {

void BuildMenu(CefMenuModel& model, int type_flags, bool menu_enabled, bool dev_mode) {
  if (!menu_enabled) {
    model.Clear();
    return;
  }
  if ((type_flags & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) == 0)
    return;
  // Without this test a menu with no engine items would begin with a separator.
  if (model.GetCount() > 0)
    model.AddSeparator();
  model.AddItem(kReload, L"刷新");
  model.AddItem(kShowUrl, L"查看网址");
  if (!dev_mode)
    return;
  model.AddSeparator();
  model.AddItem(kShowDevTools, L"&Show DevTools");
  model.AddItem(kCloseDevTools, L"Close DevTools");
  model.AddSeparator();
  model.AddItem(kInspectElement, L"Inspect Element");
}

}  // namespace contextmenu

}  // namespace dz

/*
 * Translates a CefMenuModel into a Win32 popup menu, shows it and returns the chosen id.
 * FillNativeMenu walks the model and calls itself for sub menus; RunNativeContextMenu owns the top
 * menu and destroys it on every return path.
 */
#include "src/features/context_menu/context_menu_popup.h"

#include <fmt/format.h>

#include <memory>
#include <string>

#include "src/base/engine_log.h"

namespace dzengine {
namespace {

struct MenuDeleter {
  void operator()(HMENU menu) const {
    if (menu)
      DestroyMenu(menu);
  }
};
using UniqueMenu = std::unique_ptr<std::remove_pointer<HMENU>::type, MenuDeleter>;

}  // namespace

// On failure the items appended so far stay in |menu|; the caller, which owns it, destroys them
// with it.
bool FillNativeMenu(HMENU menu, CefRefPtr<CefMenuModel> model) {
  const int count = model->GetCount();
  for (int i = 0; i < count; ++i) {
    const int command = model->GetCommandIdAt(i);
    const std::wstring label = model->GetLabelAt(i).ToWString();
    UINT flags = MF_STRING;
    UINT_PTR id = static_cast<UINT_PTR>(command);
    switch (model->GetTypeAt(i)) {
      case MENUITEMTYPE_SEPARATOR:
        if (!AppendMenuW(menu, MF_SEPARATOR, 0, nullptr))
          return false;
        continue;
      case MENUITEMTYPE_SUBMENU: {
        CefRefPtr<CefMenuModel> sub_model = model->GetSubMenuAt(i);
        // Owned here until AppendMenuW succeeds, so each early return destroys the half-built sub
        // menu.
        UniqueMenu sub(CreatePopupMenu());
        if (!sub || !sub_model || !FillNativeMenu(sub.get(), sub_model))
          return false;
        flags |= MF_POPUP;
        // With MF_POPUP this argument is the sub menu's handle instead of a command id.
        id = reinterpret_cast<UINT_PTR>(sub.get());
        if (!model->IsEnabled(command))
          flags |= MF_GRAYED;
        if (!AppendMenuW(menu, flags, id, label.c_str()))
          return false;
        sub.release();  // owned by |menu| now
        continue;
      }
      case MENUITEMTYPE_CHECK:
      case MENUITEMTYPE_RADIO:
        if (model->IsChecked(command))
          flags |= MF_CHECKED;
        break;
      default:
        break;
    }
    if (!model->IsEnabled(command))
      flags |= MF_GRAYED;
    if (!AppendMenuW(menu, flags, id, label.c_str()))
      return false;
    // AppendMenuW has no flag for a radio bullet, so the type is changed afterwards, finding the
    // item by its command id (FALSE: not by position).
    if (model->GetTypeAt(i) == MENUITEMTYPE_RADIO) {
      MENUITEMINFOW info = {};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_FTYPE;
      info.fType = MFT_STRING | MFT_RADIOCHECK;
      SetMenuItemInfoW(menu, static_cast<UINT>(command), FALSE, &info);
    }
  }
  return true;
}

int RunNativeContextMenu(HWND owner, CefRefPtr<CefMenuModel> model, POINT screen_point) {
  UniqueMenu menu(CreatePopupMenu());
  if (!menu || !FillNativeMenu(menu.get(), model)) {
    LogDebug(fmt::format("context menu: the native menu could not be built ({})", GetLastError()));
    return 0;
  }
  // TPM_RETURNCMD makes the call return the chosen id instead of sending WM_COMMAND to the owner.
  const int command = static_cast<int>(
      TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN,
                     screen_point.x, screen_point.y, 0, owner, nullptr));
  return command;
}

}  // namespace dzengine

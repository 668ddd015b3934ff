// An editable menu: commands, separators and sub menus.
#pragma once

#include "include/cef_base.h"
#include "include/internal/cef_string.h"

// Models a menu as an ordered list of entries that callers build and edit through a purely
// abstract interface. An entry can be addressed in two ways: by command id, or by position through
// the methods whose names end in At. GetIndexOf and GetCommandIdAt translate between the two. Sub
// menus are models of the same kind, so menus nest to form a tree.
enum cef_menu_item_type_t {
  MENUITEMTYPE_NONE = 0,
  MENUITEMTYPE_COMMAND,
  MENUITEMTYPE_CHECK,
  MENUITEMTYPE_RADIO,
  MENUITEMTYPE_SEPARATOR,
  MENUITEMTYPE_SUBMENU,
};

// Command ids of the engine's own menu entries.
enum cef_menu_id_t {
  MENU_ID_BACK = 100,
  MENU_ID_FORWARD = 101,
  MENU_ID_RELOAD = 102,
  MENU_ID_RELOAD_NOCACHE = 103,
  MENU_ID_STOPLOAD = 104,
  MENU_ID_UNDO = 110,
  MENU_ID_REDO = 111,
  MENU_ID_CUT = 112,
  MENU_ID_COPY = 113,
  MENU_ID_PASTE = 114,
  MENU_ID_DELETE = 115,
  MENU_ID_SELECT_ALL = 116,
  MENU_ID_FIND = 130,
  MENU_ID_PRINT = 131,
  MENU_ID_VIEW_SOURCE = 132,
  // The engine's own ids above end at 132, so an id from 26500 to 28500 cannot collide with them.
  MENU_ID_USER_FIRST = 26500,
  MENU_ID_USER_LAST = 28500,
};

class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  using MenuItemType = cef_menu_item_type_t;

  virtual bool IsSubMenu() = 0;
  virtual bool Clear() = 0;
  virtual int GetCount() = 0;
  // A separator is given no command id, so address it by position, for example with GetTypeAt or
  // RemoveAt.
  virtual bool AddSeparator() = 0;
  virtual bool AddItem(int command_id, const CefString& label) = 0;
  virtual bool AddCheckItem(int command_id, const CefString& label) = 0;
  // Returns the new child model, which the caller then fills; GetSubMenuAt fetches a child again
  // by position.
  virtual CefRefPtr<CefMenuModel> AddSubMenu(int command_id, const CefString& label) = 0;
  virtual bool InsertItemAt(int index, int command_id, const CefString& label) = 0;
  virtual bool InsertSeparatorAt(int index) = 0;
  virtual bool Remove(int command_id) = 0;
  virtual bool RemoveAt(int index) = 0;
  virtual int GetIndexOf(int command_id) = 0;
  virtual int GetCommandIdAt(int index) = 0;
  virtual CefString GetLabel(int command_id) = 0;
  virtual CefString GetLabelAt(int index) = 0;
  virtual bool SetLabel(int command_id, const CefString& label) = 0;
  virtual MenuItemType GetType(int command_id) = 0;
  virtual MenuItemType GetTypeAt(int index) = 0;
  virtual CefRefPtr<CefMenuModel> GetSubMenuAt(int index) = 0;
  virtual bool IsEnabled(int command_id) = 0;
  virtual bool SetEnabled(int command_id, bool enabled) = 0;
  virtual bool IsChecked(int command_id) = 0;
  virtual bool SetChecked(int command_id, bool checked) = 0;
};

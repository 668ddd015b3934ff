// CefMenuModel: the items of a context menu (commands, check and radio items, separators and
// sub menus), edited by the client before the menu shows. UI thread only.
#pragma once

#include <vector>

#include "include/cef_menu_model.h"

namespace dzengine {

class MenuModelImpl : public CefMenuModel {
 public:
  explicit MenuModelImpl(bool is_sub_menu = false) : is_sub_menu_(is_sub_menu) {}

  // CefMenuModel methods:
  bool IsSubMenu() override { return is_sub_menu_; }
  bool Clear() override;
  int GetCount() override { return static_cast<int>(items_.size()); }
  bool AddSeparator() override;
  bool AddItem(int command_id, const CefString& label) override;
  bool AddCheckItem(int command_id, const CefString& label) override;
  CefRefPtr<CefMenuModel> AddSubMenu(int command_id, const CefString& label) override;
  bool InsertItemAt(int index, int command_id, const CefString& label) override;
  bool InsertSeparatorAt(int index) override;
  bool Remove(int command_id) override;
  bool RemoveAt(int index) override;
  int GetIndexOf(int command_id) override;
  int GetCommandIdAt(int index) override;
  CefString GetLabel(int command_id) override;
  CefString GetLabelAt(int index) override;
  bool SetLabel(int command_id, const CefString& label) override;
  MenuItemType GetType(int command_id) override;
  MenuItemType GetTypeAt(int index) override;
  CefRefPtr<CefMenuModel> GetSubMenuAt(int index) override;
  bool IsEnabled(int command_id) override;
  bool SetEnabled(int command_id, bool enabled) override;
  bool IsChecked(int command_id) override;
  bool SetChecked(int command_id, bool checked) override;

  // Engine side: also for the radio items of the default menus.
  bool AddRadioItem(int command_id, const CefString& label);

 private:
  struct Item {
    MenuItemType type = MENUITEMTYPE_NONE;
    int command_id = -1;
    CefString label;
    bool enabled = true;
    bool checked = false;
    CefRefPtr<CefMenuModel> sub_menu;
  };

  bool Add(Item item, int index);
  Item* Find(int command_id);
  Item* At(int index);

  const bool is_sub_menu_;
  std::vector<Item> items_;

  IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

}  // namespace dzengine

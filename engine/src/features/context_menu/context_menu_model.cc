/*
 * Keeps a menu as a flat vector of items, addressed either by position (At) or by command id
 * (Find, GetIndexOf). The insertions all end in Add, which checks the index, and the appending
 * calls pass GetCount() as the position. The id -1 is reserved for items without a command, such
 * as separators, so it is refused on insertion and never matches a lookup. Lookups by id cover
 * this level only and do not descend into sub menus.
 */
#include "src/features/context_menu/context_menu_model.h"

namespace dzengine {

bool MenuModelImpl::Add(Item item, int index) {
  // An index equal to the count appends: with 3 items, 0 to 3 are accepted and 4 is refused.
  if (index < 0 || index > GetCount())
    return false;
  items_.insert(items_.begin() + index, std::move(item));
  return true;
}

// Returns the first match, so with duplicate ids the later items are reachable by index only. The
// pointer goes into items_ and is invalid after the next insertion or removal.
MenuModelImpl::Item* MenuModelImpl::Find(int command_id) {
  // Separators carry -1 too; without this test the search would return the first of them.
  if (command_id == -1)
    return nullptr;
  for (auto& item : items_) {
    if (item.command_id == command_id)
      return &item;
  }
  return nullptr;
}

MenuModelImpl::Item* MenuModelImpl::At(int index) {
  return index >= 0 && index < GetCount() ? &items_[static_cast<size_t>(index)] : nullptr;
}

bool MenuModelImpl::Clear() {
  items_.clear();
  return true;
}

bool MenuModelImpl::AddSeparator() {
  return InsertSeparatorAt(GetCount());
}

bool MenuModelImpl::AddItem(int command_id, const CefString& label) {
  return InsertItemAt(GetCount(), command_id, label);
}

bool MenuModelImpl::AddCheckItem(int command_id, const CefString& label) {
  if (command_id == -1)
    return false;
  Item item;
  item.type = MENUITEMTYPE_CHECK;
  item.command_id = command_id;
  item.label = label;
  return Add(std::move(item), GetCount());
}

bool MenuModelImpl::AddRadioItem(int command_id, const CefString& label) {
  if (command_id == -1)
    return false;
  Item item;
  item.type = MENUITEMTYPE_RADIO;
  item.command_id = command_id;
  item.label = label;
  return Add(std::move(item), GetCount());
}

CefRefPtr<CefMenuModel> MenuModelImpl::AddSubMenu(int command_id, const CefString& label) {
  if (command_id == -1)
    return nullptr;
  Item item;
  item.type = MENUITEMTYPE_SUBMENU;
  item.command_id = command_id;
  item.label = label;
  item.sub_menu = new MenuModelImpl(true);
  // Taken before the move below, which empties item.sub_menu. The item and the caller then share
  // the same sub menu, so what the caller adds later shows up in this one.
  CefRefPtr<CefMenuModel> sub_menu = item.sub_menu;
  Add(std::move(item), GetCount());
  return sub_menu;
}

bool MenuModelImpl::InsertItemAt(int index, int command_id, const CefString& label) {
  if (command_id == -1)
    return false;
  Item item;
  item.type = MENUITEMTYPE_COMMAND;
  item.command_id = command_id;
  item.label = label;
  return Add(std::move(item), index);
}

bool MenuModelImpl::InsertSeparatorAt(int index) {
  Item item;
  item.type = MENUITEMTYPE_SEPARATOR;
  return Add(std::move(item), index);
}

bool MenuModelImpl::Remove(int command_id) {
  // An unknown id becomes index -1, which RemoveAt refuses, so the result is false and nothing
  // changes.
  return RemoveAt(GetIndexOf(command_id));
}

bool MenuModelImpl::RemoveAt(int index) {
  if (!At(index))
    return false;
  items_.erase(items_.begin() + index);
  return true;
}

int MenuModelImpl::GetIndexOf(int command_id) {
  if (command_id == -1)
    return -1;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].command_id == command_id)
      return static_cast<int>(i);
  }
  return -1;
}

// A result of -1 means either a separator or an index out of range; GetTypeAt tells them apart.
int MenuModelImpl::GetCommandIdAt(int index) {
  Item* item = At(index);
  return item ? item->command_id : -1;
}

CefString MenuModelImpl::GetLabel(int command_id) {
  Item* item = Find(command_id);
  return item ? item->label : CefString();
}

CefString MenuModelImpl::GetLabelAt(int index) {
  Item* item = At(index);
  return item ? item->label : CefString();
}

bool MenuModelImpl::SetLabel(int command_id, const CefString& label) {
  Item* item = Find(command_id);
  if (!item)
    return false;
  item->label = label;
  return true;
}

CefMenuModel::MenuItemType MenuModelImpl::GetType(int command_id) {
  Item* item = Find(command_id);
  return item ? item->type : MENUITEMTYPE_NONE;
}

CefMenuModel::MenuItemType MenuModelImpl::GetTypeAt(int index) {
  Item* item = At(index);
  return item ? item->type : MENUITEMTYPE_NONE;
}

// Null both for an index out of range and for an item that is not a sub menu.
CefRefPtr<CefMenuModel> MenuModelImpl::GetSubMenuAt(int index) {
  Item* item = At(index);
  return item ? item->sub_menu : nullptr;
}

// False for an unknown id as well as for a disabled item.
bool MenuModelImpl::IsEnabled(int command_id) {
  Item* item = Find(command_id);
  return item && item->enabled;
}

bool MenuModelImpl::SetEnabled(int command_id, bool enabled) {
  Item* item = Find(command_id);
  if (!item)
    return false;
  item->enabled = enabled;
  return true;
}

bool MenuModelImpl::IsChecked(int command_id) {
  Item* item = Find(command_id);
  return item && item->checked;
}

bool MenuModelImpl::SetChecked(int command_id, bool checked) {
  Item* item = Find(command_id);
  // Only check and radio items can carry a mark; for other types the call fails and leaves the
  // item unchanged.
  if (!item || (item->type != MENUITEMTYPE_CHECK && item->type != MENUITEMTYPE_RADIO))
    return false;
  item->checked = checked;
  return true;
}

}  // namespace dzengine

// CefMenuModel and the native menu built from it, without Chromium.
#include <gtest/gtest.h>

#include <windows.h>

#include "src/features/context_menu/context_menu_model.h"
#include "src/features/context_menu/context_menu_popup.h"

namespace {

using dzengine::MenuModelImpl;

// Checks the menu model on its own, then the Win32 menu filled from it. The first test edits one
// model step by step, so each expected index and count depends on the edits before it. The second
// sets label, enabled and checked state on a model, passes it to FillNativeMenu and reads the
// result back through Win32 calls by position.
TEST(MenuModelTest, EditsItemsByIdAndIndex) {
  CefRefPtr<MenuModelImpl> model = new MenuModelImpl();
  EXPECT_FALSE(model->IsSubMenu());
  EXPECT_TRUE(model->AddItem(MENU_ID_BACK, "Back"));
  EXPECT_TRUE(model->AddSeparator());
  EXPECT_TRUE(model->AddCheckItem(26501, "Check"));
  // Inserting at 0 shifts the rest: the order is now 26500, MENU_ID_BACK, separator, 26501. The
  // two refused calls after it leave the count at 4.
  EXPECT_TRUE(model->InsertItemAt(0, 26500, "First"));
  EXPECT_FALSE(model->InsertItemAt(9, 26509, "Out of range"));
  EXPECT_FALSE(model->AddItem(-1, "No id"));
  ASSERT_EQ(model->GetCount(), 4);
  EXPECT_EQ(model->GetCommandIdAt(0), 26500);
  EXPECT_EQ(model->GetIndexOf(MENU_ID_BACK), 1);
  EXPECT_EQ(model->GetTypeAt(2), MENUITEMTYPE_SEPARATOR);
  EXPECT_EQ(model->GetCommandIdAt(2), -1);
  EXPECT_EQ(model->GetType(26501), MENUITEMTYPE_CHECK);
  EXPECT_EQ(model->GetType(12345), MENUITEMTYPE_NONE);
  EXPECT_EQ(model->GetLabel(MENU_ID_BACK).ToString(), "Back");
  EXPECT_TRUE(model->SetLabel(MENU_ID_BACK, "Go back"));
  EXPECT_EQ(model->GetLabelAt(1).ToString(), "Go back");

  EXPECT_TRUE(model->IsEnabled(MENU_ID_BACK));
  EXPECT_TRUE(model->SetEnabled(MENU_ID_BACK, false));
  EXPECT_FALSE(model->IsEnabled(MENU_ID_BACK));
  EXPECT_FALSE(model->SetChecked(MENU_ID_BACK, true));  // not a check item
  EXPECT_TRUE(model->SetChecked(26501, true));
  EXPECT_TRUE(model->IsChecked(26501));

  CefRefPtr<CefMenuModel> sub = model->AddSubMenu(26502, "More");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->IsSubMenu());
  EXPECT_TRUE(sub->AddItem(26503, "Inner"));
  // The submenu took index 4, after the four earlier items, and the item added through sub shows
  // up in the parent's copy of it.
  EXPECT_EQ(model->GetSubMenuAt(4)->GetCount(), 1);

  EXPECT_TRUE(model->Remove(26500));
  EXPECT_FALSE(model->Remove(26500));
  // With 26500 gone, index 0 is MENU_ID_BACK; the separator, the check item and the submenu
  // remain, hence 3.
  EXPECT_TRUE(model->RemoveAt(0));
  EXPECT_FALSE(model->RemoveAt(10));
  EXPECT_EQ(model->GetCount(), 3);
  EXPECT_TRUE(model->Clear());
  EXPECT_EQ(model->GetCount(), 0);
}

TEST(MenuModelTest, NativeMenuHasTheModelsItemsAndStates) {
  CefRefPtr<MenuModelImpl> model = new MenuModelImpl();
  model->AddItem(MENU_ID_COPY, "&Copy");
  model->SetEnabled(MENU_ID_COPY, false);
  model->AddSeparator();
  model->AddCheckItem(26510, "Checked");
  model->SetChecked(26510, true);
  model->AddSubMenu(26511, "Sub")->AddItem(26512, "Inner");

  HMENU menu = CreatePopupMenu();
  ASSERT_TRUE(dzengine::FillNativeMenu(menu, model));
  ASSERT_EQ(GetMenuItemCount(menu), 4);
  EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(MENU_ID_COPY));
  EXPECT_TRUE(GetMenuState(menu, 0, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_TRUE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_TRUE(GetMenuState(menu, 2, MF_BYPOSITION) & MF_CHECKED);
  HMENU sub = GetSubMenu(menu, 3);
  ASSERT_TRUE(sub);
  EXPECT_EQ(GetMenuItemID(sub, 0), 26512u);
  wchar_t label[32] = {};
  GetMenuStringW(menu, 0, label, 32, MF_BYPOSITION);
  EXPECT_STREQ(label, L"&Copy");
  // Destroys the submenu along with its parent, so sub needs no call of its own.
  DestroyMenu(menu);
}

}  // namespace

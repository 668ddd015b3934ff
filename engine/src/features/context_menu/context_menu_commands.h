// The engine's own context menu commands and its default menu.
#pragma once

#include <string>

#include "include/cef_browser.h"
#include "include/cef_menu_model.h"
#include "src/features/context_menu/context_menu_params.h"
#include "src/render/render_side_page.h"

namespace dzengine {

// Adds the default entries for |data| to |model|: the editing commands in an editable field,
// Copy for a selection, else Back, Forward and Reload.
void AddDefaultMenuItems(CefRefPtr<CefBrowser> browser,
                         const ContextMenuData& data,
                         CefRefPtr<CefMenuModel> model);

// Runs |command| in the frame the menu was opened for (copy, cut and paste as the clipboard's
// keys do). False when the engine has no action for it. UI thread.
bool RunDefaultMenuCommand(CefRefPtr<CefBrowser> browser,
                           RenderSidePage& render_side,
                           const std::string& frame_id,
                           const ContextMenuData& data,
                           int command);

}  // namespace dzengine

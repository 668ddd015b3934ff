/*
 * Builds the default context menu and later carries out the entry chosen from it. The click's data
 * picks one of three item sets, and the chosen command id then takes one of three routes:
 * navigation goes to the browser, undo, redo, delete and select all run as script in the clicked
 * frame, and copy, cut and paste go to the clipboard code. The boolean result says whether the id
 * is known here, not whether the action took effect.
 */
#include "src/features/context_menu/context_menu_commands.h"

#include <fmt/format.h>

#include "src/base/engine_log.h"
#include "src/features/clipboard/clipboard_commands.h"

namespace dzengine {
namespace {

// The command is pasted between single quotes without escaping, giving for example
// document.execCommand('undo'), so pass only fixed words without quotes. When the frame has no
// document to run it in, the failure is just logged.
void ExecCommand(RenderSidePage& render_side, const std::string& frame_id, const char* command) {
  const std::string expression = fmt::format("document.execCommand('{}')", command);
  if (!render_side.EvaluateInFrame(frame_id, expression, nullptr))
    LogDebug(fmt::format("context menu: no document to run \"{}\" in", command));
}

}  // namespace

void AddDefaultMenuItems(CefRefPtr<CefBrowser> browser,
                         const ContextMenuData& data,
                         CefRefPtr<CefMenuModel> model) {
  const bool has_selection = !data.selection_text.empty();
  // An editable field wins over a selection: selected text inside one gets this full menu, with
  // the selection only deciding which entries are enabled.
  if (data.editable) {
    model->AddItem(MENU_ID_UNDO, L"&Undo");
    model->AddItem(MENU_ID_REDO, L"&Redo");
    model->AddSeparator();
    model->AddItem(MENU_ID_CUT, L"Cu&t");
    model->AddItem(MENU_ID_COPY, L"&Copy");
    model->AddItem(MENU_ID_PASTE, L"&Paste");
    model->AddItem(MENU_ID_DELETE, L"&Delete");
    model->AddSeparator();
    model->AddItem(MENU_ID_SELECT_ALL, L"Select &All");
    // SetEnabled looks items up by command id, so these calls must follow the AddItem calls above.
    model->SetEnabled(MENU_ID_CUT, has_selection);
    model->SetEnabled(MENU_ID_COPY, has_selection);
    model->SetEnabled(MENU_ID_DELETE, has_selection);
    model->SetEnabled(MENU_ID_PASTE, ClipboardCanPaste());
    return;
  }
  if (has_selection) {
    model->AddItem(MENU_ID_COPY, L"&Copy");
    return;
  }
  model->AddItem(MENU_ID_BACK, L"&Back");
  model->AddItem(MENU_ID_FORWARD, L"&Forward");
  model->AddItem(MENU_ID_RELOAD, L"Re&load");
  // Without a browser both entries stay in the menu, greyed out.
  model->SetEnabled(MENU_ID_BACK, browser && browser->CanGoBack());
  model->SetEnabled(MENU_ID_FORWARD, browser && browser->CanGoForward());
}

bool RunDefaultMenuCommand(CefRefPtr<CefBrowser> browser,
                           RenderSidePage& render_side,
                           const std::string& frame_id,
                           const ContextMenuData& data,
                           int command) {
  switch (command) {
    case MENU_ID_BACK:
      if (browser)
        browser->GoBack();
      return true;
    case MENU_ID_FORWARD:
      if (browser)
        browser->GoForward();
      return true;
    case MENU_ID_RELOAD:
      if (browser)
        browser->Reload();
      return true;
    // The default menu adds neither this id nor MENU_ID_STOPLOAD, but a client can add them to the
    // model before it shows.
    case MENU_ID_RELOAD_NOCACHE:
      if (browser)
        browser->ReloadIgnoreCache();
      return true;
    case MENU_ID_STOPLOAD:
      if (browser)
        browser->StopLoad();
      return true;
    case MENU_ID_UNDO:
      ExecCommand(render_side, frame_id, "undo");
      return true;
    case MENU_ID_REDO:
      ExecCommand(render_side, frame_id, "redo");
      return true;
    case MENU_ID_DELETE:
      ExecCommand(render_side, frame_id, "delete");
      return true;
    case MENU_ID_SELECT_ALL:
      ExecCommand(render_side, frame_id, "selectAll");
      return true;
    case MENU_ID_COPY:
    case MENU_ID_CUT:
    case MENU_ID_PASTE: {
      const ClipboardCommand clipboard = command == MENU_ID_COPY  ? ClipboardCommand::kCopy
                                         : command == MENU_ID_CUT ? ClipboardCommand::kCut
                                                                  : ClipboardCommand::kPaste;
      PageContext* page = render_side.page_context();
      if (!page ||
          !RunClipboardCommand(*page, frame_id, clipboard, data.selection_text.ToWString()))
        LogDebug("context menu: this browser has no clipboard (it is closing)");
      // True even when the clipboard command could not run: the id belongs to the engine either
      // way.
      return true;
    }
    default:
      LogDebug(fmt::format("context menu: no default action for command {}", command));
      return false;
  }
}

}  // namespace dzengine

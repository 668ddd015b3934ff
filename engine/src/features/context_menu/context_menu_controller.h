// The context menu of one browser.
//
// A right-click in the browser window goes to the page like any other click; the page's script
// reports its "contextmenu" event unless the page prevented it, with what was under the pointer
// (link, image or other media, selection, editable field, frame). The controller then builds
// the params and the engine's default menu, lets the client's CefContextMenuHandler change it
// (OnBeforeContextMenu), shows a non-empty menu as a native popup menu at the pointer, hands
// the chosen command to OnContextMenuCommand and runs the engine's own command when the client
// did not (back, forward, reload, stop, undo, redo, cut, copy, paste, delete, select all), and
// ends with OnContextMenuDismissed. An empty menu shows nothing. All on the UI thread.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "include/cef_context_menu_handler.h"
#include "src/features/context_menu/context_menu_params.h"
#include "src/browser/page_feature.h"
#include "src/render/render_side_page.h"

namespace dzengine {

class ContextMenuController : public std::enable_shared_from_this<ContextMenuController> {
 public:
  // Shows the menu and answers the chosen command (0: dismissed). The default is
  // RunNativeContextMenu.
  using MenuRunner = std::function<int(HWND owner, CefRefPtr<CefMenuModel> model, POINT screen)>;

  ContextMenuController(PageContext& page, std::shared_ptr<RenderSidePage> render_side);
  ContextMenuController(const ContextMenuController&) = delete;
  ContextMenuController& operator=(const ContextMenuController&) = delete;

  // Starts listening to the page's context menu events.
  void Start();
  // UI thread: remembers where the pointer was for the menu; never consumes the message.
  bool OnWindowMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // UI thread: no menu opens afterwards.
  void Close();

  // Replaces how every controller shows its menu (tests); an empty function restores the
  // native menu.
  static void SetMenuRunnerForTesting(MenuRunner runner);

 private:
  void OnPageEvent(const Json& info,
                   const std::string& frame_id,
                   const std::string& session,
                   CefRefPtr<CefFrame> frame);
  void ShowMenu(CefRefPtr<CefFrame> frame,
                const std::string& frame_id,
                CefRefPtr<ContextMenuParamsImpl> params,
                CefRefPtr<CefMenuModel> model);

  PageContext* page_;  // null once closed
  std::shared_ptr<RenderSidePage> render_side_;
  bool menu_open_ = false;
  POINT last_point_ = {};
  DWORD last_point_tick_ = 0;
  bool has_point_ = false;
};

}  // namespace dzengine

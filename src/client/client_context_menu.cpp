// ClientHandler: the context menu and the URL dialog of the right-clicked frame.
#include "api/config.h"
#include "client/client_handler.h"
#include "threading/thread_checks.h"
#include "client/context_menu_items.h"
#include "log/logger.h"
#include "ui/url_info_dialog.h"

namespace dz {

void ClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefContextMenuParams> params,
                                        CefRefPtr<CefMenuModel> model) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  if (!model)
    return;
  const int type_flags = params ? params->GetTypeFlags() : CM_TYPEFLAG_NONE;
  const bool menu_enabled = config::IsContextMenuEnabled();
  contextmenu::BuildMenu(*model, type_flags, menu_enabled, menu_enabled && config::IsDevMode());
}

bool ClientHandler::OnContextMenuCommand(CefRefPtr<CefBrowser> browser,
                                         CefRefPtr<CefFrame> frame,
                                         CefRefPtr<CefContextMenuParams> params,
                                         int command_id,
                                         EventFlags event_flags) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  switch (command_id) {
    case contextmenu::kShowDevTools:
      ShowDevTools(browser, CefPoint(0, 0));
      return true;
    case contextmenu::kCloseDevTools:
      if (CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr)
        host->CloseDevTools();
      return true;
    case contextmenu::kInspectElement:
      ShowDevTools(browser,
                   params ? CefPoint(params->GetXCoord(), params->GetYCoord()) : CefPoint(0, 0));
      return true;
    case contextmenu::kReload:
      if (browser)
        browser->Reload();
      return true;
    case contextmenu::kShowUrl:
      ShowUrlInfo(browser, frame);
      return true;
    default:
      return false;
  }
}

void ClientHandler::ShowUrlInfo(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  const HWND browser_window = host ? host->GetWindowHandle() : nullptr;
  const std::wstring url = frame ? frame->GetURL().ToWString() : std::wstring();
  // Engine UI thread -> home thread: the dialog's modal loop must not hold the engine's thread.
  // The task keeps the browser alive while the dialog is open.
  const bool posted = AsyncPost(CefRefPtr<ClientHandler>(this), [browser, browser_window, url] {
    // The dialog is owned by the browser window's top-level window, the host's, when that
    // belongs to this thread: a modal dialog must not disable another thread's window.
    HWND owner = IsWindow(browser_window) ? GetAncestor(browser_window, GA_ROOT) : nullptr;
    if (owner && GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId())
      owner = nullptr;
    ui::CUrlInfoDlg dialog(url);
    dialog.DoModal(owner);
  });
  if (!posted)
    riveve::log::Logger::get("")->error(
        "CefClientHandler::ShowUrlInfo: the home thread cannot be reached, no dialog");
}

}  // namespace dz

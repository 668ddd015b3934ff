// ClientHandler: keyboard shortcuts, keys for the host window, focus, developer tools.
#include "api/config.h"
#include "client/client_handler.h"
#include "threading/thread_checks.h"
#include "client/client_report.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"

namespace dz {

namespace {

// Overlapped frame (0x00CF0000), clip children (0x02000000), clip siblings (0x04000000) and
// visible (0x10000000) add up to the value at the end.
constexpr DWORD kDevToolsStyle =
    WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;  // 0x16CF0000

void MarkShortcut(bool* is_keyboard_shortcut) {
  if (is_keyboard_shortcut)
    *is_keyboard_shortcut = true;
}

}  // namespace

// Every path returns false, so the engine goes on handling the key whether or not the delegate
// hears of it. The order of the tests decides what is reported: Ctrl+F5 ends at the reload, while
// plain F5 passes each test and reaches the delegate, even from an edit field if it is a raw
// key-down.
bool ClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                                  const CefKeyEvent& event,
                                  CefEventHandle os_event,
                                  bool* is_keyboard_shortcut) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  const int key = event.windows_key_code;
  const bool control = (event.modifiers & EVENTFLAG_CONTROL_DOWN) != 0;
  const bool shift = (event.modifiers & EVENTFLAG_SHIFT_DOWN) != 0;

  // Ctrl+Shift+F11: the developer tools, in developer mode only.
  if (key == VK_F11 && control && shift) {
    // Outside developer mode the combination still ends here, unreported and not marked as a
    // shortcut.
    if (config::IsDevMode()) {
      ShowDevTools(browser, CefPoint(0, 0));
      MarkShortcut(is_keyboard_shortcut);
    }
    return false;
  }
  // Ctrl+F5: reload without the cache.
  if (key == VK_F5 && control) {
    if (browser)
      browser->ReloadIgnoreCache();
    MarkShortcut(is_keyboard_shortcut);
    return false;
  }
  // Ctrl+C stays with the page.
  if (control && key == 'C')
    return false;
  // Typing into a field stays with the page; only raw F1 to F12 key-downs go on.
  if (event.focus_on_editable_field &&
      !(key >= VK_F1 && key <= VK_F12 && event.type == KEYEVENT_RAWKEYDOWN))
    return false;
  // Arrow keys scroll the page.
  if (key >= VK_LEFT && key <= VK_DOWN)
    return false;

  // The message is copied because the report may run on the home thread after this callback has
  // returned, when `os_event` can no longer be relied on. A null `os_event` gives the delegate a
  // zeroed MSG.
  MSG native = {};
  if (os_event)
    native = *os_event;
  ReportToDelegate([event, native](Delegate& delegate) { delegate.OnPreKeyEvent(event, native); });
  return false;
}

// True refuses the focus, false lets the browser take it. Only focus caused by a navigation can be
// refused: always while `navigate_can_take_focus_` is off, otherwise just for "about:blank".
bool ClientHandler::OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  if (source != FOCUS_SOURCE_NAVIGATION)
    return false;
  if (!navigate_can_take_focus_)
    return true;
  return last_navigate_url() == "about:blank";
}

void ClientHandler::ShowDevTools(CefRefPtr<CefBrowser> browser, const CefPoint& inspect_at) {
  if (!browser)
    return;
  if (!CefCurrentlyOn(TID_UI)) {
    // The task holds its own reference, so the handler outlives the hop to the UI thread, where
    // the same method runs again and passes this test.
    CefRefPtr<ClientHandler> self(this);
    CefPostTask(TID_UI, CefCreateClosureTask([self, browser, inspect_at] {
                  self->ShowDevTools(browser, inspect_at);
                }));
    return;
  }
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  if (!host)
    return;
  CefWindowInfo window_info;
  // Without a parent the tools get a top-level window of their own, placed and sized by the system
  // through CW_USEDEFAULT.
  window_info.parent_window = nullptr;
  window_info.window_name = L"develop tools";
  window_info.style = kDevToolsStyle;
  window_info.x = CW_USEDEFAULT;
  window_info.y = CW_USEDEFAULT;
  window_info.width = CW_USEDEFAULT;
  window_info.height = CW_USEDEFAULT;
  CefBrowserSettings settings;
  host->ShowDevTools(window_info, nullptr, settings, inspect_at);
}

}  // namespace dz

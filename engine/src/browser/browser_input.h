// Mouse, wheel and keyboard messages of a browser window, sent to the page with
// Input.dispatchMouseEvent and Input.dispatchKeyEvent. Keys go to the keyboard handler's
// OnPreKeyEvent first (a consumed key never reaches the page) and, for keyboard shortcuts the
// page did not cancel, to OnKeyEvent afterwards. UI thread only; nothing here waits for Chromium.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_keyboard_handler.h"
#include "src/browser/browser_core_script.h"
#include "src/devtools/devtools_connection.h"

namespace dzengine {

// The CefKeyEvent of a key message (WM_KEYDOWN, WM_KEYUP, WM_CHAR, WM_SYS*), modifiers taken
// from the keyboard state of the calling thread.
CefKeyEvent KeyEventFromMessage(UINT message, WPARAM wparam, LPARAM lparam, bool editable);
// The Input.dispatchKeyEvent parameters of |event| (text for character events).
Json KeyEventParams(const CefKeyEvent& event, UINT message, WPARAM wparam, LPARAM lparam);

class InputDispatcher {
 public:
  // |core_names|: the browser core script's, which knows whether the page cancelled a key.
  InputDispatcher(std::shared_ptr<DevToolsConnection> connection,
                  std::string session_id,
                  CoreScriptNames core_names);
  ~InputDispatcher();
  InputDispatcher(const InputDispatcher&) = delete;
  InputDispatcher& operator=(const InputDispatcher&) = delete;

  // A mouse or wheel message of |window| (client coordinates are divided by |zoom_factor|).
  void OnMouseMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, double zoom_factor);
  // A key message: runs the keyboard handler and sends what it lets through. |editable| tells
  // whether the focused element takes text.
  void OnKeyMessage(CefRefPtr<CefBrowser> browser,
                    CefRefPtr<CefClient> client,
                    HWND window,
                    UINT message,
                    WPARAM wparam,
                    LPARAM lparam,
                    bool editable);
  // The window lost the capture or the focus: buttons still held are released.
  void ReleaseButtons(HWND window);
  // The mouse left the window (WM_MOUSELEAVE): the page sees it move out of its view.
  void OnMouseLeave();
  // Key events are held back while held: each still passes the keyboard handler as it comes,
  // and goes to the page, in order, once every hold is released. A release with |deliver| false
  // drops what was held (and what is held until the last release).
  void HoldKeys();
  void ReleaseKeys(bool deliver);
  // The browser is closing: answers still on their way are ignored from now on; held keys are
  // dropped.
  void Close();

 private:
  void SendMouse(Json params);
  void SendPendingMove();
  void SendKey(CefRefPtr<CefBrowser> browser,
               CefRefPtr<CefKeyboardHandler> handler,
               const CefKeyEvent& event,
               const MSG& native,
               bool shortcut,
               Json params);

  const std::shared_ptr<DevToolsConnection> connection_;
  const std::string session_id_;
  const CoreScriptNames core_names_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Mouse moves: at most one on its way; newer moves replace the waiting one.
  bool move_in_flight_ = false;
  bool has_pending_move_ = false;
  Json pending_move_;
  bool tracking_leave_ = false;
  int buttons_ = 0;      // 1 left, 2 right, 4 middle: held buttons
  int click_count_ = 1;  // of the last press
  double last_x_ = 0;
  double last_y_ = 0;
  wchar_t high_surrogate_ = 0;
  int key_holds_ = 0;
  bool drop_held_keys_ = false;
  std::vector<std::function<void()>> held_keys_;
};

}  // namespace dzengine

// Keyboard events of a browser, before and after the page sees them. UI thread.
#pragma once

#include <windows.h>

#include "include/cef_base.h"
#include "include/cef_browser.h"

enum cef_key_event_type_t {
  KEYEVENT_RAWKEYDOWN = 0,
  KEYEVENT_KEYDOWN,
  KEYEVENT_KEYUP,
  KEYEVENT_CHAR,
};

enum cef_event_flags_t {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
  EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
  EVENTFLAG_NUM_LOCK_ON = 1 << 8,
  EVENTFLAG_IS_KEY_PAD = 1 << 9,
  EVENTFLAG_IS_LEFT = 1 << 10,
  EVENTFLAG_IS_RIGHT = 1 << 11,
};

struct CefKeyEvent {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = 0;    // cef_event_flags_t bits
  int windows_key_code = 0;  // VK_* code
  int native_key_code = 0;   // the lParam of the key message
  int is_system_key = 0;
  wchar_t character = 0;
  wchar_t unmodified_character = 0;
  int focus_on_editable_field = 0;  // the focused element takes text input
};

using CefEventHandle = MSG*;

class CefKeyboardHandler : public virtual CefBaseRefCounted {
 public:
  // Before the page sees the key. Return true to consume it (the page never gets it); set
  // *is_keyboard_shortcut to have OnKeyEvent called if the page does not handle it.
  virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                             const CefKeyEvent& event,
                             CefEventHandle os_event,
                             bool* is_keyboard_shortcut) {
    return false;
  }
  // After the page has seen the key. Return true if handled.
  virtual bool OnKeyEvent(CefRefPtr<CefBrowser> browser,
                          const CefKeyEvent& event,
                          CefEventHandle os_event) {
    return false;
  }
};

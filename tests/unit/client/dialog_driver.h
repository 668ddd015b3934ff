// Finds a dialog of the library on the screen and works it as a user would, from a thread other
// than the one running the dialog.
#pragma once

#include <windows.h>

#include <string>

#include "support/wait.h"

namespace dialogtest {

// The visible top-level dialog with `caption`, waiting up to `timeout_ms`; null if none came.
inline HWND WaitForDialog(const wchar_t* caption, DWORD timeout_ms = 10000) {
  HWND dialog = nullptr;
  // Polls the screen: nothing to wait on.
  testwait::WaitUntil(
      [&] {
        dialog = FindWindowW(L"#32770", caption);
        return dialog && IsWindowVisible(dialog);
      },
      timeout_ms, 10);
  return dialog && IsWindowVisible(dialog) ? dialog : nullptr;
}

inline std::wstring ControlText(HWND dialog, int id) {
  wchar_t buffer[4096] = {};
  SendMessageW(GetDlgItem(dialog, id), WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

inline void SetControlText(HWND dialog, int id, const std::wstring& text) {
  SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

inline LONG ControlStyle(HWND dialog, int id) {
  return GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE);
}

// As a click on the button `id` would.
inline void PressButton(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Waits until `dialog` is gone.
inline bool WaitUntilClosed(HWND dialog, DWORD timeout_ms = 10000) {
  return testwait::WaitUntil([dialog] { return !IsWindow(dialog) || !IsWindowVisible(dialog); },
                             timeout_ms, 10);
}

}  // namespace dialogtest

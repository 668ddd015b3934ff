// The window classes of the popups, registered once per process in the engine's module.
#pragma once

#include <windows.h>

namespace dzengine {
namespace popups {

// Registers |name| with |procedure| the first time (later calls only answer); false when
// Windows refused it (logged).
bool RegisterPopupClass(const wchar_t* name, WNDPROC procedure, UINT style);
HINSTANCE PopupModule();

// The object a popup window was created for (CreateWindowExW's parameter): stored at
// WM_NCCREATE, forgotten at WM_NCDESTROY; null before and after.
template <typename T>
T* PopupOf(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  T* popup = reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY)
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  return popup;
}

}  // namespace popups
}  // namespace dzengine

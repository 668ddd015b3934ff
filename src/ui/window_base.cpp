/*
 * Ties a window to a C++ object through a window property. CreateAttached passes the object as the
 * creation parameter, and Route links the two on WM_NCCREATE, so WM_CREATE already reaches the
 * derived class's HandleMessage. After that Route looks the object up by window handle for each
 * message, until WM_NCDESTROY cuts the link and OnFinalMessage is called.
 */
#include "ui/window_base.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "ui/module_handle.h"

namespace dz {

namespace ui {

namespace {

// Window property that holds the object of a window.
constexpr wchar_t kObjectProperty[] = L"DoZurEzu.WindowObject";

}  // namespace

WindowBase::~WindowBase() {
  if (!hwnd_)
    return;
  // The derived class could not destroy the window (another thread owns it): cut the link so
  // that its messages no longer reach this object.
  riveve::log::Logger::get("")->error(
      fmt::format("WindowBase: object destroyed while its window {} still exists",
                  reinterpret_cast<void*>(hwnd_)));
  Detach();
}

BOOL WindowBase::DestroyWindow() {
  return hwnd_ ? ::DestroyWindow(hwnd_) : FALSE;
}

BOOL WindowBase::ShowWindow(int cmd) {
  return hwnd_ ? ::ShowWindow(hwnd_, cmd) : FALSE;
}

HWND WindowBase::CreateAttached(DWORD ex_style,
                                const wchar_t* class_name,
                                const wchar_t* title,
                                DWORD style,
                                const RECT& rect,
                                HWND parent,
                                UINT_PTR id_or_menu) {
  if (hwnd_) {
    riveve::log::Logger::get("")->error("WindowBase: the object already has a window");
    return nullptr;
  }
  // The rectangle's edges become a position and a size: {10, 20, 110, 70} gives a window 100 wide
  // and 50 high at (10, 20).
  HWND hwnd = ::CreateWindowExW(ex_style, class_name, title, style, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, parent,
                                reinterpret_cast<HMENU>(id_or_menu), CurrentModule(), this);
  // If the window was refused in WM_CREATE, its WM_NCDESTROY has already detached the object,
  // which can then be used for another attempt.
  if (!hwnd) {
    riveve::log::Logger::get("")->error(
        fmt::format("WindowBase: CreateWindowEx failed, error {}", ::GetLastError()));
    return nullptr;
  }
  // Attach sets hwnd_ while CreateWindowExW is still running, so the two handles must agree by
  // now.
  if (hwnd_ != hwnd) {  // a class whose procedure does not route to WindowBase
    riveve::log::Logger::get("")->error("WindowBase: the window did not attach to its object");
    ::DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

LRESULT WindowBase::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return CallDefault(message, wparam, lparam);
}

LRESULT WindowBase::CallDefault(UINT message, WPARAM wparam, LPARAM lparam) {
  return base_proc_ ? ::CallWindowProcW(base_proc_, hwnd_, message, wparam, lparam)
                    : ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

LRESULT CALLBACK WindowBase::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return Route(nullptr, hwnd, message, wparam, lparam);
}

LRESULT WindowBase::Route(WNDPROC base_proc,
                          HWND hwnd,
                          UINT message,
                          WPARAM wparam,
                          LPARAM lparam) {
  WindowBase* self = FromWindow(hwnd);
  if (!self && message == WM_NCCREATE) {
    auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    // The parameter was passed as a WindowBase pointer, so the cast back from void* must name that
    // same type; a derived class with several bases could have another address.
    self = create ? static_cast<WindowBase*>(create->lpCreateParams) : nullptr;
    if (self) {
      if (self->hwnd_)  // not ours to take: the object is busy with another window
        self = nullptr;
      else
        self->Attach(hwnd, base_proc);
    }
  }
  // Holds for messages sent ahead of WM_NCCREATE, such as WM_GETMINMAXINFO, and for windows
  // created without an object.
  if (!self) {
    return base_proc ? ::CallWindowProcW(base_proc, hwnd, message, wparam, lparam)
                     : ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
  if (message == WM_NCDESTROY) {
    // From here on hwnd_ is null, so the last message goes to the procedure below with the hwnd
    // argument; CallDefault would pass a null handle. OnFinalMessage comes last, and the result is
    // kept in a local, so an override may delete the object.
    self->Detach();
    LRESULT result = base_proc ? ::CallWindowProcW(base_proc, hwnd, message, wparam, lparam)
                               : ::DefWindowProcW(hwnd, message, wparam, lparam);
    self->OnFinalMessage(hwnd);
    return result;
  }
  // The handler may end the object's life; `self` is not used afterwards.
  return self->HandleMessage(message, wparam, lparam);
}

WindowBase* WindowBase::FromWindow(HWND hwnd) {
  return static_cast<WindowBase*>(::GetPropW(hwnd, kObjectProperty));
}

void WindowBase::Attach(HWND hwnd, WNDPROC base_proc) {
  hwnd_ = hwnd;
  base_proc_ = base_proc;
  ::SetPropW(hwnd, kObjectProperty, this);
}

void WindowBase::Detach() {
  // The property is removed only while it still names this object.
  if (hwnd_ && FromWindow(hwnd_) == this)
    ::RemovePropW(hwnd_, kObjectProperty);
  // Lets CreateAttached accept the object again.
  hwnd_ = nullptr;
}

}  // namespace ui

}  // namespace dz

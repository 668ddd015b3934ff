// A C++ object behind a Win32 window: routes the window's messages to a virtual handler.
#pragma once

#include <windows.h>

namespace dz {

namespace ui {

// The link between window and object is set when the window is created (the object is the
// creation parameter) and cleared on WM_NCDESTROY, so the object may outlive its window. An
// object still attached when it is destroyed detaches itself; derived classes destroy their
// window in their own destructor so that its last messages reach a complete object.
//
// A message handler may destroy the window, and the object with it (the object is typically
// held by a shared owner that a callback releases): handlers must not touch members after a call
// that can do so, and nothing here touches the object after the handler returns.
class WindowBase {
 public:
  WindowBase(const WindowBase&) = delete;
  WindowBase& operator=(const WindowBase&) = delete;

  HWND hwnd() const { return hwnd_; }
  BOOL IsWindow() const { return hwnd_ != nullptr && ::IsWindow(hwnd_); }
  BOOL DestroyWindow();
  BOOL ShowWindow(int cmd);

 protected:
  WindowBase() = default;
  virtual ~WindowBase();

  // Creates a window of `class_name` (registered with WindowProc, or with a procedure that
  // calls Route) attached to this object. Fails, logged, while a window is attached.
  HWND CreateAttached(DWORD ex_style,
                      const wchar_t* class_name,
                      const wchar_t* title,
                      DWORD style,
                      const RECT& rect,
                      HWND parent,
                      UINT_PTR id_or_menu);

  // Every message of the attached window but WM_NCDESTROY. The default passes it on.
  virtual LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // The procedure below this object: DefWindowProc, or the base class procedure of a
  // superclass.
  LRESULT CallDefault(UINT message, WPARAM wparam, LPARAM lparam);
  // Called after the window has been detached on WM_NCDESTROY.
  virtual void OnFinalMessage(HWND destroyed) {}

  // Window procedure of classes whose windows are all WindowBase objects.
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // Shared routing; `base_proc` handles windows without an object (null: DefWindowProc).
  static LRESULT Route(WNDPROC base_proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  static WindowBase* FromWindow(HWND hwnd);
  void Attach(HWND hwnd, WNDPROC base_proc);
  void Detach();

  HWND hwnd_ = nullptr;
  WNDPROC base_proc_ = nullptr;
};

}  // namespace ui

}  // namespace dz

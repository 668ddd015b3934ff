/*
 * Creates windows that record the key and show messages they receive, so that a test can check
 * them afterwards. Proc runs on the window's thread and finds its object through the pointer that
 * WM_NCCREATE stores in the window. It shares the message list with messages() and
 * clear_messages() under one lock.
 */
#include "test_support.h"

#include "support/screen_area.h"

namespace testsupport {

namespace {
constexpr wchar_t kHostWindowClass[] = L"DzTestHostWindow";
}

HostWindow::HostWindow(HWND parent, RECT rect) {
  // The static initializer registers the class once per process; later windows reuse it.
  static const ATOM atom = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &HostWindow::Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    wc.lpszClassName = kHostWindowClass;
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  // Top-level windows are pop-ups: without a window manager, Wine takes two seconds to hide or
  // destroy an overlapped window.
  const DWORD style =
      parent ? (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN) : (WS_POPUP | WS_CLIPCHILDREN);
  // A top-level window stands beside the screen area that other programs read.
  const int left = parent ? rect.left : rect.left + testscreen::kSideBySideLeft;
  // Proc already runs inside this call, before hwnd_ is set; `this` reaches it as lpCreateParams.
  hwnd_ =
      CreateWindowExW(0, kHostWindowClass, L"host", style, left, rect.top, rect.right - rect.left,
                      rect.bottom - rect.top, parent, nullptr, GetModuleHandleW(nullptr), this);
  if (hwnd_ && !parent)
    ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
}

HostWindow::~HostWindow() {
  // The window may be gone already, for instance because its parent was destroyed.
  if (hwnd_ && IsWindow(hwnd_))
    DestroyWindow(hwnd_);
}

std::vector<WindowMessage> HostWindow::messages() const {
  std::lock_guard<std::mutex> guard(lock_);
  return messages_;
}

void HostWindow::clear_messages() {
  std::lock_guard<std::mutex> guard(lock_);
  messages_.clear();
}

LRESULT CALLBACK HostWindow::Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Null for messages that arrive before WM_NCCREATE, such as WM_GETMINMAXINFO.
  auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && ((message >= WM_KEYFIRST && message <= WM_KEYLAST) || message == WM_SHOWWINDOW)) {
    std::lock_guard<std::mutex> guard(self->lock_);
    self->messages_.push_back({message, wparam, lparam});
  }
  // Called without the lock held, so the callback may read messages().
  if (self && message == WM_DESTROY && self->on_destroy_)
    self->on_destroy_();
  if (message == WM_NCDESTROY)
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace testsupport

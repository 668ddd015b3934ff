#include "src/browser/browser_window.h"

#include <fmt/format.h>

#include "src/browser/browser_impl.h"
#include "src/base/engine_log.h"
#include "src/platform/win32_module.h"

namespace dzengine {
namespace {

const wchar_t kWindowClass[] = L"DzEngineBrowserWindow";

LRESULT CALLBACK BrowserWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* browser = static_cast<BrowserImpl*>(create->lpCreateParams);
    browser->AddRef();  // released at WM_NCDESTROY
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(browser));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  auto* browser = reinterpret_cast<BrowserImpl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!browser)
    return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    const LRESULT result = browser->HandleWindowMessage(window, message, wparam, lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    browser->Release();
    return result;
  }
  return browser->HandleWindowMessage(window, message, wparam, lparam);
}

bool RegisterWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_DBLCLKS;
    window_class.lpfnWndProc = &BrowserWindowProc;
    window_class.hInstance = EngineModule();
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = nullptr;  // the page paints everything
    window_class.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      LogDebug(
          fmt::format("browser: the window class could not be registered ({})", GetLastError()));
      return false;
    }
    return true;
  }();
  return registered;
}

}  // namespace

HWND CreateBrowserWindow(const CefWindowInfo& info, BrowserImpl* browser) {
  if (!RegisterWindowClass())
    return nullptr;
  HWND window = CreateWindowExW(info.ex_style, kWindowClass, info.window_name.c_str(), info.style,
                                info.x, info.y, info.width, info.height, info.parent_window,
                                info.menu, EngineModule(), browser);
  if (!window) {
    LogDebug(fmt::format("browser {}: the window could not be created ({})",
                         browser->GetIdentifier(), GetLastError()));
  }
  return window;
}

}  // namespace dzengine

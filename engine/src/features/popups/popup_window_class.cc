/*
 * Finds the module that contains this code and registers popup window classes under it.
 */
#include "src/features/popups/popup_window_class.h"

#include <fmt/format.h>

#include <mutex>

#include "src/base/engine_log.h"

namespace dzengine {
namespace popups {

HINSTANCE PopupModule() {
  HMODULE module = nullptr;
  // Looking up by address finds this code's own module even when it is a DLL, where a null name
  // would give the executable. No reference is taken, so nothing has to be released.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&PopupModule), &module);
  return module;
}

bool RegisterPopupClass(const wchar_t* name, WNDPROC procedure, UINT style) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  WNDCLASSEXW existing = {};
  existing.cbSize = sizeof(existing);
  // A class that exists keeps its first procedure and style; the ones passed now are ignored.
  if (GetClassInfoExW(PopupModule(), name, &existing))
    return true;
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.style = style;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = PopupModule();
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = name;
  // Losing a race to a registration made outside this mutex still leaves a usable class.
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    LogDebug(fmt::format("popups: window class could not be registered ({})", GetLastError()));
    return false;
  }
  return true;
}

}  // namespace popups
}  // namespace dzengine

/*
 * Registers window classes by name and remembers their atoms in a map shared by all callers.
 * RegisterWindowClassOnce looks a name up first and turns to RegisterOrReplace only when it is
 * new; a failure is not stored.
 */
#include "ui/window_class.h"

#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "common/string_convert.h"
#include "log/logger.h"

namespace dz {

namespace ui {

namespace {

// Registers the class, replacing a stale registration of the same name in this module.
ATOM RegisterOrReplace(const WNDCLASSEXW& window_class) {
  ATOM atom = ::RegisterClassExW(&window_class);
  if (atom || ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return atom;
  WNDCLASSEXW existing = {};
  existing.cbSize = sizeof(existing);
  ATOM found = static_cast<ATOM>(
      ::GetClassInfoExW(window_class.hInstance, window_class.lpszClassName, &existing));
  // The same procedure means the registered class can serve as it is; with another one, new
  // windows would run different code.
  if (found && existing.lpfnWndProc == window_class.lpfnWndProc)
    return found;
  // Fails while a window of the old class still exists.
  if (!::UnregisterClassW(window_class.lpszClassName, window_class.hInstance))
    return 0;
  atom = ::RegisterClassExW(&window_class);
  if (atom)
    riveve::log::Logger::get("")->info(fmt::format("window class {} replaced a stale registration",
                                                   WideToAnsi(window_class.lpszClassName)));
  return atom;
}

}  // namespace

ATOM RegisterWindowClassOnce(const WNDCLASSEXW& window_class) {
  static std::mutex mutex;
  static std::map<std::wstring, ATOM> atoms;
  // The name is the map's key, and an atom packed into the pointer cannot be read as a string.
  if (!window_class.lpszClassName || IS_INTRESOURCE(window_class.lpszClassName)) {
    riveve::log::Logger::get("")->error("RegisterWindowClassOnce: the class has no name");
    return 0;
  }
  // Held through the registration, so two threads asking for the same new name cannot both
  // register it.
  std::lock_guard<std::mutex> lock(mutex);
  auto it = atoms.find(window_class.lpszClassName);
  if (it != atoms.end())
    return it->second;
  ATOM atom = RegisterOrReplace(window_class);
  if (!atom) {
    riveve::log::Logger::get("")->error(
        fmt::format("RegisterWindowClassOnce: cannot register window class {}, error {}",
                    WideToAnsi(window_class.lpszClassName), ::GetLastError()));
    return 0;
  }
  atoms.emplace(window_class.lpszClassName, atom);
  return atom;
}

}  // namespace ui

}  // namespace dz

// Process-wide registration of the library's window classes.
#pragma once

#include <windows.h>

namespace dz {

namespace ui {

// Registers `window_class` (a class of this module) the first time it is asked for and returns
// its atom; later calls with the same class name return that atom without registering again.
// Safe to call from any thread. A class of the same name left behind by an earlier load of the
// library (another window procedure) is replaced. Returns 0, logged, on failure; the next call
// tries again.
ATOM RegisterWindowClassOnce(const WNDCLASSEXW& window_class);

}  // namespace ui

}  // namespace dz

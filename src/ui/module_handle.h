// The module that contains the library's code.
#pragma once

#include <windows.h>

namespace dz {

namespace ui {

// The DLL (or, in tests, the program) this code is linked into: owner of the window classes and
// resources of the library's windows.
HMODULE CurrentModule();

}  // namespace ui

}  // namespace dz

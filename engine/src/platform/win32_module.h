// The module the engine is linked into (the DLL or the program), for window classes and
// windows the engine registers.
#pragma once

#include <windows.h>

namespace dzengine {

HINSTANCE EngineModule();

}  // namespace dzengine

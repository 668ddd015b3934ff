/*
 * Finds the module that contains this code by looking up the address of its own function.
 */
#include "src/platform/win32_module.h"

namespace dzengine {

HINSTANCE EngineModule() {
  HMODULE module = nullptr;
  // The reference count stays unchanged, so callers have nothing to free.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&EngineModule), &module);
  return module;
}

}  // namespace dzengine

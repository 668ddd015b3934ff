/*
 * Finds the module by an address inside it, so code in a DLL gets the DLL's handle and not the
 * program's.
 */
#include "ui/module_handle.h"

namespace dz {

namespace ui {

HMODULE CurrentModule() {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&CurrentModule), &module)) {
    module = ::GetModuleHandleW(nullptr);
  }
  return module;
}

}  // namespace ui

}  // namespace dz

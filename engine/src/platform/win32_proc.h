// Functions looked up at run time (Wine extensions, newer Windows calls).
#pragma once

#include <windows.h>

namespace dzengine {

// |name| from the loaded module |module| as a |Fn|; null when either is missing.
template <typename Fn>
Fn GetProc(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (!handle)
    return nullptr;
  // Through a generic function pointer type, as GetProcAddress's type says nothing.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

template <typename Fn>
Fn GetProc(HMODULE handle, const char* name) {
  if (!handle)
    return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

}  // namespace dzengine

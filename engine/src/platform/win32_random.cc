/*
 * Produces 64-bit values for names and writes them as fixed-width hexadecimal text. The system
 * generator is tried first, and counters mixed with the process id stand in when it cannot be
 * used.
 */
#include "src/platform/win32_random.h"

#include <windows.h>

#include "src/platform/win32_proc.h"

namespace dzengine {

uint64_t RandomBits() {
  using RtlGenRandomFn = BOOLEAN(WINAPI*)(PVOID, ULONG);
  uint64_t value = 0;
  HMODULE advapi = LoadLibraryW(L"advapi32.dll");
  if (advapi) {
    auto gen = GetProc<RtlGenRandomFn>(advapi, "SystemFunction036");
    const bool ok = gen && gen(&value, sizeof(value));
    // Released after the call, since |gen| points into this module.
    FreeLibrary(advapi);
    if (ok)
      return value;
  }
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return (static_cast<uint64_t>(counter.QuadPart) * 0x9E3779B97F4A7C15ull) ^
         (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ GetTickCount();
}

std::wstring HexDigits(uint64_t value) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring out(16, L'0');
  // Fills from the right, four bits at a time: 0x1f puts 'f' at 15 and '1' at 14, and the rest
  // stay '0'.
  for (int i = 15; i >= 0; --i, value >>= 4)
    out[static_cast<size_t>(i)] = kHex[value & 0xF];
  return out;
}

}  // namespace dzengine

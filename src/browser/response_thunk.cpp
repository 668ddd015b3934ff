#include "browser/response_thunk.h"

#include <windows.h>

#include <cstring>

#include "log/logger.h"

#include <fmt/format.h>

namespace {

// The code, with the context and the target patched in:
//   push dword [esp+16]   ; response   (each push moves the next argument to [esp+16])
//   push dword [esp+16]   ; code
//   push dword [esp+16]   ; id high half
//   push dword [esp+16]   ; id low half
//   push imm32            ; context
//   mov  eax, imm32       ; target
//   call eax
//   add  esp, 20          ; the target is __cdecl
//   ret  16               ; the host's four slots
constexpr uint8_t kCode[] = {
    0xFF, 0x74, 0x24, 0x10,        //
    0xFF, 0x74, 0x24, 0x10,        //
    0xFF, 0x74, 0x24, 0x10,        //
    0xFF, 0x74, 0x24, 0x10,        //
    0x68, 0x00, 0x00, 0x00, 0x00,  // context at offset 17
    0xB8, 0x00, 0x00, 0x00, 0x00,  // target at offset 22
    0xFF, 0xD0,                    //
    0x83, 0xC4, 0x14,              //
    0xC2, 0x10, 0x00,              //
};
constexpr size_t kContextOffset = 17;
constexpr size_t kTargetOffset = 22;

static_assert(sizeof(void*) == 4, "the thunk is 32-bit x86 code");

}  // namespace

ResponseThunk::ResponseThunk(void* context, Target target) {
  void* page = VirtualAlloc(nullptr, sizeof(kCode), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!page) {
    riveve::log::Logger::get("")->error(
        fmt::format("response function: VirtualAlloc failed, error={}", GetLastError()));
    return;
  }
  auto* code = static_cast<uint8_t*>(page);
  std::memcpy(code, kCode, sizeof(kCode));
  const uint32_t context_value = reinterpret_cast<uint32_t>(context);
  const uint32_t target_value = reinterpret_cast<uint32_t>(target);
  std::memcpy(code + kContextOffset, &context_value, sizeof(context_value));
  std::memcpy(code + kTargetOffset, &target_value, sizeof(target_value));

  DWORD previous = 0;
  if (!VirtualProtect(page, sizeof(kCode), PAGE_EXECUTE_READ, &previous)) {
    riveve::log::Logger::get("")->error(
        fmt::format("response function: VirtualProtect failed, error={}", GetLastError()));
    VirtualFree(page, 0, MEM_RELEASE);
    return;
  }
  FlushInstructionCache(GetCurrentProcess(), page, sizeof(kCode));
  page_ = page;
  function_ = reinterpret_cast<DZ_ResponseFunction>(page);
}

ResponseThunk::~ResponseThunk() {
  if (page_)
    VirtualFree(page_, 0, MEM_RELEASE);
}

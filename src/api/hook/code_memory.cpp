/*
 * Finds where a function's code really starts by following the jumps that may stand in front of
 * it, and reads no byte before checking that its page can be read. ResolveJumpThunks asks
 * ReadableBytes before it looks at an instruction and again before it loads a pointer from a slot.
 * Memory is only read here, never changed. The checks hold for the moment of the query, so the
 * module must stay loaded meanwhile.
 */
#include "api/hook/code_memory.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace dz {

namespace inline_hook {

namespace {

// Bounds the walk, so jumps that form a loop, such as EB FE, which jumps to itself, still end.
constexpr int kMaxThunkHops = 8;

// Guard pages are refused because even a read raises an exception and clears the guard. The mask
// drops modifiers: 0x204, PAGE_NOCACHE with PAGE_READWRITE, is judged as 0x04. Plain PAGE_EXECUTE
// counts as unreadable.
bool IsReadableProtection(DWORD protect) {
  if (protect & (PAGE_GUARD | PAGE_NOACCESS))
    return false;
  const DWORD base = protect & 0xff;
  return base == PAGE_READONLY || base == PAGE_READWRITE || base == PAGE_WRITECOPY ||
         base == PAGE_EXECUTE_READ || base == PAGE_EXECUTE_READWRITE ||
         base == PAGE_EXECUTE_WRITECOPY;
}

}  // namespace

// Counts the readable bytes from address on, up to wanted, going region by region as a range may
// cross into pages with other protection. With 6 wanted at 0x1FFC and nothing committed from
// 0x2000, the answer is 4.
size_t ReadableBytes(const void* address, size_t wanted) {
  size_t readable = 0;
  const auto* cursor = static_cast<const uint8_t*>(address);
  while (readable < wanted) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(cursor, &info, sizeof(info)) != sizeof(info) || info.State != MEM_COMMIT ||
        !IsReadableProtection(info.Protect))
      break;
    const auto* region_end = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize;
    // Measured from cursor, because BaseAddress is rounded down to a page boundary and may lie
    // before it.
    const size_t here = static_cast<size_t>(region_end - cursor);
    readable += here;
    cursor = region_end;
  }
  return readable < wanted ? readable : wanted;
}

// Returns the first address that does not hold one of the three known jumps, or the one reached
// after the last permitted hop. Null gives null.
void* ResolveJumpThunks(void* function) {
  auto* code = static_cast<uint8_t*>(function);
  for (int hop = 0; code && hop < kMaxThunkHops; ++hop) {
    // Six bytes cover the longest form. Fewer may be readable at the end of a region, so each
    // branch checks its own length.
    const size_t readable = ReadableBytes(code, 6);
    if (readable >= 6 && code[0] == 0xff && code[1] == 0x25) {  // jmp [slot]
      uint8_t* slot = nullptr;
      // In 32-bit code the four bytes after FF 25 are the absolute address of a slot that holds
      // the target, as in an import table. memcpy is used since the operand need not be aligned.
      std::memcpy(&slot, code + 2, sizeof(slot));
      // With an unreadable slot the walk stops and the jump's own address is returned.
      if (ReadableBytes(slot, sizeof(void*)) != sizeof(void*))
        break;
      uint8_t* next = nullptr;
      std::memcpy(&next, slot, sizeof(next));
      code = next;
    } else if (readable >= 5 && code[0] == 0xe9) {  // jmp rel32
      uint32_t rel = 0;
      std::memcpy(&rel, code + 1, 4);
      // The distance counts from the end of the five-byte instruction. Backward jumps work by
      // 32-bit wraparound: at 0x401000 with rel 0xFFFFFF00 the target is 0x400F05.
      code = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(code) + 5 + rel);
    } else if (readable >= 2 && code[0] == 0xeb) {  // jmp rel8
      // int8_t makes the byte signed, so FE means -2 and not 254.
      const intptr_t rel = static_cast<int8_t>(code[1]);
      code = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(code) + 2 + rel);
    } else {
      break;
    }
  }
  return code;
}

}  // namespace inline_hook

}  // namespace dz

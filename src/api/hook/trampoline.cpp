/*
 * Copies the first whole instructions of a function into a page of their own and ends the copy
 * with a jump to the rest of the function. CreateTrampoline reserves the page first, because
 * RelocatePrologue needs the final address to compute displacements. RelocatePrologue only reads
 * the function and writes to a vector, so after a refusal there is just the page to free.
 */
#include "api/hook/trampoline.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "api/hook/code_memory.h"
#include "api/hook/x86_decoder.h"

namespace dz {

namespace inline_hook {

namespace {

// One page: far more than a relocated prologue (a few dozen bytes) ever needs.
constexpr size_t kTrampolineBytes = 4096;

std::string HexBytes(const uint8_t* code, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i)
      text += ' ';
    text += fmt::format("{:02x}", code[i]);
  }
  return text;
}

// Appends the displacement in little-endian order. The subtraction wraps modulo 2^32, so backward
// targets need no separate case; with next_instruction 0 the target itself is stored as an
// absolute value.
void PutRel32(std::vector<uint8_t>* out, uintptr_t target, uintptr_t next_instruction) {
  const uint32_t rel = static_cast<uint32_t>(target - next_instruction);
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<uint8_t>(rel >> (8 * i)));
}

}  // namespace

bool RelocatePrologue(const uint8_t* code,
                      size_t available,
                      uintptr_t source_address,
                      uintptr_t dest_address,
                      size_t min_bytes,
                      Relocation* out,
                      std::string* error) {
  *out = Relocation();
  std::vector<uintptr_t> branch_targets;
  size_t pos = 0;
  while (pos < min_bytes) {
    Instruction ins;
    if (!DecodeInstruction(code + pos, available - pos, &ins)) {
      const size_t shown = available - pos < 8 ? available - pos : 8;
      *error = fmt::format("instruction at +{} cannot be moved (bytes {})", pos,
                           HexBytes(code + pos, shown));
      return false;
    }
    const uintptr_t next = source_address + pos + ins.length;
    const uintptr_t target = next + static_cast<uintptr_t>(static_cast<intptr_t>(ins.displacement));
    // Recorded before anything is emitted, so the pair holds the start of the instruction on both
    // sides. Offsets drift apart when a branch grows: for 55, 74 10 and a following instruction
    // the pairs are 0/0, 1/1 and 3/7.
    out->boundaries.push_back({pos, out->code.size()});
    std::vector<uint8_t>& dest = out->code;
    const uintptr_t here = dest_address + dest.size();
    bool ends_flow = false;
    switch (ins.kind) {
      case InstructionKind::kPlain:
        // A thread may already be inside a call made from the original code and will return to the
        // byte after it. FF D0 at +0 returns to +2, inside a 5-byte patch, and is refused; a
        // 6-byte FF 15 call at +0 is accepted.
        if (ins.indirect_call && pos + ins.length < min_bytes) {
          *error = fmt::format("call at +{} would return into the patched bytes", pos);
          return false;
        }
        dest.insert(dest.end(), code + pos, code + pos + ins.length);
        break;
      case InstructionKind::kCallRel32:
        if (ins.displacement == 0) {
          // call $+5 / pop reg: push the address the original would have pushed.
          dest.push_back(0x68);
          PutRel32(&dest, next, 0);
        } else {
          dest.push_back(0xe8);
          PutRel32(&dest, target, here + 5);
          branch_targets.push_back(target);
        }
        break;
      case InstructionKind::kJmpRel32:
      case InstructionKind::kJmpRel8:
        dest.push_back(0xe9);
        PutRel32(&dest, target, here + 5);
        branch_targets.push_back(target);
        ends_flow = true;
        break;
      case InstructionKind::kJccRel8:
      case InstructionKind::kJccRel32:
        // Short branches are widened because the trampoline may be far away. 74 10 at 0x1000
        // targets 0x1012; placed at 0x5000 it becomes 0F 84 with displacement 0x1012 - 0x5006 =
        // 0xFFFFC00C.
        dest.push_back(0x0f);
        dest.push_back(static_cast<uint8_t>(0x80 | ins.condition));
        PutRel32(&dest, target, here + 6);
        branch_targets.push_back(target);
        break;
      case InstructionKind::kReturn:
      case InstructionKind::kIndirectJump:
        dest.insert(dest.end(), code + pos, code + pos + ins.length);
        ends_flow = true;
        break;
    }
    pos += ins.length;
    if (ends_flow && pos < min_bytes) {
      *error = fmt::format("function ends after {} bytes, {} are needed", pos, min_bytes);
      return false;
    }
  }
  out->consumed = pos;
  for (uintptr_t target : branch_targets) {
    // Checked after the loop because the number of moved bytes is known only then. Targets before
    // the function pass, since the unsigned difference wraps to a large value.
    if (target - source_address < pos) {
      *error = fmt::format("branch into the patched bytes (to +{})", target - source_address);
      return false;
    }
  }
  out->code.push_back(0xe9);
  // The opcode is already in the vector, so size + 4 is the end of this jump, where its
  // displacement counts from.
  PutRel32(&out->code, source_address + pos, dest_address + out->code.size() + 4);
  return true;
}

void* CreateTrampoline(const uint8_t* code,
                       size_t min_bytes,
                       std::vector<Relocation::Boundary>* boundaries,
                       std::string* error) {
  // The last instruction may start at min_bytes - 1 and still have full length, hence the extra
  // bytes. A shorter readable range is accepted down to min_bytes; the decoder then refuses an
  // instruction that runs past its end.
  const size_t available = ReadableBytes(code, min_bytes + kMaxInstruction);
  if (available < min_bytes) {
    *error = "the function's first bytes are not readable";
    return nullptr;
  }
  void* memory = VirtualAlloc(nullptr, kTrampolineBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!memory) {
    *error = fmt::format("no memory for the trampoline (error {})", GetLastError());
    return nullptr;
  }
  Relocation relocation;
  if (!RelocatePrologue(code, available, reinterpret_cast<uintptr_t>(code),
                        reinterpret_cast<uintptr_t>(memory), min_bytes, &relocation, error)) {
    FreeTrampoline(memory);
    return nullptr;
  }
  std::memcpy(memory, relocation.code.data(), relocation.code.size());
  DWORD old_protect = 0;
  if (!VirtualProtect(memory, kTrampolineBytes, PAGE_EXECUTE_READ, &old_protect)) {
    *error = fmt::format("cannot protect the trampoline (error {})", GetLastError());
    FreeTrampoline(memory);
    return nullptr;
  }
  FlushInstructionCache(GetCurrentProcess(), memory, relocation.code.size());
  *boundaries = std::move(relocation.boundaries);
  return memory;
}

void FreeTrampoline(void* trampoline) {
  if (trampoline)
    VirtualFree(trampoline, 0, MEM_RELEASE);
}

}  // namespace inline_hook

}  // namespace dz

// In-place interception of x86 functions: the first instructions of the target are moved to a
// trampoline and replaced by a 5-byte JMP to the detour; the trampoline runs the moved
// instructions and jumps back, so the unhooked function stays callable through it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dz {

namespace inline_hook {

// Size of the patch written over the start of a hooked function (JMP rel32).
constexpr size_t kPatchSize = 5;

enum class InstructionKind {
  kPlain,        // position independent: copied unchanged
  kCallRel32,    // E8 rel32
  kJmpRel32,     // E9 rel32
  kJmpRel8,      // EB rel8
  kJccRel8,      // 70..7F rel8
  kJccRel32,     // 0F 80..8F rel32
  kReturn,       // C3, C2 iw
  kIndirectJump  // FF /4: ends the function's straight-line code
};

struct Instruction {
  size_t length = 0;
  InstructionKind kind = InstructionKind::kPlain;
  // For relative branches: the displacement, counted from the end of the instruction.
  int32_t displacement = 0;
  // For conditional branches: the condition nibble (0..15).
  uint8_t condition = 0;
  // Indirect CALL (FF /2): only acceptable where its return address is not a patched byte.
  bool indirect_call = false;
};

// Decodes the instruction at `code`, of which `available` bytes may be read. Understands the
// instructions found in function prologues (stack and register moves, ALU with ModRM and
// immediates, LEA, PUSH imm, MOV imm, relative branches, segment-prefixed loads such as
// mov eax,fs:[0]); false for anything else, including truncated input.
bool DecodeInstruction(const uint8_t* code, size_t available, Instruction* out);

// The prologue of a function, re-encoded to run at another address.
struct Relocation {
  // The moved instructions followed by a JMP rel32 back to source + consumed.
  std::vector<uint8_t> code;
  // Bytes of the original function covered by whole moved instructions (>= min_bytes).
  size_t consumed = 0;
  // Start offset of each moved instruction in the original and in `code`.
  struct Boundary {
    size_t source_offset;
    size_t relocated_offset;
  };
  std::vector<Boundary> boundaries;
};

// Moves whole instructions from `code` (the bytes of the function that lives at
// `source_address`) until at least `min_bytes` are covered, re-encoding relative branches so
// that the result works at `dest_address`. Refuses (false, reason in *error) when an instruction
// cannot be decoded or moved, when the function ends before `min_bytes`, or when a branch
// targets the bytes being replaced.
bool RelocatePrologue(const uint8_t* code,
                      size_t available,
                      uintptr_t source_address,
                      uintptr_t dest_address,
                      size_t min_bytes,
                      Relocation* out,
                      std::string* error);

// Follows import thunks and forwarding jumps at the start of a function (jmp [slot],
// jmp rel32, jmp rel8), at most a few hops, and returns the code that actually runs.
void* ResolveJumpThunks(void* function);

// One hook on one function. Installation and removal are transactions: the other threads of the
// process are held while the bytes change, none of them is left inside the replaced bytes, and
// the 5 bytes are written with one locked 8-byte store where the address allows it. All hooks of
// the process share one lock, so transactions never overlap.
//
// The trampoline is written once, made read-execute, and kept after removal (a thread may still
// be running in it); it is released when the object is destroyed. A hook object stays bound to
// the first function it was installed on.
//
// Limits: a jump from later in the function back into its first 5 bytes cannot be seen and is
// not supported (prologues do not do this); a thread created while a patch is being written is
// not held, which the locked store covers where the address allows it; the waits for a thread
// to stop are the system's own.
class InlineHook {
 public:
  InlineHook() = default;
  ~InlineHook();
  InlineHook(const InlineHook&) = delete;
  InlineHook& operator=(const InlineHook&) = delete;

  // Hooks `target` (taken as is; resolve thunks first) so that callers reach `detour`. True
  // when installed, also when it already was with the same target and detour. Refusals are
  // logged at error level and leave the function untouched.
  bool Install(void* target, void* detour);
  // Restores the original bytes. True when the hook is not installed afterwards; false (logged)
  // when the bytes were changed by someone else since installation, which leaves them alone.
  bool Remove();

  bool IsInstalled() const;
  // Calls the unhooked function; null until the first successful installation.
  void* trampoline() const { return trampoline_.load(std::memory_order_acquire); }
  // The bytes the patch replaced (valid after the first successful installation).
  const uint8_t* original_bytes() const { return original_; }

 private:
  bool BuildTrampoline(uint8_t* code, std::string* error);
  bool InstallLocked(void* target, void* detour, std::string* error);
  bool RemoveLocked(std::string* error);

  void* target_ = nullptr;
  void* detour_ = nullptr;
  bool installed_ = false;
  uint8_t original_[kPatchSize] = {};
  uint8_t patch_[kPatchSize] = {};
  std::vector<Relocation::Boundary> boundaries_;
  std::atomic<void*> trampoline_{nullptr};
};

}  // namespace inline_hook

}  // namespace dz

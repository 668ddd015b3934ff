// In-place interception of x86 functions: the first instructions of the target are moved to a
// trampoline and replaced by a 5-byte JMP to the detour; the trampoline runs the moved
// instructions and jumps back, so the unhooked function stays callable through it.
//
// The pieces, one job each: x86_decoder (instruction lengths and branches), trampoline (moving
// a prologue), code_patch with held_threads (writing the jump while the other threads are held)
// and code_memory (readable code, import thunks).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "api/hook/code_memory.h"
#include "api/hook/code_patch.h"
#include "api/hook/trampoline.h"
#include "api/hook/x86_decoder.h"

namespace dz {

namespace inline_hook {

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

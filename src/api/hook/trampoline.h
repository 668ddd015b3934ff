// Trampolines: the first instructions of a function, moved to executable memory of their own
// and followed by a jump back, so that the function stays callable once its start is patched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dz {

namespace inline_hook {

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

// Builds the trampoline of the function at `code`, covering at least `min_bytes`, in fresh
// read-execute memory. Null (reason in *error) when the function's start is unreadable or
// cannot be moved; otherwise `boundaries` says where each moved instruction went. The memory
// is the caller's to release with FreeTrampoline.
void* CreateTrampoline(const uint8_t* code,
                       size_t min_bytes,
                       std::vector<Relocation::Boundary>* boundaries,
                       std::string* error);
void FreeTrampoline(void* trampoline);

}  // namespace inline_hook

}  // namespace dz

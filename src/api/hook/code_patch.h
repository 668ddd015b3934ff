// Writing a patch over the start of a function: one transaction at a time in the process, the
// other threads held and moved out of the replaced bytes while they change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/hook/held_threads.h"

namespace dz {

namespace inline_hook {

// Size of the patch written over the start of a hooked function (JMP rel32).
constexpr size_t kPatchSize = 5;

// One lock for every hook of the process, held around each transaction (exclusive) and to read
// a hook's state (shared): two transactions suspending each other's threads would deadlock.
class PatchLock {
 public:
  explicit PatchLock(bool exclusive);
  ~PatchLock();
  PatchLock(const PatchLock&) = delete;
  PatchLock& operator=(const PatchLock&) = delete;

 private:
  bool exclusive_;
};

// Replaces the kPatchSize bytes at `address`, which must still hold `expected`, with
// `replacement`, while the other threads of the process are held; a thread found inside the
// replaced bytes is moved with `redirect` (the patch is refused when it cannot be). Call with
// the PatchLock held exclusively. False, reason in *error, when nothing was written.
bool WriteCode(uint8_t* address,
               const uint8_t* expected,
               const uint8_t* replacement,
               const Redirect& redirect,
               std::string* error);

}  // namespace inline_hook

}  // namespace dz

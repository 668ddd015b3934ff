#include "api/hook/code_patch.h"

#include <windows.h>

#include <cstring>

#include <fmt/format.h>

#include "api/hook/code_memory.h"

namespace dz {

namespace inline_hook {

namespace {

// An SRW lock needs neither construction nor destruction.
SRWLOCK g_patch_lock = SRWLOCK_INIT;

// Replaces the kPatchSize bytes at `address`, which must still hold `expected`. With the 8
// bytes from `address` inside one cache line, one locked CMPXCHG8B writes them (keeping the 3
// bytes after the patch), so even a thread that was not held sees either the old or the new
// instruction; otherwise the bytes are written one by one while the other threads are held.
void StoreCode(uint8_t* address, const uint8_t* replacement, bool locked) {
  if (locked) {
    uint64_t current;
    std::memcpy(&current, address, sizeof(current));
    for (int attempt = 0; attempt < 64; ++attempt) {
      uint64_t desired = current;
      std::memcpy(&desired, replacement, kPatchSize);  // little endian: the low five bytes
      if (__atomic_compare_exchange_n(reinterpret_cast<uint64_t*>(address), &current, desired,
                                      false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return;
    }
  }
  for (size_t i = 0; i < kPatchSize; ++i)
    reinterpret_cast<volatile uint8_t*>(address)[i] = replacement[i];
}

}  // namespace

PatchLock::PatchLock(bool exclusive) : exclusive_(exclusive) {
  if (exclusive_)
    AcquireSRWLockExclusive(&g_patch_lock);
  else
    AcquireSRWLockShared(&g_patch_lock);
}

PatchLock::~PatchLock() {
  if (exclusive_)
    ReleaseSRWLockExclusive(&g_patch_lock);
  else
    ReleaseSRWLockShared(&g_patch_lock);
}

bool WriteCode(uint8_t* address,
               const uint8_t* expected,
               const uint8_t* replacement,
               const Redirect& redirect,
               std::string* error) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  const bool locked = (at & 63) <= 64 - sizeof(uint64_t) && ReadableBytes(address, 8) == 8;
  const size_t span = locked ? sizeof(uint64_t) : kPatchSize;

  HeldThreads threads;
  if (!threads.Open(error))
    return false;

  DWORD old_protect = 0;
  if (!VirtualProtect(address, span, PAGE_EXECUTE_READWRITE, &old_protect)) {
    *error = fmt::format("cannot make the code writable (error {})", GetLastError());
    return false;
  }

  // Nothing below allocates, logs or takes a lock until the threads run again: a held thread
  // may own the heap lock, so even the reason of a refusal is only a literal until then.
  threads.SuspendAll();
  const char* refusal = nullptr;
  if (std::memcmp(address, expected, kPatchSize) != 0) {
    refusal = "the bytes changed while the patch was being prepared";
  } else if (!threads.MoveOutOf(at, kPatchSize, redirect)) {
    refusal = "a thread stopped inside the patched bytes could not be moved";
  } else {
    StoreCode(address, replacement, locked);
    FlushInstructionCache(GetCurrentProcess(), address, kPatchSize);
  }
  threads.ResumeAll();

  DWORD ignored = 0;
  VirtualProtect(address, span, old_protect, &ignored);
  if (refusal)
    *error = refusal;
  return refusal == nullptr;
}

}  // namespace inline_hook

}  // namespace dz

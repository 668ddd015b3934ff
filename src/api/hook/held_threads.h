// The other threads of the process, held still for the length of one patch, and moved out of
// the bytes being replaced.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dz {

namespace inline_hook {

// Places a thread found `offset` bytes into the replaced code somewhere equivalent (*moved);
// false when there is no such place. Called while the other threads are held: it must not
// allocate, log or take a lock.
using Redirect = std::function<bool(size_t offset, uintptr_t* moved)>;

// Everything that allocates happens in Open(), before any thread is stopped: a stopped thread
// may own the heap lock. Threads are resumed at the latest when the object goes away.
class HeldThreads {
 public:
  HeldThreads() = default;
  ~HeldThreads() { ResumeAll(); }
  HeldThreads(const HeldThreads&) = delete;
  HeldThreads& operator=(const HeldThreads&) = delete;

  // Opens every other thread of the process. False (reason in *error) when they cannot be
  // listed.
  bool Open(std::string* error);
  void SuspendAll();
  // Asks every held thread where it stands (which also waits until it has really stopped) and
  // moves threads stopped inside [start, start + size) with `redirect`. False when one of them
  // cannot be moved; nothing may be written then.
  bool MoveOutOf(uintptr_t start, size_t size, const Redirect& redirect);
  void ResumeAll();

 private:
  struct ScopedHandle {
    explicit ScopedHandle(HANDLE h) : handle(h) {}
    ~ScopedHandle() {
      if (handle && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    }
    ScopedHandle(ScopedHandle&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle& operator=(ScopedHandle&&) = delete;
    HANDLE handle;
  };
  struct Held {
    ScopedHandle thread;
    bool suspended;
  };
  std::vector<Held> threads_;
};

}  // namespace inline_hook

}  // namespace dz

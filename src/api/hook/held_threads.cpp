/*
 * Stops the other threads of the process while code bytes are replaced, and moves those stopped
 * inside the bytes elsewhere. Open collects the handles before anything is stopped; SuspendAll,
 * MoveOutOf and ResumeAll then work on that list in this order. The suspended flag beside each
 * handle records whether SuspendThread succeeded, so a thread that could not be stopped is neither
 * inspected nor resumed.
 */
#include "api/hook/held_threads.h"

#include <tlhelp32.h>

#include <cstring>

#include <fmt/format.h>

namespace dz {

namespace inline_hook {

bool HeldThreads::Open(std::string* error) {
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (snapshot.handle == INVALID_HANDLE_VALUE) {
    *error = fmt::format("cannot list the threads of the process (error {})", GetLastError());
    return false;
  }
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  THREADENTRY32 entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot.handle, &entry); more;
       more = Thread32Next(snapshot.handle, &entry)) {
    // A thread snapshot covers the whole system, hence the owner test; the calling thread is left
    // out because it could not resume itself.
    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self)
      continue;
    HANDLE thread = OpenThread(
        THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION,
        FALSE, entry.th32ThreadID);
    if (thread)  // a thread that ended meanwhile cannot run the function either
      threads_.push_back(Held{ScopedHandle(thread), false});
    entry.dwSize = sizeof(entry);
  }
  return true;
}

void HeldThreads::SuspendAll() {
  for (Held& held : threads_)
    held.suspended = SuspendThread(held.thread.handle) != static_cast<DWORD>(-1);
}

bool HeldThreads::MoveOutOf(uintptr_t start, size_t size, const Redirect& redirect) {
  for (Held& held : threads_) {
    if (!held.suspended)
      continue;
    CONTEXT context;
    std::memset(&context, 0, sizeof(context));
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(held.thread.handle, &context))
      continue;  // ending: it will not run user code again
    const uintptr_t eip = context.Eip;
    // With start 0x1000 and size 5, only 0x1001 to 0x1004 count as inside; 0x1005 is already past
    // the patch.
    if (eip <= start || eip >= start + size)
      continue;  // the first byte stays a valid entry: it becomes the jump
    uintptr_t moved = 0;
    if (!redirect(eip - start, &moved))
      return false;
    context.Eip = static_cast<DWORD>(moved);
    context.ContextFlags = CONTEXT_CONTROL;
    if (!SetThreadContext(held.thread.handle, &context))
      return false;
  }
  return true;
}

void HeldThreads::ResumeAll() {
  for (Held& held : threads_) {
    if (held.suspended)
      ResumeThread(held.thread.handle);
    // Clearing the flag keeps the destructor's later call from resuming the thread twice.
    held.suspended = false;
  }
}

}  // namespace inline_hook

}  // namespace dz

// The tests' waits: each one ends when its condition holds or its time is up, and says which.
// A wait looks at its condition between slices of a system wait; it never sleeps in place of
// an event the test could see.
#pragma once

#include <windows.h>

#include <functional>

namespace testwait {

constexpr DWORD kDefaultTimeoutMs = 10000;

// Dispatches the calling thread's messages until done() holds or timeout_ms pass; done() is
// asked after each batch of messages and at least every `slice_ms`.
inline bool PumpUntil(const std::function<bool()>& done,
                      DWORD timeout_ms = kDefaultTimeoutMs,
                      DWORD slice_ms = 10) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done())
      return true;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeout_ms)
      return false;
    const DWORD left = timeout_ms - elapsed;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, left < slice_ms ? left : slice_ms, QS_ALLINPUT);
  }
}

// Dispatches the calling thread's messages for about `ms`: the way to show that something does
// not happen.
inline void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

// Waits, dispatching nothing, until done() holds or timeout_ms pass; done() is asked every
// `poll_ms`. For conditions other threads make true.
inline bool WaitUntil(const std::function<bool()>& done,
                      DWORD timeout_ms = kDefaultTimeoutMs,
                      DWORD poll_ms = 5) {
  const DWORD start = GetTickCount();
  while (!done()) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeout_ms)
      return false;
    const DWORD left = timeout_ms - elapsed;
    Sleep(left < poll_ms ? left : poll_ms);
  }
  return true;
}

// Waits until done() holds or timeout_ms pass, handling only the messages other threads send to
// this thread's windows: posted messages stay queued.
inline bool WaitHandlingSentOnly(const std::function<bool()>& done,
                                 DWORD timeout_ms = kDefaultTimeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    // Delivers pending sent messages; removes nothing from the posted queue.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    if (done())
      return true;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeout_ms)
      return false;
    const DWORD left = timeout_ms - elapsed;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, left < 5 ? left : 5, QS_SENDMESSAGE);
  }
}

}  // namespace testwait

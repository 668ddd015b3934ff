// A positive proof that nothing more is on its way to the host: a closure queued on a home-thread
// handle behind everything already queued there has run. Tests that expect a report NOT to reach
// the host wait for this instead of pumping for a while and hoping.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "include/internal/cef_ptr.h"
#include "support/wait.h"

namespace testwait {

// Dispatches the calling thread's messages until a thread message it posts to itself now comes
// back: every message posted to this thread (or its windows) before it, and every message sent
// to it meanwhile, has been handled by then. False after |timeout_ms|.
inline bool FlushOwnQueue(DWORD timeout_ms = 10000) {
  static const UINT marker = RegisterWindowMessageW(L"DzTestQueueFlushMarker");
  static std::atomic<WPARAM> next_cookie{1};
  const WPARAM cookie = next_cookie++;
  if (!marker || !PostThreadMessageW(GetCurrentThreadId(), marker, cookie, 0))
    return false;
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!msg.hwnd && msg.message == marker) {
        if (msg.wParam == cookie)
          return true;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (GetTickCount() - start > timeout_ms)
      return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// Called on |handle|'s home thread: runs that thread's messages until a closure posted now to
// |handle|, which runs after every closure queued for it before, has run. False when it could
// not be posted (the handle is closed) or did not run within |timeout_ms|.
template <class Self>
bool FlushHomeQueue(CefRefPtr<Self> handle, DWORD timeout_ms = 10000) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  if (!handle || !handle->AsyncPost(handle, [ran] { ran->store(true); }))
    return false;
  return PumpUntil([&] { return ran->load(); }, timeout_ms);
}

}  // namespace testwait

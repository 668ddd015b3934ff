// Test double of the engine's named threads: a UI thread and an IO thread, each a real Win32
// thread with a message loop, behind CefPostTask, CefPostDelayedTask and CefCurrentlyOn.
#pragma once

#include <windows.h>

#include <functional>

#include "include/cef_task.h"

namespace fakes {

// Starts both threads (once; later calls do nothing). Tasks posted before are refused.
void StartEngineThreads();
// Stops both threads; tasks still queued are dropped (and released) unrun.
void StopEngineThreads();

DWORD EngineThreadId(CefThreadId thread);

// Runs `fn` on the engine thread and waits for it, dispatching the calling thread's messages
// meanwhile (the engine thread may send messages to windows of the caller). False when the
// thread does not run or `fn` did not finish within `timeout_ms`.
bool RunOnEngineThread(CefThreadId thread, std::function<void()> fn, DWORD timeout_ms = 10000);
// Runs `fn` on the engine thread and waits for it without dispatching the calling thread's
// messages, so that what `fn` posts to the caller stays queued until the caller pumps. `fn` must
// not send messages to windows of the caller. False as for RunOnEngineThread.
bool RunOnEngineThreadHoldingMessages(CefThreadId thread,
                                      std::function<void()> fn,
                                      DWORD timeout_ms = 10000);
// Waits until every task posted to the thread before this call has run.
bool FlushEngineThread(CefThreadId thread, DWORD timeout_ms = 10000);

}  // namespace fakes

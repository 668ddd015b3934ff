// The engine's named threads: the UI thread (a Win32 message loop) and the IO thread (a task
// thread), which serve CefPostTask, CefPostDelayedTask and CefCurrentlyOn.
#pragma once

#include <windows.h>

#include <cstdint>

#include "include/cef_task.h"

namespace dzengine {

// Starts both threads; the UI thread is running its message loop when this returns true. On
// failure nothing is left running. Called by CefInitialize; tests of the threads call it alone.
bool StartEngineThreads();
// Stops both threads. Tasks still queued are released on their own thread without running;
// posting fails from the moment this starts. Must not be called on an engine thread.
void StopEngineThreads();

// Thread ids (0 while not running), e.g. for waits that must not happen on the UI thread.
DWORD UiThreadId();
DWORD IoThreadId();

}  // namespace dzengine

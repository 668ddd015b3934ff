// Tasks and the engine's named threads.
#pragma once

#include <cstdint>

#include "include/cef_base.h"

enum cef_thread_id_t {
  TID_UI = 0,  // the engine's UI thread: windows and client callbacks
  TID_FILE_BACKGROUND,
  TID_FILE_USER_VISIBLE,
  TID_FILE_USER_BLOCKING,
  TID_PROCESS_LAUNCHER,
  TID_IO,  // network, resource handlers, URL requests, cookies
  TID_RENDERER,
};
using CefThreadId = cef_thread_id_t;

class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

// True when called on the given thread. Only TID_UI and TID_IO are real threads; the file and
// launcher ids are served by the IO thread.
bool CefCurrentlyOn(CefThreadId thread_id);
// Queues a task; false when the thread is not running.
bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, int64_t delay_ms);

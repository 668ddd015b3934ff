// CefPostTask, CefPostDelayedTask and CefCurrentlyOn over the UI and IO threads.
#include "src/threads/engine_threads.h"

#include <fmt/format.h>

#include "src/base/engine_log.h"
#include "src/threads/io_thread.h"
#include "src/threads/ui_thread.h"

namespace dzengine {
namespace {

// The two threads live as long as the process; they are started and stopped by the engine.
UiThread& Ui() {
  // Built on first use, so asking for the current thread before the engine has started is answered
  // with false instead of touching an unconstructed object.
  static UiThread thread;
  return thread;
}

IoThread& Io() {
  static IoThread thread;
  return thread;
}

// These ids share one thread, so their tasks run one after another, and a slow file task delays
// the IO tasks behind it.
bool ServedByIo(CefThreadId id) {
  switch (id) {
    case TID_IO:
    case TID_FILE_BACKGROUND:
    case TID_FILE_USER_VISIBLE:
    case TID_FILE_USER_BLOCKING:
    case TID_PROCESS_LAUNCHER:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool StartEngineThreads() {
  // Start refuses when the thread is already running, so a second call returns false here and
  // leaves the running threads alone.
  if (!Ui().Start())
    return false;
  if (!Io().Start()) {
    Ui().Stop();
    return false;
  }
  return true;
}

void StopEngineThreads() {
  // Both are checked before either is stopped. A call on the UI thread would otherwise end the IO
  // thread and then fail to stop its own.
  if (Ui().IsCurrent() || Io().IsCurrent()) {
    LogDebug("engine: the engine threads cannot be stopped from one of them");
    return;
  }
  Io().Stop();
  Ui().Stop();
}

DWORD UiThreadId() {
  return Ui().thread_id();
}

DWORD IoThreadId() {
  return Io().thread_id();
}

}  // namespace dzengine

bool CefCurrentlyOn(CefThreadId thread_id) {
  if (thread_id == TID_UI)
    return dzengine::Ui().IsCurrent();
  if (dzengine::ServedByIo(thread_id))
    return dzengine::Io().IsCurrent();
  return false;
}

bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task) {
  return CefPostDelayedTask(thread_id, std::move(task), 0);
}

bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, int64_t delay_ms) {
  if (!task)
    return false;
  if (thread_id == TID_UI)
    return dzengine::Ui().Post(std::move(task), delay_ms);
  if (dzengine::ServedByIo(thread_id))
    return dzengine::Io().Post(std::move(task), delay_ms);
  // An id with no thread behind it ends here, and the task reference is dropped without running.
  dzengine::LogDebug(
      fmt::format("engine: no thread {} to post a task to", static_cast<int>(thread_id)));
  return false;
}

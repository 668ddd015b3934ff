// The engine's UI thread: a Win32 thread pumping every message of its queue, with a hidden
// message-only window through which posted tasks arrive.
//
// Tasks run from the window's procedure, so they keep running inside modal loops (menus, message
// boxes) that other code starts on this thread. Delayed tasks are driven by a window timer.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>

#include "src/threads/task_queue.h"
#include "src/platform/win32_thread.h"

namespace dzengine {

class UiThread {
 public:
  UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Starts the thread and waits (bounded) until its window exists. Call from one controlling
  // thread, like Stop.
  bool Start();
  // Refuses new tasks, ends the message loop and waits for the thread (bounded). Queued tasks
  // are released on the UI thread without running.
  void Stop();

  bool Post(CefRefPtr<CefTask> task, int64_t delay_ms) {
    return queue_.Post(std::move(task), delay_ms);
  }
  bool IsCurrent() const;
  DWORD thread_id() const { return thread_id_.load(std::memory_order_acquire); }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void ThreadMain(HANDLE ready_event);
  // Posts a wake-up message unless kMaxQueuedWakes are queued already.
  void Wake();
  // Counts one wake-up message off (never below zero).
  void WakeArrived();
  // Posts one for tasks left ready unless one is queued already.
  void WakeForRest();
  void RunTasks();
  void ArmTimer();
  void DisarmTimer();

  TaskQueue queue_;
  Win32Thread thread_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<DWORD> thread_id_{0};
  // Wake-up messages posted and not yet handled by the window.
  std::atomic<int> queued_wakes_{0};
  // Only on the UI thread: the delayed-task timer and when it fires.
  bool timer_armed_ = false;
  TaskQueue::Clock::time_point timer_due_;
  std::mutex leftovers_mutex_;
  TaskQueue::Tasks leftovers_;
};

}  // namespace dzengine

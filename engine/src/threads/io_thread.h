// The engine's IO thread: a plain task thread (no message loop). The file and process-launcher
// thread ids of the API are served by it too.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>

#include "src/threads/task_queue.h"
#include "src/platform/win32_thread.h"

namespace dzengine {

class IoThread {
 public:
  IoThread() = default;
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  bool Start();
  // Refuses new tasks and waits (bounded) for the thread; queued tasks are released on the IO
  // thread without running.
  void Stop();

  bool Post(CefRefPtr<CefTask> task, int64_t delay_ms) {
    return queue_.Post(std::move(task), delay_ms);
  }
  bool IsCurrent() const;
  DWORD thread_id() const { return thread_id_.load(std::memory_order_acquire); }

 private:
  void ThreadMain();

  TaskQueue queue_;
  Win32Thread thread_;
  std::atomic<DWORD> thread_id_{0};
  std::mutex leftovers_mutex_;
  TaskQueue::Tasks leftovers_;
};

}  // namespace dzengine

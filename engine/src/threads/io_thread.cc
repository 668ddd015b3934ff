/*
 * Runs posted tasks in batches on one dedicated thread. Start opens the queue and launches
 * ThreadMain, which blocks in the queue until tasks are ready or the queue closes. Stop closes the
 * queue and passes the unrun tasks through leftovers_, so that the IO thread, not the stopping
 * one, releases them before it ends.
 */
#include "src/threads/io_thread.h"

#include <fmt/format.h>

#include "src/base/engine_log.h"

namespace dzengine {
namespace {

constexpr size_t kTasksPerBatch = 32;
constexpr DWORD kStopTimeoutMs = 10000;

}  // namespace

bool IoThread::Start() {
  if (thread_.running())
    return false;
  // Must come before the thread starts: on a closed queue the first wait returns an empty batch,
  // which ends the loop.
  queue_.Open();
  if (!thread_.Start([this] { ThreadMain(); })) {
    queue_.Close();
    LogDebug("engine: cannot create the IO thread");
    return false;
  }
  // ThreadMain stores the same id itself. Whichever comes first, both the first task and the
  // caller returning from Start find it set.
  thread_id_.store(thread_.id(), std::memory_order_release);
  return true;
}

void IoThread::Stop() {
  if (!thread_.running())
    return;
  if (IsCurrent()) {
    LogDebug("engine: the IO thread cannot stop itself");
    return;
  }
  {
    // Closed under the lock, so the thread picks the leftovers up only once they are all there.
    std::lock_guard<std::mutex> lock(leftovers_mutex_);
    TaskQueue::Tasks pending = queue_.Close();  // also wakes the thread
    for (auto& task : pending)
      leftovers_.push_back(std::move(task));
  }
  if (!thread_.Join(kStopTimeoutMs)) {
    LogDebug("engine: the IO thread did not end in time; left to finish on its own");
    thread_.Detach();
    return;
  }
  thread_id_.store(0, std::memory_order_release);
}

bool IoThread::IsCurrent() const {
  const DWORD id = thread_id();
  return id != 0 && id == GetCurrentThreadId();
}

void IoThread::ThreadMain() {
  thread_id_.store(GetCurrentThreadId(), std::memory_order_release);
  LogDebug(fmt::format("engine: IO thread {} running", GetCurrentThreadId()));
  for (;;) {
    TaskQueue::Tasks batch = queue_.WaitAndTake(kTasksPerBatch);
    if (batch.empty())
      break;  // closed
    for (auto& task : batch) {
      // Checked before each task, so a stop in mid-batch skips the rest, which is released with
      // the batch on this thread.
      if (!queue_.IsOpen())
        break;
      try {
        task->Execute();
      } catch (...) {
        LogDebug("engine: an IO task threw an exception");
      }
      task = nullptr;
    }
  }
  TaskQueue::Tasks leftovers;
  {
    // Blocks until Stop has moved everything over; the tasks are then released outside the lock.
    std::lock_guard<std::mutex> lock(leftovers_mutex_);
    leftovers.swap(leftovers_);
  }
  if (!leftovers.empty())
    LogDebug(fmt::format("engine: {} IO task(s) dropped at shutdown", leftovers.size()));
  leftovers.clear();
  LogDebug("engine: IO thread ended");
}

}  // namespace dzengine

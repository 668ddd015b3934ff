// The queue behind each engine thread: tasks to run now and delayed tasks ordered by due time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "include/cef_task.h"

namespace dzengine {

// Thread safe. Tasks posted with the same due time run in the order they were posted; a delayed
// task runs once its due time has come, after the tasks that were ready before it.
class TaskQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using Tasks = std::vector<CefRefPtr<CefTask>>;

  // |on_post| is called (outside the lock) after every accepted task, to wake the thread.
  explicit TaskQueue(std::function<void()> on_post = nullptr);
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Starts accepting tasks; tasks of an earlier run are gone by then.
  void Open();
  // Stops accepting tasks and hands back every one still queued (for the caller to release on
  // the right thread, outside any lock).
  Tasks Close();
  bool IsOpen() const;

  // False, and the task released before returning, when the queue is closed. A delay of zero or
  // less means "now".
  bool Post(CefRefPtr<CefTask> task, int64_t delay_ms);

  // Up to |max| tasks that are ready now, in order.
  Tasks TakeReady(size_t max);
  // Time until the earliest delayed task is due: zero when tasks are ready now, negative when
  // there is nothing queued at all.
  std::chrono::milliseconds TimeToNextTask() const;

  // For threads without a message loop: waits until tasks are ready (or the queue closes) and
  // takes them. Empty when the queue is closed.
  Tasks WaitAndTake(size_t max);

 private:
  void PromoteDueLocked(Clock::time_point now);

  std::function<void()> on_post_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  uint64_t sequence_ = 0;
  std::deque<CefRefPtr<CefTask>> ready_;
  std::map<std::pair<Clock::time_point, uint64_t>, CefRefPtr<CefTask>> delayed_;
};

}  // namespace dzengine

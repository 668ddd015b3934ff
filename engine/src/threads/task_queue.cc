/*
 * Holds tasks in two places: ready_, in running order, and delayed_, sorted by due time. Due tasks
 * move from the second to the first whenever a consumer takes some. A consumer either blocks in
 * WaitAndTake or polls TakeReady and asks TimeToNextTask how long it may sleep. One mutex guards
 * all of this state, while wake-ups happen after it is unlocked.
 */
#include "src/threads/task_queue.h"

#include <algorithm>

namespace dzengine {

TaskQueue::TaskQueue(std::function<void()> on_post) : on_post_(std::move(on_post)) {}

void TaskQueue::Open() {
  // Declared outside the locked block, so old tasks are released after the unlock. A task whose
  // destructor posts again would otherwise lock the same mutex twice.
  Tasks stale;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& task : ready_)
      stale.push_back(std::move(task));
    for (auto& entry : delayed_)
      stale.push_back(std::move(entry.second));
    ready_.clear();
    delayed_.clear();
    open_ = true;
  }
}

TaskQueue::Tasks TaskQueue::Close() {
  Tasks pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    pending.reserve(ready_.size() + delayed_.size());
    for (auto& task : ready_)
      pending.push_back(std::move(task));
    for (auto& entry : delayed_)
      pending.push_back(std::move(entry.second));
    ready_.clear();
    delayed_.clear();
  }
  // Wakes a blocked WaitAndTake, which then sees open_ false and returns empty.
  cv_.notify_all();
  return pending;
}

bool TaskQueue::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool TaskQueue::Post(CefRefPtr<CefTask> task, int64_t delay_ms) {
  if (!task)
    return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_)
      return false;
    if (delay_ms <= 0) {
      ready_.push_back(std::move(task));
    } else {
      // A year is "never" for a task; longer delays would overflow the clock.
      constexpr int64_t kMaxDelayMs = 365ll * 24 * 60 * 60 * 1000;
      const auto due = Clock::now() + std::chrono::milliseconds(std::min(delay_ms, kMaxDelayMs));
      // The sequence number keeps keys unique: with equal due times the map would otherwise refuse
      // the second task.
      delayed_.emplace(std::make_pair(due, sequence_++), std::move(task));
    }
  }
  // Needed for delayed tasks too, since the new one may be due before the time the waiter sleeps
  // until.
  cv_.notify_one();
  if (on_post_)
    on_post_();
  return true;
}

// The caller must hold mutex_. With tasks due at 40, 90 and 120 and |now| at 100, the first two
// join the back of ready_ in that order and the third stays.
void TaskQueue::PromoteDueLocked(Clock::time_point now) {
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    ready_.push_back(std::move(delayed_.begin()->second));
    delayed_.erase(delayed_.begin());
  }
}

TaskQueue::Tasks TaskQueue::TakeReady(size_t max) {
  Tasks out;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_)
    return out;
  PromoteDueLocked(Clock::now());
  while (!ready_.empty() && out.size() < max) {
    out.push_back(std::move(ready_.front()));
    ready_.pop_front();
  }
  return out;
}

std::chrono::milliseconds TaskQueue::TimeToNextTask() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ready_.empty())
    return std::chrono::milliseconds(0);
  if (delayed_.empty())
    return std::chrono::milliseconds(-1);
  const auto now = Clock::now();
  const auto due = delayed_.begin()->first.first;
  if (due <= now)
    return std::chrono::milliseconds(0);
  // Rounded up, so that a wake-up never comes before the task is due.
  return std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

TaskQueue::Tasks TaskQueue::WaitAndTake(size_t max) {
  Tasks out;
  std::unique_lock<std::mutex> lock(mutex_);
  // Every wake-up, whether by a post, a close, a due time or for no reason, goes through all the
  // checks again.
  for (;;) {
    if (!open_)
      return out;
    PromoteDueLocked(Clock::now());
    if (!ready_.empty())
      break;
    if (delayed_.empty())
      cv_.wait(lock);
    else
      cv_.wait_until(lock, delayed_.begin()->first.first);
  }
  // Tasks beyond |max| stay in ready_, and the next call takes them without waiting.
  while (!ready_.empty() && out.size() < max) {
    out.push_back(std::move(ready_.front()));
    ready_.pop_front();
  }
  return out;
}

}  // namespace dzengine

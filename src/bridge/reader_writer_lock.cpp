/*
 * Builds the lock from counters guarded by a mutex, which is held only while they are checked or
 * changed, not while a caller owns the lock.
 */
#include "bridge/reader_writer_lock.h"

namespace dz {

namespace bridge {

void ReaderWriterLock::lock() {
  std::unique_lock<std::mutex> guard(mutex_);
  // Counted before the wait, so new readers hold back at once and a steady stream of them cannot
  // starve the writer.
  ++writers_waiting_;
  writers_cv_.wait(guard, [this] { return !writing_ && readers_ == 0; });
  --writers_waiting_;
  writing_ = true;
}

void ReaderWriterLock::unlock() {
  std::lock_guard<std::mutex> guard(mutex_);
  writing_ = false;
  if (writers_waiting_ > 0)
    writers_cv_.notify_one();
  else
    readers_cv_.notify_all();
}

// Not recursive: a thread that already shares the lock would deadlock here if a writer had begun
// waiting in between.
void ReaderWriterLock::lock_shared() {
  std::unique_lock<std::mutex> guard(mutex_);
  readers_cv_.wait(guard, [this] { return !writing_ && writers_waiting_ == 0; });
  ++readers_;
}

bool ReaderWriterLock::try_lock_shared() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (writing_ || writers_waiting_ > 0)
    return false;
  ++readers_;
  return true;
}

void ReaderWriterLock::unlock_shared() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Only the last reader out can let a writer in; with three readers, the first two leave without
  // waking one.
  if (--readers_ == 0 && writers_waiting_ > 0)
    writers_cv_.notify_one();
}

}  // namespace bridge

}  // namespace dz

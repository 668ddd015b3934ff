// A reader-writer lock that prefers writers: lookups share it, changes take it alone, and while
// a writer holds it or waits for it, new readers wait. Usable with std::unique_lock (exclusive)
// and std::shared_lock (shared).
#pragma once

#include <condition_variable>
#include <mutex>

namespace dz {

namespace bridge {

class ReaderWriterLock {
 public:
  ReaderWriterLock() = default;
  ReaderWriterLock(const ReaderWriterLock&) = delete;
  ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  // Shares the lock only if that needs no wait: false while a writer holds it or waits for it.
  bool try_lock_shared();
  void unlock_shared();

 private:
  std::mutex mutex_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  int readers_ = 0;
  int writers_waiting_ = 0;
  bool writing_ = false;
};

}  // namespace bridge

}  // namespace dz

/*
 * Finds config.ini, or the file a test put in its place, and answers two yes/no settings from it.
 * Each answer is cached for about a second, so frequent callers don't read the file every time,
 * yet an edit takes effect without a restart.
 */
#include "api/config.h"

#include <windows.h>

#include <chrono>
#include <mutex>

#include "api/process_state.h"
#include "common/paths.h"

namespace dz {

namespace config {
namespace {

constexpr int64_t kCacheMs = 1000;

std::mutex& FileLock() {
  static std::mutex lock;
  return lock;
}

std::wstring& TestFile() {
  static std::wstring file;
  return file;
}

// One cached boolean reading of config.ini.
class CachedFlag {
 public:
  // The reader runs under the lock, so callers arriving together share one reading. It must not
  // ask for the same flag again: the mutex is not recursive.
  template <class Reader>
  bool Get(Reader read) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto now = std::chrono::steady_clock::now();
    // read_at_ means nothing until valid_ is set. A value read at 0 ms is still served at 1000 ms
    // and read again at 1001 ms.
    if (valid_ &&
        std::chrono::duration_cast<std::chrono::milliseconds>(now - read_at_).count() <= kCacheMs)
      return value_;
    value_ = read();
    read_at_ = now;
    valid_ = true;
    return value_;
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    valid_ = false;
  }

 private:
  std::mutex lock_;
  bool valid_ = false;
  bool value_ = false;
  std::chrono::steady_clock::time_point read_at_;
};

CachedFlag& DevModeCache() {
  static CachedFlag cache;
  return cache;
}

CachedFlag& ContextMenuCache() {
  static CachedFlag cache;
  return cache;
}

}  // namespace

std::wstring ConfigFile() {
  {
    std::lock_guard<std::mutex> guard(FileLock());
    if (!TestFile().empty())
      return TestFile();
  }
  return ConfigFilePath();
}

void SetConfigFileForTesting(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(FileLock());
  TestFile() = path;
}

bool IsDevMode() {
  return DevModeCache().Get([] { return ReadIniInt(L"Cef", L"DevMode", 0, ConfigFile()) != 0; });
}

bool IsContextMenuEnabled() {
  // The forced state is checked inside the cached reader, so a change to it can also take a second
  // to show.
  return ContextMenuCache().Get([] {
    if (process_state::ContextMenuForced())
      return true;
    return ReadIniInt(L"Cef", L"ContextMenu", 1, ConfigFile()) != 0;
  });
}

// Without this, a flag read from the previous file could outlast SetConfigFileForTesting.
void ResetCacheForTesting() {
  DevModeCache().Reset();
  ContextMenuCache().Reset();
}

}  // namespace config

}  // namespace dz

/*
 * Keeps a process-wide map of named loggers and turns messages that pass the threshold into
 * timestamped lines for the attached appenders. The severity methods read the atomic level without
 * locking, and log() then holds the logger's mutex while it formats and delivers. The registry has
 * its own mutex, used just for lookup.
 */
#include "log/logger.h"

#include <windows.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace riveve {
namespace log {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Logger>> loggers;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

std::shared_ptr<Logger> Logger::get(const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // operator[] inserts a null pointer for an unknown name, and the reference lets the new logger
  // fill that same slot.
  std::shared_ptr<Logger>& logger = registry.loggers[name];
  if (!logger)
    logger = std::make_shared<Logger>();
  return logger;
}

std::shared_ptr<Logger> Logger::addAppender(std::shared_ptr<Appender> appender) {
  if (appender) {
    std::lock_guard<std::mutex> lock(mutex_);
    appenders_.push_back(std::move(appender));
  }
  // This needs a logger owned by a shared_ptr, as get() creates it; otherwise shared_from_this()
  // throws.
  return shared_from_this();
}

std::shared_ptr<Logger> Logger::removeAppender(const std::shared_ptr<Appender>& appender) {
  std::shared_ptr<Appender> detached;  // released after the lock, in case it closes a file
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removes the first match only, so an appender added twice stays attached once.
    auto it = std::find(appenders_.begin(), appenders_.end(), appender);
    if (it != appenders_.end()) {
      detached = std::move(*it);
      appenders_.erase(it);
    }
  }
  return shared_from_this();
}

std::shared_ptr<Logger> Logger::setLevel(int level) {
  std::lock_guard<std::mutex> lock(mutex_);
  level_.store(level);
  return shared_from_this();
}

// A message passes when its severity is at least the level: level 2 drops debug and info but keeps
// error and fatal, and level 4 drops all four.
std::shared_ptr<Logger> Logger::debug(const std::string& message) {
  if (level_.load() < 1)
    log("DEBUG", message);
  return shared_from_this();
}

std::shared_ptr<Logger> Logger::info(const std::string& message) {
  if (level_.load() <= 1)
    log("INFO", message);
  return shared_from_this();
}

std::shared_ptr<Logger> Logger::error(const std::string& message) {
  if (level_.load() <= 2)
    log("ERROR", message);
  return shared_from_this();
}

std::shared_ptr<Logger> Logger::fatal(const std::string& message) {
  if (level_.load() <= 3)
    log("FATAL", message);
  return shared_from_this();
}

void Logger::log(const char* level_text, const std::string& message) {
  // Callers are host threads and engine callbacks: nothing may escape from here.
  try {
    // The mutex is not recursive, so an appender must not log to, or change, the logger that is
    // calling it. Reading the clock under the lock keeps timestamps in delivery order.
    std::lock_guard<std::mutex> lock(mutex_);
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The message is an argument and not the format string, so braces in it are printed as they
    // are.
    const std::string line = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}:{:03} {} - {}",
                                         now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                                         now.wSecond, now.wMilliseconds, level_text, message);
    for (const std::shared_ptr<Appender>& entry : appenders_) {
      std::shared_ptr<Appender> appender = entry;
      try {
        appender->append(line);
      } catch (...) {
        // One failing appender must not keep the line from the others.
      }
    }
  } catch (...) {
  }
}

}  // namespace log
}  // namespace riveve

// riveve::log — named loggers with a level threshold feeding finished lines to appenders.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace riveve {
namespace log {

// <windows.h> defines ERROR as a macro; keep it out of the way so this header may be included
// after it.
#pragma push_macro("ERROR")
#undef ERROR
enum LogLevel { DEBUG = 0, INFO = 1, ERROR = 2, FATAL = 3 };
#pragma pop_macro("ERROR")

// Receives one finished line (no line end) at a time, always under its logger's mutex.
class Appender {
 public:
  virtual ~Appender() = default;
  virtual void append(const std::string& line) = 0;
};

class Logger : public std::enable_shared_from_this<Logger> {
 public:
  // The registered logger of that name, created (level 0, no appenders) when missing.
  static std::shared_ptr<Logger> get(const std::string& name);

  std::shared_ptr<Logger> addAppender(std::shared_ptr<Appender> appender);
  // Detaches |appender| (compared by identity); nothing happens when it is not attached.
  std::shared_ptr<Logger> removeAppender(const std::shared_ptr<Appender>& appender);
  std::shared_ptr<Logger> setLevel(int level);
  int level() const { return level_.load(std::memory_order_relaxed); }

  std::shared_ptr<Logger> debug(const std::string& message);
  std::shared_ptr<Logger> info(const std::string& message);
  std::shared_ptr<Logger> error(const std::string& message);
  std::shared_ptr<Logger> fatal(const std::string& message);

  Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  void log(const char* level_text, const std::string& message);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Appender>> appenders_;
  std::atomic<int> level_{0};
};

}  // namespace log
}  // namespace riveve

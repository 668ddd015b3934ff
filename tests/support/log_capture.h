// Keeps every line the library's default logger writes while it lives.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "log/logger.h"

namespace testlog {

// Hangs a shared sink on the logger named "" at construction and takes it off at destruction. The
// sink's append and lines() lock the same mutex, so a test can search a copy of the lines while
// other threads still log.
class LogCapture : public testlog::LogLines<LogCapture> {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    riveve::log::Logger::get("")->addAppender(sink_);
  }
  ~LogCapture() { riveve::log::Logger::get("")->removeAppender(sink_); }
  // A copy would share the sink, and whichever object died first would detach it for both.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(sink_->mutex);
    return sink_->lines;
  }

 private:
  struct Sink : riveve::log::Appender {
    void append(const std::string& line) override {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    }
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace testlog

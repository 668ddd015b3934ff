// Keeps every line the library's default logger writes while it lives.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/logger.h"

namespace testlog {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    riveve::log::Logger::get("")->addAppender(sink_);
  }
  ~LogCapture() { riveve::log::Logger::get("")->removeAppender(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(sink_->mutex);
    return sink_->lines;
  }
  // Index of the first line containing |text| at or after |from|, or -1.
  int Find(const std::string& text, int from = 0) const {
    const std::vector<std::string> all = lines();
    for (int i = from < 0 ? 0 : from; i < static_cast<int>(all.size()); ++i) {
      if (all[i].find(text) != std::string::npos)
        return i;
    }
    return -1;
  }
  bool Contains(const std::string& text) const { return Find(text) >= 0; }
  // True when one line holds both texts (e.g. "ERROR" and a part of the message).
  bool Contains(const std::string& level, const std::string& text) const {
    for (const std::string& line : lines()) {
      if (line.find(level) != std::string::npos && line.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
  // Every line, each ending in "\n".
  std::string All() const {
    std::string all;
    for (const std::string& line : lines())
      all += line + "\n";
    return all;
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

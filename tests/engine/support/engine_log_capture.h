// The engine's log lines in its tests: every line the engine logs while a LogCapture lives, as
// "LEVEL - message" (LEVEL is DEBUG, INFO or ERROR), and on request an echo on standard error.
// One handler, installed in the engine on first use, hands each line to every live capture.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "include/cef_app.h"
#include "src/base/engine_log.h"

namespace engine_testlog {

class LogCapture;

namespace internal {

class FanOut : public CefLogHandler {
 public:
  static FanOut& Get() {
    static CefRefPtr<FanOut> instance = [] {
      CefRefPtr<FanOut> made(new FanOut());
      dzengine::SetLogHandler(made.get());
      return made;
    }();
    return *instance;
  }

  void OnLogMessage(cef_log_severity_t severity, const std::string& message) override {
    const char* level = severity >= LOGSEVERITY_ERROR  ? "ERROR"
                        : severity >= LOGSEVERITY_INFO ? "INFO"
                                                       : "DEBUG";
    const std::string line = std::string(level) + " - " + message;
    std::lock_guard<std::mutex> lock(mutex_);
    if (echo_)
      std::fprintf(stderr, "%s\n", line.c_str());
    for (std::vector<std::string>* lines : captures_)
      lines->push_back(line);
  }

  void Add(std::vector<std::string>* lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    captures_.push_back(lines);
  }
  void Remove(std::vector<std::string>* lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = captures_.begin(); it != captures_.end(); ++it) {
      if (*it == lines) {
        captures_.erase(it);
        return;
      }
    }
  }
  std::vector<std::string> Copy(const std::vector<std::string>* lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    return *lines;
  }
  void Echo() {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = true;
  }

 private:
  FanOut() = default;
  std::mutex mutex_;
  bool echo_ = false;
  std::vector<std::vector<std::string>*> captures_;
  IMPLEMENT_REFCOUNTING(FanOut);
};

}  // namespace internal

// Shows every engine line on standard error from now on.
inline void EchoEngineLogToStderr() {
  internal::FanOut::Get().Echo();
}

// Makes sure the engine logs to the tests' handler (a CefInitialize whose application gives
// no handler of its own keeps it).
inline void InstallEngineLogHandler() {
  internal::FanOut::Get();
}

class LogCapture : public testlog::LogLines<LogCapture> {
 public:
  LogCapture() { internal::FanOut::Get().Add(&lines_); }
  ~LogCapture() { internal::FanOut::Get().Remove(&lines_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return internal::FanOut::Get().Copy(&lines_); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace engine_testlog

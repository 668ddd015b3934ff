// Helpers for the logging tests: scratch directories, whole-file reads and line capture.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/logger.h"

namespace logtest {

// A fresh directory under the temp directory, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory with a trailing separator.
  const std::wstring& path() const { return path_; }
  std::string ansiPath() const;

 private:
  std::wstring path_;
};

void RemoveTree(const std::wstring& path);
bool FileExists(const std::string& name);
bool DirectoryExists(const std::wstring& name);
// Whole content of a file, opened shared like the appender's; empty when it cannot be read.
std::string ReadFile(const std::string& name);
void WriteFile(const std::string& name, const std::string& content);
// Lines of |text| split at "\n"; a last unterminated piece is kept as a line too.
std::vector<std::string> SplitLines(const std::string& text);

// Keeps every appended line.
class CaptureAppender : public riveve::log::Appender {
 public:
  void append(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Receives this process's debugger output (the DBWIN_BUFFER protocol) while it exists.
class DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  bool ok() const { return ok_; }
  // Every text received before a marker sent now; waits at most 10 s for the marker.
  std::vector<std::string> drain();

 private:
  void run();

  bool ok_ = false;
  HANDLE buffer_ready_ = nullptr;
  HANDLE data_ready_ = nullptr;
  HANDLE mapping_ = nullptr;
  const char* view_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::thread thread_;
};

}  // namespace logtest

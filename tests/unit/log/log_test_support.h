// Helpers for the logging tests: scratch directories, whole-file reads and line capture.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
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
// The permission bits of the file |name| as Linux reports them ("600"), read with `stat` run
// through /bin/sh; empty outside Wine or when they cannot be read.
std::string UnixMode(const std::string& name);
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

// Receives the debugger output of this process while it exists. OutputDebugString first raises
// a debug-print exception for an attached debugger; a vectored handler takes the text there, so
// nothing reaches the session-wide debugger buffer. (A reader of that shared buffer makes every
// other process's debugger output wait for it; when it goes away while others write, they queue
// up for seconds each.) One capture exists at a time.
class DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  bool ok() const { return handler_ != nullptr; }
  // Every text received so far, in order; the capture starts empty again.
  std::vector<std::string> drain();

 private:
  static LONG CALLBACK OnException(EXCEPTION_POINTERS* info);

  void* handler_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace logtest

// The appenders of riveve::log: debugger output, a plain file and a size-rolling file.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "log/append_file.h"
#include "log/logger.h"

namespace riveve {
namespace log {

// Raised when a directory for a log file cannot be created.
class FileSystemError : public std::runtime_error {
 public:
  FileSystemError() : std::runtime_error("create_directories(p): invalid argument") {}
};

// Sends every line to the debugger output (OutputDebugStringA), without a line end.
class TraceAppender : public Appender {
 public:
  static std::shared_ptr<TraceAppender> create();
  void append(const std::string& line) override;
};

// Appends every line, followed by "\n", to a file; the file is opened on first use.
class FileAppender : public Appender {
 public:
  // |filename| is in the ANSI code page.
  explicit FileAppender(std::string filename);

  // Succeeds when the file is open (already, or now). Creates the file's directory with all
  // missing ancestors first and raises FileSystemError when that fails.
  bool open();
  bool isOpen() const { return stream_.is_open(); }
  const std::string& filename() const { return filename_; }

  void append(const std::string& line) override;

 protected:
  void close() { stream_.close(); }
  std::int64_t size() const { return stream_.size(); }

  // open() that reports failure instead of raising.
  bool tryOpen();

 private:
  std::string filename_;
  AppendFile stream_;
};

// A FileAppender that moves its file to numbered backups (".1" newest) once it has grown past
// maxFileSize bytes.
class RollingFileAppender : public FileAppender {
 public:
  static constexpr std::int64_t kDefaultMaxFileSize = 5242880;
  static constexpr int kDefaultMaxBackupIndex = 10;

  // Opens |filename| (ANSI code page) at once. When it cannot be opened the appender stays
  // silent for good.
  static std::shared_ptr<RollingFileAppender> create(const std::string& filename);

  explicit RollingFileAppender(std::string filename);

  void setMaxFileSize(std::int64_t bytes) { maxFileSize = bytes; }
  void setMaxBackupIndex(int index) { maxBackupIndex = index; }

  void append(const std::string& line) override;

 private:
  void rollOver();

  std::int64_t maxFileSize = kDefaultMaxFileSize;
  int maxBackupIndex = kDefaultMaxBackupIndex;
};

}  // namespace log
}  // namespace riveve

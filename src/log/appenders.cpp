#include "log/appenders.h"

#include <windows.h>

#include <utility>

#include "common/owner_only_access.h"
#include "common/paths.h"
#include "common/string_convert.h"

namespace riveve {
namespace log {

namespace {

// Directory part of |filename|, worked out on UTF-16 text: in double-byte code pages a trail
// byte may look like a '\'. Empty when the name has no directory of its own.
std::wstring ParentDirectory(const std::string& filename) {
  const std::wstring wide = AnsiToWide(filename);
  // "C:\logs\a.log" gives "C:\logs"; "a.log" and "\a.log" give an empty text, and open() then
  // creates no directory.
  const size_t last = wide.find_last_of(L"\\/");
  if (last == std::wstring::npos || last == 0)
    return std::wstring();
  return wide.substr(0, last);
}

bool FileExists(const std::string& name) {
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file that is already missing counts as success, because the caller only needs the name to be
// free.
bool DeleteIfPresent(const std::string& name) {
  if (DeleteFileA(name.c_str()))
    return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::shared_ptr<TraceAppender> TraceAppender::create() {
  return std::make_shared<TraceAppender>();
}

void TraceAppender::append(const std::string& line) {
  OutputDebugStringA(line.c_str());
}

FileAppender::FileAppender(std::string filename) : filename_(std::move(filename)) {}

bool FileAppender::open() {
  if (stream_.is_open())
    return true;
  if (filename_.empty())
    return false;
  const std::wstring parent = ParentDirectory(filename_);
  if (!parent.empty() && !CreateDirectories(parent, nullptr))
    throw FileSystemError();
  return stream_.open(filename_);
}

bool FileAppender::tryOpen() {
  try {
    if (open())
      return true;
  } catch (const std::exception&) {
  }
  OutputDebugStringA(("riveve::log: cannot open " + filename_ + "\n").c_str());
  return false;
}

void FileAppender::append(const std::string& line) {
  if (!stream_.is_open() && !tryOpen())
    return;
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  stream_.write(text);
}

std::shared_ptr<RollingFileAppender> RollingFileAppender::create(const std::string& filename) {
  auto appender = std::make_shared<RollingFileAppender>(filename);
  appender->tryOpen();
  return appender;
}

RollingFileAppender::RollingFileAppender(std::string filename)
    : FileAppender(std::move(filename)) {}

void RollingFileAppender::append(const std::string& line) {
  if (!isOpen())
    return;
  // The check precedes the write, so a file of exactly 5242880 bytes still takes one more line and
  // rolls over on the next.
  if (size() > maxFileSize) {
    rollOver();
    if (!isOpen())
      return;  // the file could not be reopened: silent from now on
  }
  FileAppender::append(line);
}

void RollingFileAppender::rollOver() {
  const std::string& base = filename();
  auto backup = [&base](int k) { return base + "." + std::to_string(k); };

  close();
  const OwnerOnlyAccess owner_only;
  for (int k = maxBackupIndex - 1; k >= 1; --k) {
    const std::string from = backup(k);
    if (!FileExists(from))
      continue;
    const std::string to = backup(k + 1);
    if (!DeleteIfPresent(to))
      continue;
    if (MoveFileA(from.c_str(), to.c_str()))
      owner_only.ApplyTo(AnsiToWide(to));  // a backup made before the log was private
  }
  MoveFileA(base.c_str(), backup(1).c_str());
  tryOpen();
}

}  // namespace log
}  // namespace riveve

// A file opened for appending whole lines, shared for reading and writing with other processes
// of its owner.
#pragma once

#include <cstdint>
#include <string>

namespace riveve {
namespace log {

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens (creating when missing) |filename|, a path in the ANSI code page, and makes it
  // readable by its owner only (common/owner_only_access.h). Returns is_open().
  bool open(const std::string& filename);
  void close();
  bool is_open() const { return handle_ != nullptr; }

  // Writes |data| at the end of the file in one call; it is with the system when this returns.
  bool write(const std::string& data);

  // Current size of the file, which is where the next write goes; 0 when closed.
  std::int64_t size() const;

 private:
  void* handle_ = nullptr;  // HANDLE; null when closed
};

}  // namespace log
}  // namespace riveve

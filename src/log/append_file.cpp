#include "log/append_file.h"

#include <windows.h>

#include <climits>

#include "common/owner_only_access.h"
#include "common/string_convert.h"

namespace riveve {
namespace log {

AppendFile::~AppendFile() {
  close();
}

bool AppendFile::open(const std::string& filename) {
  close();
  // The log holds whole requests and answers: only its owner may read it. A new file is made
  // so; one made before (by an older version, say) is made so when it is opened.
  OwnerOnlyAccess owner_only;
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the current end of the file.
  HANDLE handle =
      CreateFileA(filename.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, owner_only.attributes(), OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS && !owner_only.ApplyTo(AnsiToWide(filename)))
    OutputDebugStringA(
        ("riveve::log: cannot make " + filename + " private to its owner\n").c_str());
  handle_ = handle;
  return true;
}

void AppendFile::close() {
  if (handle_) {
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
}

bool AppendFile::write(const std::string& data) {
  if (!handle_ || data.size() > static_cast<size_t>(INT_MAX))
    return false;
  const char* next = data.data();
  DWORD left = static_cast<DWORD>(data.size());
  while (left > 0) {
    DWORD written = 0;
    // WriteFile may take fewer bytes than asked, and a zero count would loop forever.
    if (!WriteFile(static_cast<HANDLE>(handle_), next, left, &written, nullptr) || written == 0)
      return false;
    next += written;
    left -= written;
  }
  return true;
}

std::int64_t AppendFile::size() const {
  LARGE_INTEGER size;
  if (!handle_ || !GetFileSizeEx(static_cast<HANDLE>(handle_), &size))
    return 0;
  return size.QuadPart;
}

}  // namespace log
}  // namespace riveve

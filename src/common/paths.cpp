/*
 * Derives directories from the paths of loaded modules and creates directory trees.
 * ModuleDirectory cuts the last separator off, while ExeDirectory keeps it so that ConfigFilePath
 * can append a file name directly. CreateDirectories works only with the path it is given: it
 * climbs to an existing ancestor, then creates the missing levels downwards.
 */
#include "common/paths.h"

#include <windows.h>

#include <vector>

namespace {

// The one text for every failure of CreateDirectories, whichever step failed.
constexpr wchar_t kCreateDirectoriesError[] = L"create_directories(p): invalid argument";

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Full path of |module| (null: the main module); empty on failure. Paths longer than MAX_PATH
// are read whole.
std::wstring ModuleFileName(HMODULE module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(module, buffer.data(), size);
    if (length == 0)
      return std::wstring();
    // A path that was cut returns the full buffer size, so only a smaller length means a whole
    // path.
    if (length < size)
      return std::wstring(buffer.data(), length);
    // The buffer grows from 260 by doubling; 66,560 units is the last size tried.
    if (buffer.size() >= 65536)
      return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

// An address inside this module, used to find the module's own handle.
void ModuleAnchor() {}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
  // count as a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
  // One character is kept, so that the root "\" does not become empty.
  while (path.size() > 1 && IsSeparator(path.back()))
    path.pop_back();
  return path;
}

// Parent of |path| (which has no trailing separator); empty when there is none.
std::wstring ParentOf(const std::wstring& path) {
  const size_t last = path.find_last_of(L"\\/");
  if (last == std::wstring::npos || last == 0)
    return std::wstring();
  return WithoutTrailingSeparators(path.substr(0, last));
}

bool Fail(std::wstring* error_text) {
  if (error_text)
    *error_text = kCreateDirectoriesError;
  return false;
}

}  // namespace

std::wstring StripLastPathComponent(const std::wstring& path) {
  const size_t last = path.find_last_of(L"\\/");
  // An empty path comes back empty, so ModuleDirectory is empty when the module's path cannot be
  // read.
  if (last == std::wstring::npos || last == 0)
    return path;
  return path.substr(0, last);
}

std::wstring DriveAndDirectory(const std::wstring& path) {
  const size_t last = path.find_last_of(L"\\/");
  if (last != std::wstring::npos)
    return path.substr(0, last + 1);
  if (path.size() >= 2 && path[1] == L':')
    return path.substr(0, 2);
  return std::wstring();
}

std::wstring ModuleDirectory() {
  HMODULE module = nullptr;
  // The flags make the call take an address instead of a name and leave the reference count alone,
  // so no FreeLibrary is due.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ModuleAnchor), &module)) {
    return std::wstring();
  }
  return StripLastPathComponent(ModuleFileName(module));
}

std::wstring ExeDirectory() {
  return DriveAndDirectory(ModuleFileName(nullptr));
}

std::wstring ConfigFilePath() {
  return ExeDirectory() + L"config.ini";
}

bool CreateDirectories(const std::wstring& dir, std::wstring* error_text) {
  if (dir.empty())
    return Fail(error_text);
  std::wstring current = WithoutTrailingSeparators(dir);

  // Walk up to the first ancestor that exists, remembering the missing ones.
  std::vector<std::wstring> missing;
  // For "C:\a\b\c" where only "C:\a" exists, this collects "C:\a\b\c" and then "C:\a\b". A
  // relative path may climb until nothing is left.
  while (!current.empty() && !Exists(current)) {
    missing.push_back(current);
    const std::wstring parent = ParentOf(current);
    if (parent == current)
      break;
    current = parent;
  }
  // A file in an ancestor's place fails here, before anything is created.
  if (!current.empty() && Exists(current) && !IsDirectory(current))
    return Fail(error_text);

  // Backwards, because the deepest directory was collected first and a parent must exist before
  // its child.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A failed creation is accepted when the directory is there by now, for instance made
    // meanwhile by another process.
    if (!CreateDirectoryW(it->c_str(), nullptr) && !IsDirectory(*it))
      return Fail(error_text);
  }
  if (!IsDirectory(dir))
    return Fail(error_text);
  return true;
}

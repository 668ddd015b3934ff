/*
 * Merges JSON overrides into preference files below a user data directory, one file per entry. For
 * each entry the path is built, its directory made, the present text read, the overrides merged in
 * memory and the result renamed over the file, so a failure at any step leaves the old file as it
 * was. Nothing locks a file between the read and the rename, so Chromium must not be running on
 * the directory meanwhile.
 */
#include "src/chromium/profile_preferences.h"

#include <windows.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "include/internal/cef_string.h"
#include "src/platform/win32_random.h"

namespace dzengine {
namespace {

// Preferences files are small; anything larger is not one of Chromium's.
constexpr DWORD kLargestFile = 64 * 1024 * 1024;

// Recurses only where both sides hold an object; an array, a null or a scalar replaces the slot
// whole. {"a":{"x":1,"y":2}} with the override {"a":{"y":3}} becomes {"a":{"x":1,"y":3}}.
void MergeInto(nlohmann::json& target, const nlohmann::json& overrides) {
  for (auto it = overrides.begin(); it != overrides.end(); ++it) {
    // A missing key gets a null slot here, which is no object, so the override is then copied in
    // entire.
    nlohmann::json& slot = target[it.key()];
    if (it->is_object() && slot.is_object())
      MergeInto(slot, *it);
    else
      slot = *it;
  }
}

// "C:\data\" and "Default/Preferences" give "C:\data\Default\Preferences".
std::wstring WindowsPath(const std::wstring& directory, const std::wstring& relative) {
  std::wstring path = directory;
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
    path.pop_back();
  path += L'\\';
  for (wchar_t c : relative)
    path += c == L'/' ? L'\\' : c;
  return path;
}

// The file's bytes; empty when it does not exist. False when it exists but cannot be read.
bool ReadWhole(const std::wstring& path, std::string* bytes) {
  bytes->clear();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing file or parent counts as an empty text, which MergePreferences takes as a fresh
    // start.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  LARGE_INTEGER size = {};
  // The limit also keeps the size within the DWORD that ReadFile takes.
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= kLargestFile;
  if (ok && size.QuadPart > 0) {
    bytes->resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // A short read is a failure: a cut text must not be merged and written back.
    ok = ReadFile(file, &(*bytes)[0], static_cast<DWORD>(bytes->size()), &read, nullptr) &&
         read == bytes->size();
  }
  CloseHandle(file);
  return ok;
}

// Writes |bytes| beside |path|, then renames the copy over it. 0, or the Windows error.
DWORD ReplaceWhole(const std::wstring& path, const std::string& bytes) {
  const std::wstring temporary = path + L"." + HexDigits(RandomBits()) + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError();
  DWORD written = 0;
  DWORD error = ERROR_SUCCESS;
  // Flushed before the rename, so the new name does not get ahead of its data. A short write may
  // set no error code, hence the fallback.
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size() || !FlushFileBuffers(file))
    error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
  // The handle shares nothing, so the rename would fail while it is open.
  CloseHandle(file);
  if (!error && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
    error = GetLastError();
  if (error)
    DeleteFileW(temporary.c_str());
  return error;
}

}  // namespace

bool MakeDirectories(const std::wstring& directory) {
  if (directory.empty())
    return false;
  const DWORD attributes = GetFileAttributesW(directory.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const size_t slash = directory.find_last_of(L"\\/");
  // Recursion stops below the drive: in "C:\data" the separator follows the colon, so "C:" itself
  // is not created.
  if (slash != std::wstring::npos && slash > 0 && directory[slash - 1] != L':' &&
      !MakeDirectories(directory.substr(0, slash)))
    return false;
  return CreateDirectoryW(directory.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool MergePreferences(const std::string& current,
                      const std::string& overrides,
                      std::string* merged) {
  nlohmann::json target = nlohmann::json::object();
  if (!current.empty()) {
    // Without exceptions a bad text parses to a discarded value, which is not an object.
    target = nlohmann::json::parse(current, nullptr, false);
    if (!target.is_object())
      return false;
  }
  const nlohmann::json values = nlohmann::json::parse(overrides, nullptr, false);
  if (!values.is_object())
    return false;
  MergeInto(target, values);
  *merged = target.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return true;
}

bool WriteProfilePreferences(const std::wstring& user_data_dir,
                             const std::vector<ProfilePreferences>& preferences,
                             const MakeDirectoryFunction& make_directory,
                             std::string* error) {
  bool all = true;
  for (const ProfilePreferences& entry : preferences) {
    const std::wstring path = WindowsPath(user_data_dir, entry.relative_path);
    // WindowsPath put in at least one backslash, so the search finds one.
    const std::wstring directory = path.substr(0, path.find_last_of(L'\\'));
    std::string current;
    std::string merged;
    std::string problem;
    if (!make_directory(directory))
      problem = "its directory cannot be made";
    else if (!ReadWhole(path, &current))
      problem = "it cannot be read";
    else if (!MergePreferences(current, entry.json, &merged))
      problem = "it is not a JSON object";
    else if (const DWORD code = ReplaceWhole(path, merged))
      problem = fmt::format("it cannot be written (Windows error {})", code);
    // Only the first problem is reported, but the loop goes on to the remaining entries.
    if (!problem.empty() && all) {
      all = false;
      if (error)
        *error = cef_string_util::WideToUtf8(path) + ": " + problem;
    }
  }
  return all;
}

}  // namespace dzengine

/*
 * Gives a test its own settings file for the object's lifetime. The constructor writes the text to
 * a temporary file and names that file to the config readers; the destructor takes the name back
 * and deletes the file. Both reset the readers' cache after changing the path.
 */
#include "scoped_config.h"

#include <windows.h>

#include <string>

#include "api/config.h"

using namespace dz;

namespace testsupport {

ScopedConfig::ScopedConfig(const std::wstring& contents) {
  wchar_t directory[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, directory);
  wchar_t file[MAX_PATH] = {};
  // Passing 0 as the number makes Windows pick a unique name and create the empty file.
  GetTempFileNameW(directory, L"dzc", 0, file);
  path_ = file;
  HANDLE handle = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    // The settings are plain ASCII: written as single bytes.
    std::string bytes;
    for (wchar_t c : contents)
      bytes.push_back(static_cast<char>(c));
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(handle);
  }
  config::SetConfigFileForTesting(path_);
  config::ResetCacheForTesting();
}

ScopedConfig::~ScopedConfig() {
  config::SetConfigFileForTesting(L"");
  config::ResetCacheForTesting();
  DeleteFileW(path_.c_str());
}

}  // namespace testsupport

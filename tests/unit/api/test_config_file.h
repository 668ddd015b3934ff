// A private config.ini for one test, removed afterwards.
#pragma once

#include <windows.h>

#include <string>

#include "api/config.h"

using namespace dz;

// Creates an empty temporary file and makes it the config module's file for the object's lifetime,
// then restores the empty path; the setting is global, so two instances must not overlap.
class TestConfigFile {
 public:
  TestConfigFile() {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    wchar_t name[MAX_PATH];
    GetTempFileNameW(dir, L"dzc", 0, name);
    path_ = name;
    config::SetConfigFileForTesting(path_);
    config::ResetCacheForTesting();
  }
  ~TestConfigFile() {
    DeleteFileW(path_.c_str());
    config::SetConfigFileForTesting(L"");
    config::ResetCacheForTesting();
  }
  TestConfigFile(const TestConfigFile&) = delete;
  TestConfigFile& operator=(const TestConfigFile&) = delete;

  // Writes to the file without dropping cached values, so a key already read may need
  // ResetCacheForTesting.
  void Set(const wchar_t* section, const wchar_t* key, const std::wstring& value) {
    WritePrivateProfileStringW(section, key, value.c_str(), path_.c_str());
  }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// The library's one reader of profile files such as config.ini.
#pragma once

#include <string>

namespace dz {

namespace config {

// A text value of any length: reads into 4096 units and doubles the buffer while the value
// fills it, up to 52,428,800 units; past that the value is empty.
std::wstring ReadIniString(const wchar_t* section,
                           const wchar_t* key,
                           const wchar_t* default_value,
                           const std::wstring& file);
int ReadIniInt(const wchar_t* section,
               const wchar_t* key,
               int default_value,
               const std::wstring& file);

}  // namespace config

}  // namespace dz

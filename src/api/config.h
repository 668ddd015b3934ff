// Reading config.ini, the host's profile file beside its executable.
#pragma once

#include <string>

namespace dz {

namespace config {

// ExeDirectory() + "config.ini", unless a test chose another file.
std::wstring ConfigFile();
void SetConfigFileForTesting(const std::wstring& path);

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

// [Cef] DevMode (default 0) and [Cef] ContextMenu (default 1), each read at most once a second.
// IsContextMenuEnabled takes true without reading while the host forces the menu on.
bool IsDevMode();
bool IsContextMenuEnabled();
// Forgets the cached values (tests).
void ResetCacheForTesting();

}  // namespace config

}  // namespace dz

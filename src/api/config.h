// Reading config.ini, the host's profile file beside its executable (through common/ini_file.h).
#pragma once

#include <string>

#include "common/ini_file.h"

namespace dz {

namespace config {

// ExeDirectory() + "config.ini", unless a test chose another file.
std::wstring ConfigFile();
void SetConfigFileForTesting(const std::wstring& path);

// [Cef] DevMode (default 0) and [Cef] ContextMenu (default 1), each read at most once a second.
// IsContextMenuEnabled takes true without reading while the host forces the menu on.
bool IsDevMode();
bool IsContextMenuEnabled();
// Forgets the cached values (tests).
void ResetCacheForTesting();

}  // namespace config

}  // namespace dz

// The engine's diagnostics, written through the library's logger.
//
// Everything the engine notices is logged at debug level; information level is kept for the
// few lines about the Chromium in use, error level for the failures of CefInitialize that the
// host must see. Safe on any thread. This header keeps <windows.h>
// and the logger's own header apart (the logger's level names clash with wingdi macros).
#pragma once

#include <string>

namespace dzengine {

void LogDebug(const std::string& message);
void LogInfo(const std::string& message);
void LogError(const std::string& message);

}  // namespace dzengine

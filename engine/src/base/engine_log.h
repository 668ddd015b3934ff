// The engine's diagnostics, written through the log handler the application gave CefInitialize
// (CefApp::GetLogHandler).
//
// Everything the engine notices is logged at debug level; information level is kept for the
// few lines about the Chromium in use, error level for the failures of CefInitialize that the
// host must see. Safe on any thread; lines logged while no handler is installed are dropped.
#pragma once

#include <string>

#include "include/cef_app.h"

namespace dzengine {

void LogDebug(const std::string& message);
void LogInfo(const std::string& message);
void LogError(const std::string& message);

// Installs |handler| for every later line (CefInitialize does, with the application's; the
// engine's tests do, with their own). Null removes the current one.
void SetLogHandler(CefRefPtr<CefLogHandler> handler);

}  // namespace dzengine

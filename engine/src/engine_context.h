// The running engine, as the engine's own layers (browsers, requests, cookies...) reach it.
#pragma once

#include <memory>
#include <string>

#include "include/internal/cef_types.h"
#include "src/devtools_connection.h"

namespace dzengine {

// The connection to Chromium between a successful CefInitialize and CefShutdown; null outside.
// Any thread. Hold the pointer only as long as needed: CefShutdown closes the connection.
std::shared_ptr<DevToolsConnection> GetDevToolsConnection();

// A copy of the settings CefInitialize was given (background_color and the rest that later
// layers apply per browser). Default settings when the engine is not running.
CefSettings GetEngineSettings();

struct ChromiumInfo {
  int pid = 0;             // Chromium's process id = its process group and session id
  std::wstring directory;  // its private pipe directory (Unix path)
  std::string product;     // e.g. "Chrome/156.0.8078.159"
  std::string user_agent;  // Chromium's default user agent
  // What every page target is given (Emulation.setUserAgentOverride); empty when the
  // application chose the user agent itself (CefSettings::user_agent).
  std::string page_user_agent;
};
// About the Chromium started by CefInitialize; empty when the engine is not running.
ChromiumInfo GetChromiumInfo();

}  // namespace dzengine

// The running engine, as the engine's own layers (browsers, requests, cookies...) reach it.
#pragma once

#include <memory>
#include <string>

#include "include/internal/cef_types.h"
#include "src/devtools/devtools_connection.h"

namespace dzengine {

// The connection to Chromium between a successful CefInitialize and CefShutdown; null outside.
// Any thread. Hold the pointer only as long as needed: CefShutdown closes the connection.
std::shared_ptr<DevToolsConnection> GetDevToolsConnection();

// A copy of the settings CefInitialize was given (background_color and the rest that later
// layers apply per browser). Default settings when the engine is not running.
CefSettings GetEngineSettings();

struct ChromiumInfo {
  int pid = 0;  // Chromium's process id (a Linux one: also its process group and session id)
  std::wstring directory;          // its private directory, as Chromium names it
  std::wstring windows_directory;  // the same, as this process names it
  int remote_debugging_port = 0;   // the TCP port it was asked to listen on; 0: none
  std::string product;             // e.g. "Chrome/156.0.8078.159"
  std::string user_agent;          // Chromium's default user agent
  // What every page target is given (Emulation.setUserAgentOverride); empty when the
  // application chose the user agent itself (CefSettings::user_agent).
  std::string page_user_agent;
};
// About the Chromium started by CefInitialize; empty when the engine is not running.
ChromiumInfo GetChromiumInfo();

// True from the start of CefShutdown: Chromium's end is then expected.
bool EngineStopping();

// After Chromium has died under the running engine: starts it again with the same switches
// and profile and answers the new connection (the current one when it is up already); null
// when the engine is stopping or Chromium cannot be started (logged). Only a browser that is
// asked to load starts it, so a Chromium that keeps dying is never restarted in a loop; one
// that died soon after its start is started again only after a pause that grows each time.
// Blocks: call on a setup thread.
std::shared_ptr<DevToolsConnection> RestartChromium();

}  // namespace dzengine

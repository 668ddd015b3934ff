// Which Chromium the engine starts and how long it waits for it, from the settings the
// application gave CefInitialize (browser_subprocess_path and the fields after it), the
// environment variable DOZUREZU_CHROMIUM and the engine's defaults.
#pragma once

#include <windows.h>

#include <string>

#include "include/internal/cef_types.h"

namespace dzengine {

struct EngineConfig {
  std::string origin;                   // where the application configures the path, for the log
  std::wstring chromium_path;           // as configured, not yet checked; empty: search for one
  std::string chromium_source;          // where chromium_path came from, for the log
  bool search_windows_browser = false;  // empty chromium_path: look for an installed browser
  DWORD start_timeout_ms = 20000;
};

// The value of the environment variable |name|; empty when it is not set.
std::wstring EnvironmentVariable(const wchar_t* name);

// The configuration of a start with |settings|.
EngineConfig EngineConfigFrom(const CefSettings& settings);

}  // namespace dzengine

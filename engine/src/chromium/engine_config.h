// The engine's own keys of config.ini ([Engine] section, in the host executable's directory).
//
//   [Engine]
//   ChromiumPath=C:\...\msedge.exe    Chromium, Edge or Chrome to start (a Windows path; under
//                                    Wine also a Unix path); else the environment variable
//                                    DOZUREZU_CHROMIUM; else under Wine /usr/bin/chromium and
//                                    on Windows the installed Edge, Chrome or Chromium
//   SearchWindowsBrowser=0           1: under Wine too, look for an installed Windows browser
//                                    as on Windows instead of using /usr/bin/chromium
//   StartTimeoutMs=20000             how long CefInitialize waits for Chromium to answer
#pragma once

#include <windows.h>

#include <string>

namespace dzengine {

struct EngineConfig {
  std::wstring config_file;             // the file read (it may not exist)
  std::wstring chromium_path;           // as configured, not yet checked; empty: search for one
  std::string chromium_source;          // where chromium_path came from, for the log
  bool search_windows_browser = false;  // empty chromium_path: look for an installed browser
  DWORD start_timeout_ms = 20000;
};

// The value of the environment variable |name|; empty when it is not set.
std::wstring EnvironmentVariable(const wchar_t* name);

// Reads the keys now (no caching: CefInitialize reads them once per start).
EngineConfig ReadEngineConfig();

}  // namespace dzengine

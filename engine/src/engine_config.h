// The engine's own keys of config.ini ([Engine] section, in the host executable's directory).
//
//   [Engine]
//   ChromiumPath=/usr/bin/chromium   Chromium to start (a Unix path, or a Windows path under
//                                    Wine's drives); else the environment variable
//                                    DOZUREZU_CHROMIUM; else /usr/bin/chromium
//   StartTimeoutMs=20000             how long CefInitialize waits for Chromium to answer
#pragma once

#include <windows.h>

#include <string>

namespace dzengine {

struct EngineConfig {
  std::wstring config_file;    // the file read (it may not exist)
  std::wstring chromium_path;  // as configured, not yet checked
  DWORD start_timeout_ms = 20000;
};

// Reads the keys now (no caching: CefInitialize reads them once per start).
EngineConfig ReadEngineConfig();

}  // namespace dzengine

// The Windows user's proxy settings (Internet Options: a fixed proxy, its bypass list, an
// automatic configuration script, automatic detection), handed to Chromium at start-up as its
// proxy switches, and used by the engine's own URL requests too, so that both go the same way.
#pragma once

#include <string>
#include <vector>

namespace dzengine {

struct SystemProxy {
  bool auto_detect = false;
  std::wstring pac_url;  // automatic configuration script
  std::wstring server;   // "host:port" or "http=host:port;https=host:port"
  std::wstring bypass;   // "<local>;*.example.com"
};

// WinHttpGetIEProxyConfigForCurrentUser; nothing set when it fails or is missing (logged).
SystemProxy ReadSystemProxy();

// --proxy-pac-url, --proxy-server and --proxy-bypass-list for |proxy| (automatic detection is
// not used); none when the application gave a proxy switch of its own in |app_switches| (it
// wins as a whole) or when the user has no proxy.
std::vector<std::wstring> SystemProxySwitches(const SystemProxy& proxy,
                                              const std::vector<std::wstring>& app_switches);

// The fixed proxy the engine's URL requests use, as Chromium got it: set by CefInitialize,
// empty server for a direct connection. Any thread.
void SetRequestProxy(const SystemProxy& proxy);
SystemProxy GetRequestProxy();

}  // namespace dzengine

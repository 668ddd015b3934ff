/*
 * Reads the Windows user's proxy settings and turns them into Chromium command-line switches,
 * unless the application's own switches already choose a proxy. A separate mutex-guarded copy
 * serves URL requests; reading the settings does not fill it, so it stays empty until
 * SetRequestProxy is called.
 */
#include "src/net/net_system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <fmt/format.h>

#include <mutex>

#include "src/chromium/chromium_switches.h"
#include "src/base/engine_log.h"
#include "src/platform/win32_proc.h"

namespace dzengine {
namespace {

// Takes ownership of a string WinHTTP allocated: copies it, then frees the original, so the
// pointer must not be used afterwards. Null, meaning the setting is absent, becomes an empty
// string.
std::wstring TakeGlobal(LPWSTR text) {
  if (!text)
    return std::wstring();
  std::wstring out = text;
  GlobalFree(text);
  return out;
}

std::mutex& ProxyMutex() {
  static std::mutex mutex;
  return mutex;
}

SystemProxy& RequestProxy() {
  static SystemProxy proxy;
  return proxy;
}

}  // namespace

SystemProxy ReadSystemProxy() {
  SystemProxy proxy;
  using GetConfigFn = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
  HMODULE module = LoadLibraryW(L"winhttp.dll");  // kept: URL requests use it too
  // Looked up at run time, so a missing DLL or export leads to an empty result instead of a failed
  // start.
  auto get_config =
      module ? GetProc<GetConfigFn>(module, "WinHttpGetIEProxyConfigForCurrentUser") : nullptr;
  if (!get_config) {
    LogDebug("net: the user's proxy settings cannot be read (no WinHTTP); Chromium goes direct");
    return proxy;
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  if (!get_config(&config)) {
    LogDebug(fmt::format("net: the user's proxy settings cannot be read ({}); Chromium goes direct",
                         GetLastError()));
    return proxy;
  }
  proxy.auto_detect = config.fAutoDetect != FALSE;
  proxy.pac_url = TakeGlobal(config.lpszAutoConfigUrl);
  proxy.server = TakeGlobal(config.lpszProxy);
  proxy.bypass = TakeGlobal(config.lpszProxyBypass);
  return proxy;
}

std::vector<std::wstring> SystemProxySwitches(const SystemProxy& proxy,
                                              const std::vector<std::wstring>& app_switches) {
  for (const auto& text : app_switches) {
    const std::wstring name = SwitchName(text);
    if (name == L"proxy-server" || name == L"proxy-pac-url" || name == L"proxy-auto-detect" ||
        name == L"no-proxy-server" || name == L"proxy-bypass-list") {
      LogDebug("net: the application chose the proxy; the user's proxy settings are not used");
      return {};
    }
  }
  std::vector<std::wstring> out;
  if (!proxy.pac_url.empty())
    out.push_back(L"--proxy-pac-url=" + proxy.pac_url);
  // The bypass list only qualifies a fixed server, so it is dropped without one: server "p:8080"
  // with bypass "<local>" gives two switches, an empty server with the same bypass none.
  if (!proxy.server.empty()) {
    out.push_back(L"--proxy-server=" + proxy.server);
    if (!proxy.bypass.empty())
      out.push_back(L"--proxy-bypass-list=" + proxy.bypass);
  }
  // Automatic detection (WPAD) is left out: it is on by default, and its lookups hold every
  // first request of a network without a WPAD server.
  return out;
}

void SetRequestProxy(const SystemProxy& proxy) {
  std::lock_guard<std::mutex> lock(ProxyMutex());
  RequestProxy() = proxy;
}

// Returns a copy made under the lock, so a concurrent SetRequestProxy cannot change the strings
// while the caller reads them.
SystemProxy GetRequestProxy() {
  std::lock_guard<std::mutex> lock(ProxyMutex());
  return RequestProxy();
}

}  // namespace dzengine

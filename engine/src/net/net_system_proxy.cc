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

// A text value of |key|, empty when it is missing, not a text, or longer than 32 KiB.
std::wstring TextValue(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size > 65536) {
    return std::wstring();
  }
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &size) !=
      ERROR_SUCCESS) {
    return std::wstring();
  }
  text.resize(wcslen(text.c_str()));
  return text;
}

}  // namespace

SystemProxy ReadInternetSettings(HKEY key) {
  SystemProxy proxy;
  DWORD enabled = 0;
  DWORD type = 0;
  DWORD size = sizeof(enabled);
  if (RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enabled),
                       &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof(enabled) && enabled != 0) {
    proxy.server = TextValue(key, L"ProxyServer");
    if (!proxy.server.empty())
      proxy.bypass = TextValue(key, L"ProxyOverride");
  }
  proxy.pac_url = TextValue(key, L"AutoConfigURL");
  return proxy;
}

SystemProxy ReadSystemProxy() {
  SystemProxy proxy;
  using GetConfigFn = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
  HMODULE module = LoadLibraryW(L"winhttp.dll");  // kept: URL requests use it too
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
  if (!proxy.server.empty() || !proxy.pac_url.empty())
    return proxy;
  // Some WinHTTP builds (Wine's among them) read only the binary connection settings, while
  // a proxy set through policies, scripts or WinINet lives in the plain values beside them.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER,
                    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    return proxy;
  }
  SystemProxy plain = ReadInternetSettings(key);
  RegCloseKey(key);
  if (!plain.server.empty() || !plain.pac_url.empty()) {
    LogDebug("net: the user's proxy is taken from the Internet Settings values");
    plain.auto_detect = proxy.auto_detect;
    return plain;
  }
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

SystemProxy GetRequestProxy() {
  std::lock_guard<std::mutex> lock(ProxyMutex());
  return RequestProxy();
}

}  // namespace dzengine

#include "net/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <cwctype>

namespace dz {

namespace systemproxy {
namespace {

constexpr wchar_t kInternetSettings[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text)
    c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring TakeGlobalText(LPWSTR text) {
  std::wstring out = text ? text : L"";
  if (text)
    GlobalFree(text);
  return out;
}

// What WinHTTP reports of the user's settings: the fixed proxy, and whether a script is set.
bool ReadWithWinHttp(std::wstring* server, bool* script) {
  using GetConfig = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
  HMODULE module = LoadLibraryW(L"winhttp.dll");
  if (!module)
    return false;
  auto get_config = reinterpret_cast<GetConfig>(
      reinterpret_cast<void*>(GetProcAddress(module, "WinHttpGetIEProxyConfigForCurrentUser")));
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  const bool read = get_config && get_config(&config);
  if (read) {
    *server = TakeGlobalText(config.lpszProxy);
    *script = !TakeGlobalText(config.lpszAutoConfigUrl).empty();
    TakeGlobalText(config.lpszProxyBypass);
  }
  FreeLibrary(module);
  return read;
}

// The ProxyServer value while ProxyEnable is a non-zero REG_DWORD.
std::wstring ReadPlainValues() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return std::wstring();
  }
  DWORD enabled = 0;
  DWORD type = 0;
  DWORD size = sizeof(enabled);
  std::wstring server;
  if (RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enabled),
                       &size) == ERROR_SUCCESS &&
      type == REG_DWORD && enabled != 0) {
    wchar_t text[2048] = {};
    size = sizeof(text) - sizeof(wchar_t);
    if (RegQueryValueExW(key, L"ProxyServer", nullptr, &type, reinterpret_cast<BYTE*>(text),
                         &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      server = text;
    }
  }
  RegCloseKey(key);
  return server;
}

}  // namespace

std::vector<ProxyServer> ParseProxyServers(const std::wstring& text) {
  std::vector<ProxyServer> proxies;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find_first_of(L"; \t", at);
    std::wstring entry = text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
    at = end == std::wstring::npos ? text.size() : end + 1;
    const size_t equals = entry.find(L'=');
    if (equals != std::wstring::npos)
      entry.erase(0, equals + 1);
    const size_t scheme = entry.find(L"://");
    if (scheme != std::wstring::npos)
      entry.erase(0, scheme + 3);
    entry = entry.substr(0, entry.find(L'/'));
    ProxyServer proxy;
    proxy.port = 80;
    const size_t colon = entry.rfind(L':');
    if (colon != std::wstring::npos && entry.find(L']', colon) == std::wstring::npos) {
      const std::wstring digits = entry.substr(colon + 1);
      entry.erase(colon);
      if (digits.empty() || digits.size() > 5 ||
          digits.find_first_not_of(L"0123456789") != std::wstring::npos)
        continue;
      proxy.port = std::stoi(digits);
    }
    if (entry.size() > 2 && entry.front() == L'[' && entry.back() == L']')
      entry = entry.substr(1, entry.size() - 2);
    if (entry.empty() || proxy.port <= 0 || proxy.port > 65535)
      continue;
    proxy.host = Lower(entry);
    proxies.push_back(proxy);
  }
  return proxies;
}

bool IsOneOf(const std::vector<ProxyServer>& proxies, const std::wstring& host, int port) {
  const std::wstring wanted = Lower(host);
  for (const auto& proxy : proxies) {
    if (proxy.host == wanted && proxy.port == port)
      return true;
  }
  return false;
}

std::vector<ProxyServer> UserFixedProxies() {
  std::wstring server;
  bool script = false;
  if (ReadWithWinHttp(&server, &script) && (!server.empty() || script))
    return ParseProxyServers(server);
  return ParseProxyServers(ReadPlainValues());
}

}  // namespace systemproxy

}  // namespace dz

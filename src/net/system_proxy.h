// The fixed proxy of the current Windows user's Internet Settings, as the library compares a
// proxy that asks for credentials with it.
#pragma once

#include <string>
#include <vector>

namespace dz {

namespace systemproxy {

struct ProxyServer {
  std::wstring host;  // lower case
  int port = 0;
};

// The proxies of a proxy server setting as Internet Options writes it: "host:port", or
// "http=host:port;https=host:port" and so on, separated by semicolons or spaces, each with or
// without "scheme://" in front; no port means 80. Entries without a host are left out.
std::vector<ProxyServer> ParseProxyServers(const std::wstring& text);

// Whether `host` and `port` name one of `proxies` (host names compared without case).
bool IsOneOf(const std::vector<ProxyServer>& proxies, const std::wstring& host, int port);

// The user's fixed proxies now: what WinHTTP reports of the Internet Settings, else (when it
// reports neither a proxy nor a script) the ProxyServer value while ProxyEnable is set, which
// is how Chromium got them at start-up. Empty when there is none, also when only an automatic
// configuration script is set. Any thread.
std::vector<ProxyServer> UserFixedProxies();

}  // namespace systemproxy

}  // namespace dz

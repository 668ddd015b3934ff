// Proxy credentials of the current Windows user: HKEY_CURRENT_USER\Software\NorixSoft\CEF,
// "proxy_username" (REG_SZ) and "proxy_password" (REG_BINARY, protected for the user with the
// Windows data-protection API; a clear REG_SZ or REG_EXPAND_SZ value is still read), and beside
// them the proxy they were entered for: "proxy_host" (REG_SZ) and "proxy_port" (REG_DWORD).
// Entries stored before the proxy was kept have neither.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "net/system_proxy.h"

namespace dz {

namespace proxycredentials {

struct Credentials {
  std::wstring username;
  std::wstring password;
  // The proxy they were entered for; empty host (or port 0) when the entry does not say.
  std::wstring host;
  int port = 0;
};

// Whether `stored` may be answered to the proxy `host`:`port` that asks: the proxy they were
// entered for (host names compared without case), or, for an entry that names none, one of the
// user's fixed proxies, which `fixed_proxies` gives (asked only then).
bool AreFor(const Credentials& stored,
            const std::wstring& host,
            int port,
            const std::function<std::vector<systemproxy::ProxyServer>()>& fixed_proxies);

// What is stored; a value that is missing, of another type, too long (over 4096 bytes), not a
// whole zero-terminated UTF-16 text, or a password that does not unprotect reads as empty
// (logged); so does a port that is not a REG_DWORD from 1 to 65535. Any thread.
Credentials Read();

// Stores all four, the password protected. False (logged) when the key or a value could not be
// written. Any thread.
bool Write(const Credentials& credentials);

// Protects and unprotects a password as it is stored (exposed for tests). Unprotect gives false
// when `blob` is not a protected UTF-16 text of the current user.
bool Protect(const std::wstring& password, std::string* blob);
bool Unprotect(const std::string& blob, std::wstring* password);

}  // namespace proxycredentials

}  // namespace dz

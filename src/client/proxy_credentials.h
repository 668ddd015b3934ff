// Proxy credentials of the current Windows user: HKEY_CURRENT_USER\Software\NorixSoft\CEF,
// "proxy_username" (REG_SZ) and "proxy_password" (REG_BINARY, protected for the user with the
// Windows data-protection API; a clear REG_SZ or REG_EXPAND_SZ value is still read).
#pragma once

#include <string>

namespace dz {

namespace proxycredentials {

struct Credentials {
  std::wstring username;
  std::wstring password;
};

// What is stored; a value that is missing, of another type, too long (over 4096 bytes), not a
// whole zero-terminated UTF-16 text, or a password that does not unprotect reads as empty
// (logged). Any thread.
Credentials Read();

// Stores both, the password protected. False (logged) when the key or a value could not be
// written. Any thread.
bool Write(const Credentials& credentials);

// Protects and unprotects a password as it is stored (exposed for tests). Unprotect gives false
// when `blob` is not a protected UTF-16 text of the current user.
bool Protect(const std::wstring& password, std::string* blob);
bool Unprotect(const std::string& blob, std::wstring* password);

}  // namespace proxycredentials

}  // namespace dz

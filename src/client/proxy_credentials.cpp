#include "client/proxy_credentials.h"

#include <windows.h>

#include <wincrypt.h>

#include <fmt/format.h>

#include <memory>

#include "log/logger.h"

namespace dz {

namespace proxycredentials {
namespace {

constexpr wchar_t kKey[] = L"Software\\NorixSoft\\CEF";
constexpr wchar_t kUserValue[] = L"proxy_username";
constexpr wchar_t kPasswordValue[] = L"proxy_password";
constexpr wchar_t kHostValue[] = L"proxy_host";
constexpr wchar_t kPortValue[] = L"proxy_port";
// Room for one raw value: 2048 UTF-16 units, so a clear text of at most 2047 characters and its
// zero. For a larger value RegQueryValueExW reports an error, and ReadValue gives the empty text.
constexpr DWORD kValueBufferBytes = 4096;

void LogError(const std::string& text) {
  riveve::log::Logger::get("")->error(text);
}

// HKEY is a pointer type, so a unique_ptr can own it; the deleter is not run for a null key.
struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// The data-protection calls allocate their output for LocalFree; delete or free would not match.
struct LocalFreer {
  void operator()(BYTE* data) const { LocalFree(data); }
};

// Opens the key for reading and writing, creating it when it is missing.
UniqueKey OpenKey() {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ | KEY_WRITE, &key);
  // Any failure to open leads here, not just a missing key, and the error logged below is then the
  // create call's. Read comes this way too, so reading alone can create the key.
  if (result != ERROR_SUCCESS) {
    result = RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                             &key, nullptr);
  }
  if (result != ERROR_SUCCESS) {
    LogError(fmt::format("proxy credentials: registry key cannot be opened, error={}", result));
    return UniqueKey();
  }
  return UniqueKey(key);
}

// Bytes that hold a whole UTF-16 text ending in a zero (no bytes: the empty text).
bool TextFromBytes(const BYTE* data, DWORD size, std::wstring* text) {
  if (size == 0) {
    text->clear();
    return true;
  }
  // Six bytes holding "ab" and a zero give count 3 and the text "ab"; five bytes are refused, as
  // half a unit is left over.
  if (size % 2 != 0 || size < 2)
    return false;
  const auto* units = reinterpret_cast<const wchar_t*>(data);
  const size_t count = size / 2;
  if (units[count - 1] != L'\0')
    return false;
  text->assign(units, count - 1);
  // Ends at its first zero, as a string read from the registry does.
  text->resize(wcslen(text->c_str()));
  return true;
}

// A missing value is silently empty, while other failures are logged under value_name. Only the
// password is read with protected_allowed, so a binary username ends at the type message.
std::wstring ReadValue(HKEY key,
                       const wchar_t* name,
                       const char* value_name,
                       bool protected_allowed) {
  BYTE buffer[kValueBufferBytes];
  DWORD type = 0;
  DWORD size = sizeof(buffer);
  // size goes in as the buffer's capacity and comes back as the number of bytes stored.
  const LONG result = RegQueryValueExW(key, name, nullptr, &type, buffer, &size);
  if (result == ERROR_FILE_NOT_FOUND)
    return std::wstring();
  if (result != ERROR_SUCCESS) {
    LogError(fmt::format("proxy credentials: {} cannot be read (error={}), taken as empty",
                         value_name, result));
    return std::wstring();
  }
  std::wstring text;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    if (TextFromBytes(buffer, size, &text))
      return text;
    LogError(fmt::format("proxy credentials: {} is not a whole text ({} bytes), taken as empty",
                         value_name, size));
    return std::wstring();
  }
  if (type == REG_BINARY && protected_allowed) {
    // The length is passed explicitly because a blob may contain zero bytes.
    if (Unprotect(std::string(reinterpret_cast<const char*>(buffer), size), &text)) {
      SecureZeroMemory(buffer, sizeof(buffer));
      return text;
    }
    LogError(fmt::format("proxy credentials: {} does not unprotect for this user, taken as empty",
                         value_name));
    return std::wstring();
  }
  LogError(fmt::format("proxy credentials: {} has type {}, taken as empty", value_name, type));
  return std::wstring();
}

// "proxy_port": a REG_DWORD from 1 to 65535, else 0 (logged unless missing).
int ReadPort(HKEY key) {
  DWORD port = 0;
  DWORD type = 0;
  DWORD size = sizeof(port);
  const LONG result =
      RegQueryValueExW(key, kPortValue, nullptr, &type, reinterpret_cast<BYTE*>(&port), &size);
  if (result == ERROR_FILE_NOT_FOUND)
    return 0;
  if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(port) || port == 0 ||
      port > 65535) {
    LogError(
        fmt::format("proxy credentials: proxy_port is not a port (type {}), taken as none", type));
    return 0;
  }
  return static_cast<int>(port);
}

}  // namespace

bool AreFor(const Credentials& stored,
            const std::wstring& host,
            int port,
            const std::function<std::vector<systemproxy::ProxyServer>()>& fixed_proxies) {
  if (!stored.host.empty() || stored.port != 0)
    return stored.port == port && !host.empty() && _wcsicmp(stored.host.c_str(), host.c_str()) == 0;
  return fixed_proxies && systemproxy::IsOneOf(fixed_proxies(), host, port);
}

bool Protect(const std::wstring& password, std::string* blob) {
  // The closing zero is protected too, since TextFromBytes demands it on the way back: "abc" is 8
  // bytes, and an empty password is still 2.
  DATA_BLOB in = {static_cast<DWORD>((password.size() + 1) * sizeof(wchar_t)),
                  reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password.c_str()))};
  DATA_BLOB out = {};
  // With UI forbidden the call fails instead of prompting. The entropy argument is null here and
  // in Unprotect; the two must stay equal, or stored passwords no longer unprotect.
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    LogError(fmt::format("proxy credentials: the password cannot be protected, error={}",
                         GetLastError()));
    return false;
  }
  std::unique_ptr<BYTE, LocalFreer> owned(out.pbData);
  blob->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  return true;
}

// Changes `password` only on success and logs nothing itself; ReadValue reports the failure.
bool Unprotect(const std::string& blob, std::wstring* password) {
  DATA_BLOB in = {static_cast<DWORD>(blob.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  DATA_BLOB out = {};
  if (blob.empty() || !CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                          CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return false;
  }
  std::unique_ptr<BYTE, LocalFreer> owned(out.pbData);
  const bool ok = TextFromBytes(out.pbData, out.cbData, password);
  // The text has been copied out by now, and the wipe must come before `owned` frees the memory at
  // return.
  SecureZeroMemory(out.pbData, out.cbData);
  return ok;
}

Credentials Read() {
  Credentials credentials;
  UniqueKey key = OpenKey();
  if (!key)
    return credentials;
  credentials.username = ReadValue(key.get(), kUserValue, "proxy_username", false);
  credentials.password = ReadValue(key.get(), kPasswordValue, "proxy_password", true);
  credentials.host = ReadValue(key.get(), kHostValue, "proxy_host", false);
  credentials.port = ReadPort(key.get());
  return credentials;
}

bool Write(const Credentials& credentials) {
  UniqueKey key = OpenKey();
  if (!key)
    return false;
  std::string blob;
  if (!Protect(credentials.password, &blob))
    return false;
  const LONG user = RegSetValueExW(
      key.get(), kUserValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(credentials.username.c_str()),
      static_cast<DWORD>((credentials.username.size() + 1) * sizeof(wchar_t)));
  const LONG password =
      RegSetValueExW(key.get(), kPasswordValue, 0, REG_BINARY,
                     reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size()));
  const DWORD port = static_cast<DWORD>(credentials.port);
  const LONG host = RegSetValueExW(
      key.get(), kHostValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(credentials.host.c_str()),
      static_cast<DWORD>((credentials.host.size() + 1) * sizeof(wchar_t)));
  const LONG port_result = RegSetValueExW(key.get(), kPortValue, 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&port), sizeof(port));
  if (user != ERROR_SUCCESS || password != ERROR_SUCCESS || host != ERROR_SUCCESS ||
      port_result != ERROR_SUCCESS) {
    LogError(fmt::format("proxy credentials: not stored, error={}/{}/{}/{}", user, password, host,
                         port_result));
    return false;
  }
  return true;
}

}  // namespace proxycredentials

}  // namespace dz

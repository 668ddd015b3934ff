#include "client/external_protocols.h"

#include <windows.h>

#include "api/config.h"
#include "common/string_convert.h"

namespace dz {

namespace externalprotocols {
namespace {

constexpr wchar_t kSection[] = L"Cef";
constexpr wchar_t kAllowListKey[] = L"ExternalProtocols";
// What the reader gives for a missing key; no list of schemes can hold it.
constexpr wchar_t kUnset[] = L"\x01";

// Schemes that open files or folders, reach the shell and its settings, run script, or belong to
// old help viewers and script engines; and those a browser loads itself.
const std::set<std::string>& DeniedSchemes() {
  static const std::set<std::string> schemes = {
      "file", "shell",      "search-ms",   "javascript", "data",    "vbscript", "about",
      "blob", "filesystem", "view-source", "hcp",        "its",     "mk",       "ms-its",
      "res",  "cdl",        "livescript",  "mocha",      "wysiwyg",
  };
  return schemes;
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !IsAsciiLetter(url[0]))
    return std::string();
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return std::string();
    scheme += Lower(c);
  }
  return scheme;
}

bool IsDenied(const std::string& scheme) {
  return scheme.size() <= 1 || scheme.compare(0, 3, "ms-") == 0 || DeniedSchemes().count(scheme);
}

std::set<std::string> ParseList(const std::wstring& text) {
  std::set<std::string> schemes;
  std::string item;
  auto take = [&] {
    if (!item.empty())
      schemes.insert(item);
    item.clear();
  };
  for (const wchar_t c : text) {
    if (c == L',' || c == L';' || c == L' ' || c == L'\t')
      take();
    else
      item += c < 0x80 ? Lower(static_cast<char>(c)) : '?';  // no scheme holds other letters
  }
  take();
  return schemes;
}

Verdict Check(const std::string& url, const Policy& policy) {
  const std::string scheme = SchemeOf(url);
  if (scheme.empty())
    return Verdict::kNoScheme;
  if (IsDenied(scheme))
    return Verdict::kDenied;
  if (!policy.is_registered || !policy.is_registered(scheme))
    return Verdict::kNotRegistered;
  if (policy.allowed && !policy.allowed->count(scheme))
    return Verdict::kNotAllowed;
  return Verdict::kAllowed;
}

std::string Describe(Verdict verdict, const std::string& scheme) {
  switch (verdict) {
    case Verdict::kAllowed:
      return "allowed";
    case Verdict::kNoScheme:
      return "the address has no scheme";
    case Verdict::kDenied:
      return "the scheme " + scheme + " never goes to the system";
    case Verdict::kNotRegistered:
      return "the scheme " + scheme + " is not registered as a URL protocol";
    case Verdict::kNotAllowed:
      return "the scheme " + scheme + " is not in [Cef] ExternalProtocols";
  }
  return "refused";
}

bool IsRegisteredUrlProtocol(const std::string& scheme) {
  // A scheme holds no backslash, so the name cannot reach another key.
  if (SchemeOf(scheme + ":") != scheme)
    return false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Utf8ToWide(scheme).c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  const LONG result = RegQueryValueExW(key, L"URL Protocol", nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

Policy SystemPolicy() {
  Policy policy;
  policy.is_registered = &IsRegisteredUrlProtocol;
  const std::wstring list =
      config::ReadIniString(kSection, kAllowListKey, kUnset, config::ConfigFile());
  if (list != kUnset)
    policy.allowed = ParseList(list);
  return policy;
}

}  // namespace externalprotocols

}  // namespace dz

// Which addresses of external protocols the system may open. A scheme goes to the system only
// when it is registered as a URL protocol, is none of the schemes that open files, reach the
// shell or run script, and (when config.ini names the allowed ones) is one the host allows.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace dz {

namespace externalprotocols {

// The scheme of `url` in lower case; empty when the URL does not start with one (a letter, then
// letters, digits, '+', '-' or '.', then ':').
std::string SchemeOf(const std::string& url);

// Schemes that never go to the system: one-letter schemes (drive letters: "z:/dir/tool.exe" is a
// program), "ms-" and the other schemes of the shell and the old help and script engines, and
// those a browser loads itself.
bool IsDenied(const std::string& scheme);

// The schemes of `text`, in lower case, separated by commas, semicolons or spaces.
std::set<std::string> ParseList(const std::wstring& text);

struct Policy {
  // Whether `scheme` (lower case) is registered as a URL protocol.
  std::function<bool(const std::string& scheme)> is_registered;
  // The schemes the host allows; none given: every scheme the other rules let through.
  std::optional<std::set<std::string>> allowed;
};

enum class Verdict { kAllowed, kNoScheme, kDenied, kNotRegistered, kNotAllowed };

Verdict Check(const std::string& url, const Policy& policy);

// Why `verdict` refuses an address of `scheme`, for the log.
std::string Describe(Verdict verdict, const std::string& scheme);

// Whether HKEY_CLASSES_ROOT\<scheme> holds a "URL Protocol" value, which marks a registered URL
// protocol on Windows. Any thread.
bool IsRegisteredUrlProtocol(const std::string& scheme);

// The registry and [Cef] ExternalProtocols of config.ini (read now; a missing key allows every
// scheme, an empty one none). Any thread.
Policy SystemPolicy();

}  // namespace externalprotocols

}  // namespace dz

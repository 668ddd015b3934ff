// CefParseURL: splits an absolute URL into its parts, with light canonicalisation.
//
// Hierarchical URLs (the web schemes, file, and any "scheme://...") get a lower-case scheme and
// host, no default port, a path that starts with "/" and has its dot segments resolved, and
// spaces, control characters, quotes, angle brackets and non-ASCII text percent-encoded (UTF-8)
// in path, query and fragment. Other URLs ("about:blank", "data:...", "mailto:...") keep the
// text after the colon as their path. Anything else - relative references, a missing or bad
// host, a bad port - is refused.
#include <cstdint>
#include <string>
#include <vector>

#include "include/cef_parser.h"

namespace {

bool IsAsciiAlpha(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool IsAsciiDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

// Folds A to Z only and does not depend on the locale; other letters pass unchanged.
wchar_t ToLowerAscii(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

std::wstring LowerAscii(std::wstring s) {
  for (wchar_t& c : s)
    c = ToLowerAscii(c);
  return s;
}

// Schemes whose URLs always have an authority, with their default ports (0: none).
struct SpecialScheme {
  const wchar_t* name;
  int default_port;
};
// Names are in lower case because FindSpecialScheme compares them exactly with a scheme that has
// already been lowered.
constexpr SpecialScheme kSpecialSchemes[] = {
    {L"http", 80}, {L"https", 443}, {L"ws", 80}, {L"wss", 443}, {L"ftp", 21}, {L"file", 0},
};

const SpecialScheme* FindSpecialScheme(const std::wstring& scheme) {
  for (const auto& special : kSpecialSchemes) {
    if (scheme == special.name)
      return &special;
  }
  return nullptr;
}

// Leading and trailing spaces and control characters go; tabs and line breaks inside go too.
std::wstring CleanInput(const std::wstring& in) {
  size_t begin = 0;
  size_t end = in.size();
  while (begin < end && in[begin] <= 0x20)
    ++begin;
  while (end > begin && in[end - 1] <= 0x20)
    --end;
  std::wstring out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const wchar_t c = in[i];
    if (c == L'\t' || c == L'\n' || c == L'\r')
      continue;
    out.push_back(c);
  }
  return out;
}

// The percent sign is not in this set, so text that is already encoded passes as it is: "%20" does
// not become "%2520".
bool NeedsEscape(wchar_t c) {
  return c <= 0x20 || c == 0x7F || c == L'"' || c == L'<' || c == L'>' || c == L'`' || c > 0x7E;
}

// Percent-encodes what may not stand in a URL as it is; non-ASCII text as its UTF-8 bytes.
std::wstring Escape(const std::wstring& in) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const wchar_t c = in[i];
    if (!NeedsEscape(c)) {
      out.push_back(c);
      continue;
    }
    std::wstring unit(1, c);
    // Both halves of a surrogate pair must be converted together; alone, each would turn into
    // U+FFFD and be written as "%EF%BF%BD". A single unit such as U+00E9 gives "%C3%A9".
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      unit.push_back(in[++i]);
    }
    for (unsigned char byte : cef_string_util::WideToUtf8(unit)) {
      out.push_back(L'%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

// Resolves "." and ".." segments of an absolute path.
std::wstring RemoveDotSegments(const std::wstring& path) {
  // Collects the segments in a stack that ".." pops: "/a/b/../c" gives a, b, then a, then a and c,
  // and so "/a/c". Empty segments are kept, so "/a//b" is unchanged.
  std::vector<std::wstring> segments;
  size_t pos = 1;  // path[0] is '/'
  bool trailing_slash = false;
  // The position may equal the length: for "/a/" that last round adds an empty segment, which
  // keeps the closing slash.
  while (pos <= path.size()) {
    size_t next = path.find(L'/', pos);
    if (next == std::wstring::npos)
      next = path.size();
    const std::wstring segment = path.substr(pos, next - pos);
    const std::wstring lower = LowerAscii(segment);
    const bool is_last = next >= path.size();
    // Dots may also be written as "%2e" in either case, and they count the same here and below.
    if (lower == L"." || lower == L"%2e") {
      trailing_slash = is_last;
    } else if (lower == L".." || lower == L"%2e." || lower == L".%2e" || lower == L"%2e%2e") {
      // At the root there is nothing to pop, so "/../x" gives "/x".
      if (!segments.empty())
        segments.pop_back();
      trailing_slash = is_last;
    } else {
      segments.push_back(segment);
      trailing_slash = false;
    }
    pos = next + 1;
  }
  std::wstring out;
  for (const auto& segment : segments)
    out += L"/" + segment;
  // A dot segment at the end names a directory: "/a/b/.." gives "/a/". When nothing is left the
  // result is "/", so it is never empty.
  if (out.empty() || trailing_slash)
    out += L"/";
  return out;
}

// The percent sign is refused too, so a host cannot be given in encoded form. Characters above
// 0x7F pass and appear in the result unencoded.
bool IsForbiddenHostChar(wchar_t c) {
  if (c <= 0x20 || c == 0x7F)
    return true;
  switch (c) {
    case L'#':
    case L'%':
    case L'/':
    case L':':
    case L'<':
    case L'>':
    case L'?':
    case L'@':
    case L'[':
    case L'\\':
    case L']':
    case L'^':
    case L'|':
    case L'"':
    case L'`':
    case L'{':
    case L'}':
      return true;
    default:
      return false;
  }
}

// |inner| is the text between the brackets. Characters, length and a minimum of two colons are
// checked, not the grouping: "::1" passes and "1:2" does not.
bool IsValidIpv6Literal(const std::wstring& inner) {
  if (inner.empty() || inner.size() > 45)
    return false;
  int colons = 0;
  for (wchar_t c : inner) {
    if (c == L':')
      ++colons;
    else if (!(IsAsciiDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F') ||
               c == L'.'))
      return false;
  }
  return colons >= 2;
}

// Splits "host[:port]" and checks both; |port| is empty when absent or the default.
bool ParseHostPort(const std::wstring& hostport,
                   const SpecialScheme* special,
                   std::wstring& host,
                   std::wstring& port) {
  std::wstring port_text;
  bool has_port = false;
  // Bracketed hosts come first because their own colons would otherwise be taken for the one
  // before the port. The brackets stay in the result: "[::1]:8080" gives the host "[::1]" and the
  // port "8080".
  if (!hostport.empty() && hostport[0] == L'[') {
    const size_t close = hostport.find(L']');
    if (close == std::wstring::npos)
      return false;
    if (!IsValidIpv6Literal(hostport.substr(1, close - 1)))
      return false;
    host = LowerAscii(hostport.substr(0, close + 1));
    const std::wstring rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != L':')
        return false;
      has_port = true;
      port_text = rest.substr(1);
    }
  } else {
    // The first colon divides. In "a:1:2" the second one lands in the port text and fails the
    // digit test.
    const size_t colon = hostport.find(L':');
    host = LowerAscii(hostport.substr(0, colon));
    if (colon != std::wstring::npos) {
      has_port = true;
      port_text = hostport.substr(colon + 1);
    }
    for (wchar_t c : host) {
      if (IsForbiddenHostChar(c))
        return false;
    }
  }
  port.clear();
  // A colon with nothing behind it, as in "host:", is accepted and means no port.
  if (has_port && !port_text.empty()) {
    // Five digits at most keep |value| far from overflow; the range is checked afterwards.
    if (port_text.size() > 5)
      return false;
    int value = 0;
    for (wchar_t c : port_text) {
      if (!IsAsciiDigit(c))
        return false;
      value = value * 10 + (c - L'0');
    }
    if (value > 65535)
      return false;
    // Writing the number anew also drops leading zeros: "08080" becomes "8080", and "00080" with
    // http counts as the default and is left out.
    if (!special || special->default_port != value)
      port = std::to_wstring(value);
  }
  return true;
}

// The fragment is cut off first, since a question mark behind "#" belongs to it: "/p#a?b" gives
// "/p" and the fragment "a?b". |query| and |fragment| are written only when present, so callers
// pass them in empty. The flags tell "/p?" from "/p", which the texts alone cannot.
void SplitQueryAndFragment(const std::wstring& text,
                           std::wstring& before,
                           std::wstring& query,
                           std::wstring& fragment,
                           bool& has_query,
                           bool& has_fragment) {
  const size_t hash = text.find(L'#');
  has_fragment = hash != std::wstring::npos;
  const std::wstring head = text.substr(0, hash);
  if (has_fragment)
    fragment = text.substr(hash + 1);
  const size_t question = head.find(L'?');
  has_query = question != std::wstring::npos;
  before = head.substr(0, question);
  if (has_query)
    query = head.substr(question + 1);
}

}  // namespace

// Cleans the input, reads the scheme, then either keeps the rest as an opaque path or takes it
// apart into authority, path, query and fragment. |parts| is reset first and filled only after the
// checks have passed, so it stays empty when false is returned.
bool CefParseURL(const CefString& url, CefURLParts& parts) {
  parts = CefURLParts();
  const std::wstring input = CleanInput(url.ToWString());
  if (input.empty() || !IsAsciiAlpha(input[0]))
    return false;

  // The first character was checked above. A slash before any colon ends the scan with a refusal,
  // which turns away relative references such as "a/b:c".
  size_t colon = 1;
  while (colon < input.size() && input[colon] != L':') {
    const wchar_t c = input[colon];
    if (!(IsAsciiAlpha(c) || IsAsciiDigit(c) || c == L'+' || c == L'-' || c == L'.'))
      return false;
    ++colon;
  }
  if (colon >= input.size())
    return false;
  const std::wstring scheme = LowerAscii(input.substr(0, colon));
  std::wstring rest = input.substr(colon + 1);
  const SpecialScheme* special = FindSpecialScheme(scheme);
  const bool is_file = scheme == L"file";

  std::wstring before, query, fragment;
  bool has_query = false;
  bool has_fragment = false;

  // The listed schemes have an authority even when the slashes are missing; for others the "//"
  // decides.
  const bool has_authority = special || rest.compare(0, 2, L"//") == 0;
  if (!has_authority) {
    SplitQueryAndFragment(rest, before, query, fragment, has_query, has_fragment);
    std::wstring whole = scheme + L":" + before;
    if (has_query)
      whole += L"?" + Escape(query);
    if (has_fragment)
      whole += L"#" + Escape(fragment);
    parts.spec = whole;
    parts.scheme = scheme;
    parts.path = before;
    parts.query = has_query ? Escape(query) : std::wstring();
    parts.fragment = has_fragment ? Escape(fragment) : std::wstring();
    return true;
  }

  size_t pos = 0;
  if (special) {
    for (wchar_t& c : rest) {
      if (c == L'\\')
        c = L'/';
    }
    while (pos < rest.size() && rest[pos] == L'/' && (pos < 2 || !is_file))
      ++pos;
  } else {
    pos = 2;
  }
  size_t authority_end = rest.find_first_of(L"/?#", pos);
  if (authority_end == std::wstring::npos)
    authority_end = rest.size();
  const std::wstring authority = rest.substr(pos, authority_end - pos);
  SplitQueryAndFragment(rest.substr(authority_end), before, query, fragment, has_query,
                        has_fragment);

  std::wstring username, password, hostport;
  // The last "@" divides, so one inside the password stays there: "u:p@q@host" has the host
  // "host". Within the user information the first colon divides, and later ones belong to the
  // password.
  const size_t at = authority.rfind(L'@');
  if (at != std::wstring::npos) {
    const std::wstring userinfo = authority.substr(0, at);
    const size_t user_colon = userinfo.find(L':');
    username = Escape(userinfo.substr(0, user_colon));
    if (user_colon != std::wstring::npos)
      password = Escape(userinfo.substr(user_colon + 1));
    hostport = authority.substr(at + 1);
  } else {
    hostport = authority;
  }

  std::wstring host, port;
  if (!ParseHostPort(hostport, special, host, port))
    return false;
  if (host.empty() && !is_file)
    return false;
  if (is_file && (!username.empty() || !port.empty()))
    return false;

  std::wstring path = before.empty() ? L"/" : before;
  if (path[0] != L'/')
    path.insert(path.begin(), L'/');
  path = RemoveDotSegments(Escape(path));

  std::wstring authority_text;
  if (!username.empty() || !password.empty()) {
    authority_text = username;
    if (!password.empty())
      authority_text += L":" + password;
    authority_text += L"@";
  }
  // Built apart from the user information because the origin needs host and port without it.
  std::wstring host_and_port = host;
  if (!port.empty())
    host_and_port += L":" + port;
  authority_text += host_and_port;

  std::wstring whole = scheme + L"://" + authority_text + path;
  // Tests the flag, not the text, so that an empty query keeps its "?" in the spec.
  if (has_query)
    whole += L"?" + Escape(query);
  if (has_fragment)
    whole += L"#" + Escape(fragment);

  parts.spec = whole;
  parts.scheme = scheme;
  parts.username = username;
  parts.password = password;
  parts.host = host;
  parts.port = port;
  parts.origin = scheme + L"://" + host_and_port + L"/";
  parts.path = path;
  parts.query = has_query ? Escape(query) : std::wstring();
  parts.fragment = has_fragment ? Escape(fragment) : std::wstring();
  return true;
}

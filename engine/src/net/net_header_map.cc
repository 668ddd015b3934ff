/*
 * Looks up and changes headers by walking the whole multimap and comparing names through
 * HeaderNameEquals. The map's own key lookup is not used, because its order tells "Accept" and
 * "accept" apart.
 */
#include "src/net/net_header_map.h"

namespace dzengine {
namespace {

// Characters outside A to Z pass unchanged, whatever the locale.
wchar_t LowerAscii(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

}  // namespace

bool HeaderNameEquals(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i]))
      return false;
  }
  return true;
}

CefString FindHeader(const HeaderMultimap& headers, const CefString& name) {
  const std::wstring wanted = name.ToWString();
  for (const auto& header : headers) {
    if (HeaderNameEquals(header.first.ToWString(), wanted))
      return header.second;
  }
  return CefString();
}

void SetHeader(HeaderMultimap& headers,
               const CefString& name,
               const CefString& value,
               bool overwrite) {
  if (name.empty())
    return;
  const std::wstring wanted = name.ToWString();
  bool found = false;
  for (auto it = headers.begin(); it != headers.end();) {
    if (!HeaderNameEquals(it->first.ToWString(), wanted)) {
      ++it;
      continue;
    }
    // Returning at the first match leaves the map untouched, since nothing is changed before this
    // point.
    if (!overwrite)
      return;
    if (!found) {
      it->second = value;
      found = true;
      ++it;
    } else {
      // erase returns the next element, which keeps the loop valid after a removal.
      it = headers.erase(it);
    }
  }
  if (!found)
    headers.emplace(name, value);
}

}  // namespace dzengine

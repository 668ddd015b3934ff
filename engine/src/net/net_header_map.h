// The header maps of requests and responses (CefRequest::HeaderMap, CefResponse::HeaderMap):
// header names compare without regard to ASCII case, and a map may hold a name several times.
#pragma once

#include <map>
#include <string>

#include "include/internal/cef_string.h"

namespace dzengine {

using HeaderMultimap = std::multimap<CefString, CefString>;

// Case-insensitive ASCII comparison of header names.
bool HeaderNameEquals(const std::wstring& a, const std::wstring& b);

// The value of the first header called |name| ("" when there is none).
CefString FindHeader(const HeaderMultimap& headers, const CefString& name);

// Sets header |name| to |value|. When the name is present already: with |overwrite| the first
// occurrence takes the value (keeping its spelling) and later ones go; without, nothing changes.
// An empty name is ignored.
void SetHeader(HeaderMultimap& headers,
               const CefString& name,
               const CefString& value,
               bool overwrite);

}  // namespace dzengine

// Scheme handler registrations of the test doubles: remembered, never served.
#pragma once

#include <string>

#include "include/cef_scheme.h"

namespace fakes {

// The factory registered for (scheme, domain), or null.
CefRefPtr<CefSchemeHandlerFactory> RegisteredSchemeFactory(const std::wstring& scheme,
                                                           const std::wstring& domain);

}  // namespace fakes

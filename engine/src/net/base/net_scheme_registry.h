// The scheme handler factories registered with CefRegisterSchemeHandlerFactory.
//
// One process-wide table keyed by (scheme, domain), both compared in lower case; an empty domain
// serves every host of the scheme. A request looks for its own (scheme, host) pair first and for
// (scheme, "") second. Any thread may register, clear or look up.
#pragma once

#include <string>

#include "include/cef_scheme.h"

namespace dzengine {

// The factory for a request URL's scheme and host, or null.
CefRefPtr<CefSchemeHandlerFactory> FindSchemeHandlerFactory(const std::string& scheme,
                                                            const std::string& host);
// True when some factory serves |scheme| (any domain).
bool HasSchemeHandlerFactory(const std::string& scheme);

}  // namespace dzengine

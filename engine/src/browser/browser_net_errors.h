// Chromium's network error names, as the DevTools protocol writes them ("net::ERR_..."), and the
// numbers the load handler reports for them.
#pragma once

#include <string>

namespace dzengine {

// The error number of |error_text| ("net::ERR_CONNECTION_REFUSED" or "ERR_CONNECTION_REFUSED"
// gives -102). Unknown or empty names give ERR_FAILED (-2).
int NetErrorCode(const std::string& error_text);

// The short name the load handler reports: "ERR_CONNECTION_REFUSED" for either spelling above;
// an unknown text is returned unchanged.
std::string NetErrorShortName(const std::string& error_text);

}  // namespace dzengine

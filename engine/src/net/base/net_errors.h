// Chromium's network errors: as the protocol names them ("net::ERR_ABORTED"), as the API
// numbers them (ERR_ABORTED = -3), and the reasons Fetch.failRequest accepts. One table serves
// the load handler, requests and interception.
#pragma once

#include <string>

#include "include/cef_load_handler.h"

namespace dzengine {

// "net::ERR_NAME_NOT_RESOLVED", "ERR_NAME_NOT_RESOLVED" or "NAME_NOT_RESOLVED" -> -105 ("OK"
// -> 0). Unknown or empty names give ERR_FAILED.
cef_errorcode_t ErrorCodeFromName(const std::string& name);
// -105 -> "ERR_NAME_NOT_RESOLVED"; unknown codes give "ERR_FAILED".
std::string ErrorName(int code);
// The short name the load handler reports: "ERR_CONNECTION_REFUSED" for
// "net::ERR_CONNECTION_REFUSED"; any other text is returned unchanged.
std::string NetErrorShortName(const std::string& error_text);
// The Fetch.failRequest errorReason closest to |code| ("Aborted", "ConnectionRefused", ...).
const char* FetchErrorReason(int code);

// Codes the API does not name but the engine reports.
constexpr int kErrInvalidUrl = -300;
constexpr int kErrUnsafeRedirect = -311;
constexpr int kErrTooManyRedirects = -310;
constexpr int kErrInvalidResponse = -320;
constexpr int kErrRangeNotSatisfiable = -328;
constexpr int kErrContentLengthMismatch = -354;
constexpr int kErrProxyAuthUnsupported = -115;
constexpr int kErrProxyConnectionFailed = -130;

}  // namespace dzengine

// Chromium's network error codes as the protocol names them ("net::ERR_ABORTED") and as the
// API numbers them (ERR_ABORTED = -3), and the reasons Fetch.failRequest accepts.
#pragma once

#include <string>

#include "include/cef_load_handler.h"

namespace dzengine {

// "net::ERR_NAME_NOT_RESOLVED" (or "ERR_NAME_NOT_RESOLVED") -> -105. Unknown or empty names
// give ERR_FAILED.
cef_errorcode_t ErrorCodeFromName(const std::string& name);
// -105 -> "ERR_NAME_NOT_RESOLVED"; unknown codes give "ERR_FAILED".
std::string ErrorName(int code);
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

/*
 * Turns the text of a Chromium net error into its negative number, or into the shorter spelling
 * used in load reports. A constant table pairs bare names with numbers; the number lookup strips
 * the prefixes from its input and walks the table from the top until a name is equal. The
 * short-name function does not consult the table and looks at the prefix alone. Nothing here
 * changes shared state, so calls need no order and no lock.
 */
#include "src/browser/browser_net_errors.h"

#include <cstring>

namespace dzengine {
namespace {

// One row of the table. The name points at a string literal, so the table is constant data that
// owns nothing.
struct NetError {
  // A new row must leave out "net::" as well, since BareName takes both prefixes off before the
  // compare: a row spelled "ERR_FAILED" would not match "net::ERR_FAILED".
  const char* name;  // without the "ERR_" prefix
  // Negative in every row, so a match cannot be confused with 0, which is Chromium's number for
  // success.
  int code;
};

// Chromium's net error list (the part that a page load can end with).
constexpr NetError kNetErrors[] = {
    {"IO_PENDING", -1},
    {"FAILED", -2},
    {"ABORTED", -3},
    {"INVALID_ARGUMENT", -4},
    {"INVALID_HANDLE", -5},
    {"FILE_NOT_FOUND", -6},
    {"TIMED_OUT", -7},
    {"FILE_TOO_BIG", -8},
    {"UNEXPECTED", -9},
    {"ACCESS_DENIED", -10},
    {"NOT_IMPLEMENTED", -11},
    {"INSUFFICIENT_RESOURCES", -12},
    {"OUT_OF_MEMORY", -13},
    {"UPLOAD_FILE_CHANGED", -14},
    {"SOCKET_NOT_CONNECTED", -15},
    {"FILE_EXISTS", -16},
    {"FILE_PATH_TOO_LONG", -17},
    {"FILE_NO_SPACE", -18},
    {"FILE_VIRUS_INFECTED", -19},
    {"BLOCKED_BY_CLIENT", -20},
    {"NETWORK_CHANGED", -21},
    {"BLOCKED_BY_ADMINISTRATOR", -22},
    {"SOCKET_IS_CONNECTED", -23},
    {"UPLOAD_STREAM_REWIND_NOT_SUPPORTED", -25},
    {"CONTEXT_SHUT_DOWN", -26},
    {"BLOCKED_BY_RESPONSE", -27},
    {"CLEARTEXT_NOT_PERMITTED", -29},
    {"BLOCKED_BY_CSP", -30},
    {"H2_OR_QUIC_REQUIRED", -31},
    {"BLOCKED_BY_ORB", -32},
    {"CONNECTION_CLOSED", -100},
    {"CONNECTION_RESET", -101},
    {"CONNECTION_REFUSED", -102},
    {"CONNECTION_ABORTED", -103},
    {"CONNECTION_FAILED", -104},
    {"NAME_NOT_RESOLVED", -105},
    {"INTERNET_DISCONNECTED", -106},
    {"SSL_PROTOCOL_ERROR", -107},
    {"ADDRESS_INVALID", -108},
    {"ADDRESS_UNREACHABLE", -109},
    {"SSL_CLIENT_AUTH_CERT_NEEDED", -110},
    {"TUNNEL_CONNECTION_FAILED", -111},
    {"NO_SSL_VERSIONS_ENABLED", -112},
    {"SSL_VERSION_OR_CIPHER_MISMATCH", -113},
    {"SSL_RENEGOTIATION_REQUESTED", -114},
    {"PROXY_AUTH_UNSUPPORTED", -115},
    {"BAD_SSL_CLIENT_AUTH_CERT", -117},
    {"CONNECTION_TIMED_OUT", -118},
    {"HOST_RESOLVER_QUEUE_TOO_LARGE", -119},
    {"SOCKS_CONNECTION_FAILED", -120},
    {"SOCKS_CONNECTION_HOST_UNREACHABLE", -121},
    {"ALPN_NEGOTIATION_FAILED", -122},
    {"SSL_NO_RENEGOTIATION", -123},
    {"PROXY_AUTH_REQUESTED", -127},
    {"PROXY_CONNECTION_FAILED", -130},
    {"MANDATORY_PROXY_CONFIGURATION_FAILED", -131},
    {"PROXY_CERTIFICATE_INVALID", -136},
    {"NAME_RESOLUTION_FAILED", -137},
    {"NETWORK_ACCESS_DENIED", -138},
    {"TEMPORARILY_THROTTLED", -139},
    {"ADDRESS_IN_USE", -147},
    {"SSL_HANDSHAKE_NOT_COMPLETED", -148},
    {"SSL_BAD_PEER_PUBLIC_KEY", -149},
    {"SSL_PINNED_KEY_NOT_IN_CERT_CHAIN", -150},
    {"SSL_SERVER_CERT_CHANGED", -156},
    {"SSL_UNRECOGNIZED_NAME_ALERT", -159},
    {"ICANN_NAME_COLLISION", -166},
    {"SSL_SERVER_CERT_BAD_FORMAT", -167},
    {"SSL_OBSOLETE_CIPHER", -172},
    {"NO_BUFFER_SPACE", -176},
    {"EARLY_DATA_REJECTED", -178},
    {"TLS13_DOWNGRADE_DETECTED", -180},
    {"SSL_KEY_USAGE_INCOMPATIBLE", -181},
    {"CERT_COMMON_NAME_INVALID", -200},
    {"CERT_DATE_INVALID", -201},
    {"CERT_AUTHORITY_INVALID", -202},
    {"CERT_CONTAINS_ERRORS", -203},
    {"CERT_NO_REVOCATION_MECHANISM", -204},
    {"CERT_UNABLE_TO_CHECK_REVOCATION", -205},
    {"CERT_REVOKED", -206},
    {"CERT_INVALID", -207},
    {"CERT_WEAK_SIGNATURE_ALGORITHM", -208},
    {"CERT_NON_UNIQUE_NAME", -210},
    {"CERT_WEAK_KEY", -211},
    {"CERT_NAME_CONSTRAINT_VIOLATION", -212},
    {"CERT_VALIDITY_TOO_LONG", -213},
    {"CERTIFICATE_TRANSPARENCY_REQUIRED", -214},
    {"CERT_KNOWN_INTERCEPTION_BLOCKED", -217},
    {"INVALID_URL", -300},
    {"DISALLOWED_URL_SCHEME", -301},
    {"UNKNOWN_URL_SCHEME", -302},
    {"INVALID_REDIRECT", -303},
    {"TOO_MANY_REDIRECTS", -310},
    {"UNSAFE_REDIRECT", -311},
    {"UNSAFE_PORT", -312},
    {"INVALID_RESPONSE", -320},
    {"INVALID_CHUNKED_ENCODING", -321},
    {"METHOD_NOT_SUPPORTED", -322},
    {"UNEXPECTED_PROXY_AUTH", -323},
    {"EMPTY_RESPONSE", -324},
    {"RESPONSE_HEADERS_TOO_BIG", -325},
    {"PAC_SCRIPT_FAILED", -328},
    {"REQUEST_RANGE_NOT_SATISFIABLE", -329},
    {"MALFORMED_IDENTITY", -330},
    {"CONTENT_DECODING_FAILED", -331},
    {"NETWORK_IO_SUSPENDED", -332},
    {"ENCODING_CONVERSION_FAILED", -334},
    {"NO_SUPPORTED_PROXIES", -337},
    {"HTTP2_PROTOCOL_ERROR", -338},
    {"INVALID_AUTH_CREDENTIALS", -339},
    {"UNSUPPORTED_AUTH_SCHEME", -340},
    {"ENCODING_DETECTION_FAILED", -341},
    {"MISSING_AUTH_CREDENTIALS", -342},
    {"RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH", -347},
    {"INCOMPLETE_HTTP2_HEADERS", -348},
    {"RESPONSE_HEADERS_MULTIPLE_CONTENT_DISPOSITION", -350},
    {"RESPONSE_HEADERS_MULTIPLE_LOCATION", -351},
    {"HTTP2_SERVER_REFUSED_STREAM", -352},
    {"HTTP2_PING_FAILED", -353},
    {"CONTENT_LENGTH_MISMATCH", -354},
    {"INCOMPLETE_CHUNKED_ENCODING", -355},
    {"QUIC_PROTOCOL_ERROR", -356},
    {"RESPONSE_HEADERS_TRUNCATED", -357},
    {"QUIC_HANDSHAKE_FAILED", -358},
    {"HTTP_1_1_REQUIRED", -365},
    {"INVALID_HTTP_RESPONSE", -370},
    {"CONTENT_DECODING_INIT_FAILED", -371},
    {"TOO_MANY_RETRIES", -375},
    {"HTTP_RESPONSE_CODE_FAILURE", -379},
    {"CACHE_MISS", -400},
    {"CACHE_READ_FAILURE", -401},
    {"CACHE_WRITE_FAILURE", -402},
    {"INSECURE_RESPONSE", -501},
    {"INVALID_SIGNED_EXCHANGE", -504},
    {"INVALID_WEB_BUNDLE", -505},
    {"DNS_MALFORMED_RESPONSE", -800},
    {"DNS_SERVER_REQUIRES_TCP", -801},
    {"DNS_SERVER_FAILED", -802},
    {"DNS_TIMED_OUT", -803},
    {"DNS_CACHE_MISS", -804},
    {"DNS_SEARCH_EMPTY", -805},
    {"DNS_SORT_ERROR", -806},
};

// |error_text| without "net::" and "ERR_".
std::string BareName(const std::string& error_text) {
  std::string name = error_text;
  // compare() clips the range to the length of the string, so an empty or very short text simply
  // differs and nothing is read past its end.
  if (name.compare(0, 5, "net::") == 0)
    name.erase(0, 5);
  // Tested after "net::" is gone, because ERR_ stands behind it: "net::ERR_TIMED_OUT" becomes
  // "ERR_TIMED_OUT", then "TIMED_OUT". Each prefix is optional, so "TIMED_OUT" alone passes
  // through unchanged.
  if (name.compare(0, 4, "ERR_") == 0)
    name.erase(0, 4);
  return name;
}

}  // namespace

int NetErrorCode(const std::string& error_text) {
  const std::string name = BareName(error_text);
  // A linear search over a short list. The compare is exact and case sensitive, so "TIMED_OUT"
  // gives -7 while "timed_out" runs through to the fallback.
  for (const auto& error : kNetErrors) {
    if (name == error.name)
      return error.code;
  }
  // The same number as the FAILED row, so a caller cannot tell an unknown name from a real
  // ERR_FAILED by the result.
  return -2;
}

std::string NetErrorShortName(const std::string& error_text) {
  // The nine characters must all be there before anything is cut. Dropping the first five leaves
  // "ERR_" in place: "net::ERR_ABORTED" gives "ERR_ABORTED".
  if (error_text.compare(0, 9, "net::ERR_") == 0)
    return error_text.substr(5);
  // Reached by a text that already starts with "ERR_", by an empty one, and by one such as
  // "net::OTHER", which keeps its "net::".
  return error_text;
}

}  // namespace dzengine

/*
 * Translates Chromium network errors between names and codes by scanning one constant table, and
 * turns codes into Fetch failure reasons with a separate switch. ErrorCodeFromName and ErrorName
 * read the table in opposite directions, while NetErrorShortName only trims text and never looks
 * at it. Nothing here changes at run time, so calls need no lock and no order. Unknown input ends
 * as the generic failure in both lookups and in the switch. A new error needs one table row for
 * the lookups, and a case in FetchErrorReason if it should have a reason other than "Failed".
 */
#include "src/net/base/net_errors.h"

#include <cstring>

namespace dzengine {
namespace {

// One row of the table. The lookups compare whole names, so the stored form matters: with "ERR_"
// but without "net::", except for the plain "OK".
struct NamedError {
  // Zero is success and failures are negative. The numbering has gaps (-23 is followed by -25), so
  // a code cannot serve as an index into the table.
  int code;
  const char* name;
};

// Chromium's network error list (the part that a page load or a request can end with), by
// code.
constexpr NamedError kErrors[] = {
    {0, "OK"},
    {-1, "ERR_IO_PENDING"},
    {-2, "ERR_FAILED"},
    {-3, "ERR_ABORTED"},
    {-4, "ERR_INVALID_ARGUMENT"},
    {-5, "ERR_INVALID_HANDLE"},
    {-6, "ERR_FILE_NOT_FOUND"},
    {-7, "ERR_TIMED_OUT"},
    {-8, "ERR_FILE_TOO_BIG"},
    {-9, "ERR_UNEXPECTED"},
    {-10, "ERR_ACCESS_DENIED"},
    {-11, "ERR_NOT_IMPLEMENTED"},
    {-12, "ERR_INSUFFICIENT_RESOURCES"},
    {-13, "ERR_OUT_OF_MEMORY"},
    {-14, "ERR_UPLOAD_FILE_CHANGED"},
    {-15, "ERR_SOCKET_NOT_CONNECTED"},
    {-16, "ERR_FILE_EXISTS"},
    {-17, "ERR_FILE_PATH_TOO_LONG"},
    {-18, "ERR_FILE_NO_SPACE"},
    {-19, "ERR_FILE_VIRUS_INFECTED"},
    {-20, "ERR_BLOCKED_BY_CLIENT"},
    {-21, "ERR_NETWORK_CHANGED"},
    {-22, "ERR_BLOCKED_BY_ADMINISTRATOR"},
    {-23, "ERR_SOCKET_IS_CONNECTED"},
    {-25, "ERR_UPLOAD_STREAM_REWIND_NOT_SUPPORTED"},
    {-26, "ERR_CONTEXT_SHUT_DOWN"},
    {-27, "ERR_BLOCKED_BY_RESPONSE"},
    {-29, "ERR_CLEARTEXT_NOT_PERMITTED"},
    {-30, "ERR_BLOCKED_BY_CSP"},
    {-31, "ERR_H2_OR_QUIC_REQUIRED"},
    {-32, "ERR_BLOCKED_BY_ORB"},
    {-100, "ERR_CONNECTION_CLOSED"},
    {-101, "ERR_CONNECTION_RESET"},
    {-102, "ERR_CONNECTION_REFUSED"},
    {-103, "ERR_CONNECTION_ABORTED"},
    {-104, "ERR_CONNECTION_FAILED"},
    {-105, "ERR_NAME_NOT_RESOLVED"},
    {-106, "ERR_INTERNET_DISCONNECTED"},
    {-107, "ERR_SSL_PROTOCOL_ERROR"},
    {-108, "ERR_ADDRESS_INVALID"},
    {-109, "ERR_ADDRESS_UNREACHABLE"},
    {-110, "ERR_SSL_CLIENT_AUTH_CERT_NEEDED"},
    {-111, "ERR_TUNNEL_CONNECTION_FAILED"},
    {-112, "ERR_NO_SSL_VERSIONS_ENABLED"},
    {-113, "ERR_SSL_VERSION_OR_CIPHER_MISMATCH"},
    {-114, "ERR_SSL_RENEGOTIATION_REQUESTED"},
    {-115, "ERR_PROXY_AUTH_UNSUPPORTED"},
    {-117, "ERR_BAD_SSL_CLIENT_AUTH_CERT"},
    {-118, "ERR_CONNECTION_TIMED_OUT"},
    {-119, "ERR_HOST_RESOLVER_QUEUE_TOO_LARGE"},
    {-120, "ERR_SOCKS_CONNECTION_FAILED"},
    {-121, "ERR_SOCKS_CONNECTION_HOST_UNREACHABLE"},
    {-122, "ERR_ALPN_NEGOTIATION_FAILED"},
    {-123, "ERR_SSL_NO_RENEGOTIATION"},
    {-127, "ERR_PROXY_AUTH_REQUESTED"},
    {-130, "ERR_PROXY_CONNECTION_FAILED"},
    {-131, "ERR_MANDATORY_PROXY_CONFIGURATION_FAILED"},
    {-136, "ERR_PROXY_CERTIFICATE_INVALID"},
    {-137, "ERR_NAME_RESOLUTION_FAILED"},
    {-138, "ERR_NETWORK_ACCESS_DENIED"},
    {-139, "ERR_TEMPORARILY_THROTTLED"},
    {-147, "ERR_ADDRESS_IN_USE"},
    {-148, "ERR_SSL_HANDSHAKE_NOT_COMPLETED"},
    {-149, "ERR_SSL_BAD_PEER_PUBLIC_KEY"},
    {-150, "ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN"},
    {-156, "ERR_SSL_SERVER_CERT_CHANGED"},
    {-159, "ERR_SSL_UNRECOGNIZED_NAME_ALERT"},
    {-166, "ERR_ICANN_NAME_COLLISION"},
    {-167, "ERR_SSL_SERVER_CERT_BAD_FORMAT"},
    {-172, "ERR_SSL_OBSOLETE_CIPHER"},
    {-176, "ERR_NO_BUFFER_SPACE"},
    {-178, "ERR_EARLY_DATA_REJECTED"},
    {-180, "ERR_TLS13_DOWNGRADE_DETECTED"},
    {-181, "ERR_SSL_KEY_USAGE_INCOMPATIBLE"},
    {-200, "ERR_CERT_COMMON_NAME_INVALID"},
    {-201, "ERR_CERT_DATE_INVALID"},
    {-202, "ERR_CERT_AUTHORITY_INVALID"},
    {-203, "ERR_CERT_CONTAINS_ERRORS"},
    {-204, "ERR_CERT_NO_REVOCATION_MECHANISM"},
    {-205, "ERR_CERT_UNABLE_TO_CHECK_REVOCATION"},
    {-206, "ERR_CERT_REVOKED"},
    {-207, "ERR_CERT_INVALID"},
    {-208, "ERR_CERT_WEAK_SIGNATURE_ALGORITHM"},
    {-210, "ERR_CERT_NON_UNIQUE_NAME"},
    {-211, "ERR_CERT_WEAK_KEY"},
    {-212, "ERR_CERT_NAME_CONSTRAINT_VIOLATION"},
    {-213, "ERR_CERT_VALIDITY_TOO_LONG"},
    {-214, "ERR_CERTIFICATE_TRANSPARENCY_REQUIRED"},
    {-217, "ERR_CERT_KNOWN_INTERCEPTION_BLOCKED"},
    {-300, "ERR_INVALID_URL"},
    {-301, "ERR_DISALLOWED_URL_SCHEME"},
    {-302, "ERR_UNKNOWN_URL_SCHEME"},
    {-303, "ERR_INVALID_REDIRECT"},
    {-310, "ERR_TOO_MANY_REDIRECTS"},
    {-311, "ERR_UNSAFE_REDIRECT"},
    {-312, "ERR_UNSAFE_PORT"},
    {-320, "ERR_INVALID_RESPONSE"},
    {-321, "ERR_INVALID_CHUNKED_ENCODING"},
    {-322, "ERR_METHOD_NOT_SUPPORTED"},
    {-323, "ERR_UNEXPECTED_PROXY_AUTH"},
    {-324, "ERR_EMPTY_RESPONSE"},
    {-325, "ERR_RESPONSE_HEADERS_TOO_BIG"},
    {-327, "ERR_PAC_SCRIPT_FAILED"},
    {-328, "ERR_REQUEST_RANGE_NOT_SATISFIABLE"},
    {-329, "ERR_MALFORMED_IDENTITY"},
    {-330, "ERR_CONTENT_DECODING_FAILED"},
    {-331, "ERR_NETWORK_IO_SUSPENDED"},
    {-333, "ERR_ENCODING_CONVERSION_FAILED"},
    {-336, "ERR_NO_SUPPORTED_PROXIES"},
    {-337, "ERR_HTTP2_PROTOCOL_ERROR"},
    {-338, "ERR_INVALID_AUTH_CREDENTIALS"},
    {-339, "ERR_UNSUPPORTED_AUTH_SCHEME"},
    {-340, "ERR_ENCODING_DETECTION_FAILED"},
    {-341, "ERR_MISSING_AUTH_CREDENTIALS"},
    {-346, "ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH"},
    {-347, "ERR_INCOMPLETE_HTTP2_HEADERS"},
    {-349, "ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_DISPOSITION"},
    {-350, "ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION"},
    {-351, "ERR_HTTP2_SERVER_REFUSED_STREAM"},
    {-352, "ERR_HTTP2_PING_FAILED"},
    {-354, "ERR_CONTENT_LENGTH_MISMATCH"},
    {-355, "ERR_INCOMPLETE_CHUNKED_ENCODING"},
    {-356, "ERR_QUIC_PROTOCOL_ERROR"},
    {-357, "ERR_RESPONSE_HEADERS_TRUNCATED"},
    {-358, "ERR_QUIC_HANDSHAKE_FAILED"},
    {-365, "ERR_HTTP_1_1_REQUIRED"},
    {-370, "ERR_INVALID_HTTP_RESPONSE"},
    {-371, "ERR_CONTENT_DECODING_INIT_FAILED"},
    {-375, "ERR_TOO_MANY_RETRIES"},
    {-379, "ERR_HTTP_RESPONSE_CODE_FAILURE"},
    {-400, "ERR_CACHE_MISS"},
    {-401, "ERR_CACHE_READ_FAILURE"},
    {-402, "ERR_CACHE_WRITE_FAILURE"},
    {-501, "ERR_INSECURE_RESPONSE"},
    {-504, "ERR_INVALID_SIGNED_EXCHANGE"},
    {-505, "ERR_INVALID_WEB_BUNDLE"},
    {-800, "ERR_DNS_MALFORMED_RESPONSE"},
    {-801, "ERR_DNS_SERVER_REQUIRES_TCP"},
    {-802, "ERR_DNS_SERVER_FAILED"},
    {-803, "ERR_DNS_TIMED_OUT"},
    {-804, "ERR_DNS_CACHE_MISS"},
    {-805, "ERR_DNS_SEARCH_EMPTY"},
    {-806, "ERR_DNS_SORT_ERROR"},
};

}  // namespace

// Brings the name to the table's form, then scans for it. "net::ERR_ABORTED" loses five characters
// and "ABORTED" gains "ERR_"; both end as "ERR_ABORTED" and give -3.
cef_errorcode_t ErrorCodeFromName(const std::string& name) {
  std::string bare = name;
  // Has to come before the "ERR_" test, or "net::ERR_FAILED" would turn into "ERR_net::ERR_FAILED"
  // and match nothing. compare() with a name shorter than five characters, even an empty one, is
  // just unequal.
  if (bare.compare(0, 5, "net::") == 0)
    bare.erase(0, 5);
  // "OK" is spared because the table has no "ERR_OK". An empty name becomes "ERR_", which no row
  // matches.
  if (bare.compare(0, 4, "ERR_") != 0 && bare != "OK")
    bare.insert(0, "ERR_");
  // The comparison is case-sensitive: "err_aborted" is not found, as it gets a second prefix and
  // then differs from every row.
  for (const auto& error : kErrors) {
    if (bare == error.name)
      return static_cast<cef_errorcode_t>(error.code);
  }
  // This is also the code of the real "ERR_FAILED" row (-2), so a caller cannot tell an unknown
  // name from a plain failure.
  return ERR_FAILED;
}

// The result has no "net::" prefix and can be given back to ErrorCodeFromName. A code in the table
// survives that round trip; an unlisted one such as -24 becomes "ERR_FAILED" and returns as -2.
std::string ErrorName(int code) {
  for (const auto& error : kErrors) {
    if (error.code == code)
      return error.name;
  }
  return "ERR_FAILED";
}

// Works on the text alone, so a name that is missing from the table is shortened too.
std::string NetErrorShortName(const std::string& error_text) {
  // Nine characters are tested but five are cut, which keeps "ERR_" in the result. "net::OK" fails
  // the test and stays whole.
  if (error_text.compare(0, 9, "net::ERR_") == 0)
    return error_text.substr(5);
  return error_text;
}

// Returns string literals, so the pointer is never null, stays valid for the whole run and must
// not be freed. Several codes can share a reason, so the mapping cannot be reversed.
const char* FetchErrorReason(int code) {
  switch (code) {
    case ERR_ABORTED:
      return "Aborted";
    case ERR_TIMED_OUT:
    // ERR_CONNECTION_TIMED_OUT in the table above. The protocol has one reason for timeouts, so it
    // joins ERR_TIMED_OUT.
    case -118:
      return "TimedOut";
    case ERR_ACCESS_DENIED:
      return "AccessDenied";
    case ERR_CONNECTION_CLOSED:
      return "ConnectionClosed";
    case ERR_CONNECTION_RESET:
      return "ConnectionReset";
    case ERR_CONNECTION_REFUSED:
      return "ConnectionRefused";
    case ERR_CONNECTION_ABORTED:
      return "ConnectionAborted";
    case ERR_CONNECTION_FAILED:
      return "ConnectionFailed";
    case ERR_NAME_NOT_RESOLVED:
    // ERR_NAME_RESOLUTION_FAILED in the table; it shares the reason of ERR_NAME_NOT_RESOLVED.
    case -137:
      return "NameNotResolved";
    case ERR_INTERNET_DISCONNECTED:
      return "InternetDisconnected";
    case ERR_ADDRESS_UNREACHABLE:
      return "AddressUnreachable";
    case ERR_BLOCKED_BY_CLIENT:
      return "BlockedByClient";
    // ERR_BLOCKED_BY_RESPONSE in the table.
    case -27:
      return "BlockedByResponse";
    // Takes the codes without a closer reason, such as certificate errors (-200 and below). Zero
    // lands here too, so a caller has to know beforehand that the request is to fail.
    default:
      return "Failed";
  }
}

}  // namespace dzengine

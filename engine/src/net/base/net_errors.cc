#include "src/net/base/net_errors.h"

#include <cstring>

namespace dzengine {
namespace {

struct NamedError {
  int code;
  const char* name;
};

// The codes a page load or request of this engine can end with.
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
    {-20, "ERR_BLOCKED_BY_CLIENT"},
    {-21, "ERR_NETWORK_CHANGED"},
    {-22, "ERR_BLOCKED_BY_ADMINISTRATOR"},
    {-27, "ERR_BLOCKED_BY_RESPONSE"},
    {-30, "ERR_BLOCKED_BY_CSP"},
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
    {-115, "ERR_PROXY_AUTH_UNSUPPORTED"},
    {-118, "ERR_CONNECTION_TIMED_OUT"},
    {-130, "ERR_PROXY_CONNECTION_FAILED"},
    {-137, "ERR_NAME_RESOLUTION_FAILED"},
    {-200, "ERR_CERT_COMMON_NAME_INVALID"},
    {-201, "ERR_CERT_DATE_INVALID"},
    {-202, "ERR_CERT_AUTHORITY_INVALID"},
    {-300, "ERR_INVALID_URL"},
    {-301, "ERR_DISALLOWED_URL_SCHEME"},
    {-302, "ERR_UNKNOWN_URL_SCHEME"},
    {-303, "ERR_INVALID_REDIRECT"},
    {-310, "ERR_TOO_MANY_REDIRECTS"},
    {-311, "ERR_UNSAFE_REDIRECT"},
    {-312, "ERR_UNSAFE_PORT"},
    {-320, "ERR_INVALID_RESPONSE"},
    {-321, "ERR_INVALID_CHUNKED_ENCODING"},
    {-323, "ERR_UNEXPECTED_PROXY_AUTH"},
    {-324, "ERR_EMPTY_RESPONSE"},
    {-325, "ERR_RESPONSE_HEADERS_TOO_BIG"},
    {-328, "ERR_REQUEST_RANGE_NOT_SATISFIABLE"},
    {-330, "ERR_CONTENT_DECODING_FAILED"},
    {-334, "ERR_INSECURE_RESPONSE"},
    {-338, "ERR_INVALID_AUTH_CREDENTIALS"},
    {-339, "ERR_UNSUPPORTED_AUTH_SCHEME"},
    {-341, "ERR_MISSING_AUTH_CREDENTIALS"},
    {-354, "ERR_CONTENT_LENGTH_MISMATCH"},
    {-355, "ERR_INCOMPLETE_CHUNKED_ENCODING"},
    {-370, "ERR_INVALID_HTTP_RESPONSE"},
    {-400, "ERR_CACHE_MISS"},
};

}  // namespace

cef_errorcode_t ErrorCodeFromName(const std::string& name) {
  std::string bare = name;
  const char kPrefix[] = "net::";
  if (bare.compare(0, sizeof(kPrefix) - 1, kPrefix) == 0)
    bare = bare.substr(sizeof(kPrefix) - 1);
  for (const auto& error : kErrors) {
    if (bare == error.name)
      return static_cast<cef_errorcode_t>(error.code);
  }
  return ERR_FAILED;
}

std::string ErrorName(int code) {
  for (const auto& error : kErrors) {
    if (error.code == code)
      return error.name;
  }
  return "ERR_FAILED";
}

const char* FetchErrorReason(int code) {
  switch (code) {
    case ERR_ABORTED:
      return "Aborted";
    case ERR_TIMED_OUT:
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
    case -137:
      return "NameNotResolved";
    case ERR_INTERNET_DISCONNECTED:
      return "InternetDisconnected";
    case ERR_ADDRESS_UNREACHABLE:
      return "AddressUnreachable";
    case ERR_BLOCKED_BY_CLIENT:
      return "BlockedByClient";
    case -27:
      return "BlockedByResponse";
    default:
      return "Failed";
  }
}

}  // namespace dzengine

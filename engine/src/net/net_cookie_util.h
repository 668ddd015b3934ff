// Cookies between the protocol's form (Storage.getCookies / setCookies) and the API's CefCookie,
// which cookies belong to a URL, and Set-Cookie header lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "include/cef_cookie.h"
#include "src/devtools/devtools_connection.h"

namespace dzengine {

struct UrlForCookies {
  bool valid = false;
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string path;    // starts with "/"
};
// Splits an http(s)/ws(s) URL for cookie matching; |valid| false otherwise.
UrlForCookies CookieUrl(const std::string& url);

// True when |cookie| (a protocol cookie object) would be sent to |url| (domain, path, secure).
bool CookieMatchesUrl(const Json& cookie, const UrlForCookies& url);
// True when |cookie| belongs to the host of |url| whatever its path (a host cookie of that host
// or a domain cookie of one of its domains).
bool CookieMatchesHost(const Json& cookie, const UrlForCookies& url);
// True when |cookie| is kept for exactly the host of |url|: a host cookie (no domain attribute)
// of that host, or a domain cookie whose domain is "." + that host. Cookies of parent domains
// are not.
bool IsCookieOfExactHost(const Json& cookie, const UrlForCookies& url);
// Sorts cookies as they are sent: longer paths first, otherwise in store order.
void SortForSending(std::vector<Json>* cookies);

// The API's form of a protocol cookie object.
CefCookie ToCefCookie(const Json& cookie);
// The protocol cookie (for Storage.setCookies) that sets |cookie| as CefCookieManager::SetCookie
// does for |url|: an empty path is the URL's default path; a domain makes a domain cookie
// (except for IP addresses and single-label hosts, where it must equal the host). Null when the
// cookie cannot be set for that URL.
Json FromCefCookie(const std::string& url, const CefCookie& cookie);
// The protocol cookie that deletes |cookie| (same name, domain and path, already expired).
Json DeletionOf(const Json& cookie);

// The protocol cookie for one Set-Cookie header line received from |url|; null when the line
// has no cookie.
Json FromSetCookieLine(const std::string& url, const std::string& line);
// "a=1; b=2" for a Cookie request header.
std::string CookieHeaderValue(const std::vector<Json>& cookies);

// RFC 6265 default path of a URL path ("/a/b" -> "/a").
std::string DefaultCookiePath(const std::string& path);

// Seconds since 1970 (UTC) and CefTime (UTC).
CefTime CefTimeFromEpoch(double seconds);
double EpochFromCefTime(const CefTime& time);
// An HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT" and its older forms); false when unreadable.
bool ParseHttpDate(const std::string& text, double* epoch_seconds);

}  // namespace dzengine

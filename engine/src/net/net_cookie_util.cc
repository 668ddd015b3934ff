#include "src/net/net_cookie_util.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "include/cef_parser.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isspace(static_cast<unsigned char>(text[begin])))
    ++begin;
  while (end > begin && isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  return text.substr(begin, end - begin);
}

bool IsIpAddress(const std::string& host) {
  if (!host.empty() && host.front() == '[')
    return true;
  if (host.empty())
    return false;
  for (char c : host) {
    if (!(c >= '0' && c <= '9') && c != '.')
      return false;
  }
  return true;
}

// |host| must already be lower case, as CookieUrl delivers it; only |domain| is folded here.
// Without a leading dot just the equal host matches.
bool DomainMatches(const std::string& host, std::string domain) {
  domain = Lower(domain);
  if (domain.empty())
    return false;
  if (domain[0] != '.')
    return host == domain;  // host-only cookie
  const std::string bare = domain.substr(1);
  if (host == bare)
    return true;
  return host.size() > domain.size() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         !IsIpAddress(host);
}

bool PathMatches(const std::string& request_path, const std::string& cookie_path) {
  if (cookie_path.empty() || request_path == cookie_path)
    return true;
  if (request_path.compare(0, cookie_path.size(), cookie_path) != 0)
    return false;
  // The prefix must end at a segment border: the cookie path "/doc" covers "/doc/x" but not
  // "/docs". The index is in range, because equal paths returned earlier and a matching prefix
  // leaves |request_path| longer.
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

int MonthOf(const std::string& token) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  // Three letters decide, so "Oct" and "October" both give 10; no English weekday shares its first
  // three letters with a month, so "Wed" gives 0.
  const std::string lower = Lower(token.substr(0, 3));
  for (int i = 0; i < 12; ++i) {
    if (lower == kMonths[i])
      return i + 1;
  }
  return 0;
}

}  // namespace

UrlForCookies CookieUrl(const std::string& url) {
  UrlForCookies out;
  CefURLParts parts;
  if (url.empty() || !CefParseURL(url, parts))
    return out;
  out.scheme = Lower(CefString(parts.scheme).ToString());
  if (out.scheme != "http" && out.scheme != "https" && out.scheme != "ws" && out.scheme != "wss")
    return out;
  out.host = Lower(CefString(parts.host).ToString());
  out.path = CefString(parts.path).ToString();
  if (out.path.empty() || out.path[0] != '/')
    out.path = "/" + out.path;
  out.valid = !out.host.empty();
  return out;
}

bool CookieMatchesUrl(const Json& cookie, const UrlForCookies& url) {
  if (!url.valid || !cookie.is_object())
    return false;
  if (!DomainMatches(url.host, json_read::String(cookie, "domain")))
    return false;
  if (!PathMatches(url.path, json_read::String(cookie, "path")))
    return false;
  if (json_read::Bool(cookie, "secure") && url.scheme != "https" && url.scheme != "wss")
    return false;
  return true;
}

bool CookieMatchesHost(const Json& cookie, const UrlForCookies& url) {
  return url.valid && cookie.is_object() &&
         DomainMatches(url.host, json_read::String(cookie, "domain"));
}

bool IsCookieOfExactHost(const Json& cookie, const UrlForCookies& url) {
  if (!url.valid || url.host.empty())
    return false;
  const std::string domain = Lower(json_read::String(cookie, "domain"));
  return domain == url.host || domain == "." + url.host;
}

void SortForSending(std::vector<Json>* cookies) {
  std::stable_sort(cookies->begin(), cookies->end(), [](const Json& a, const Json& b) {
    return json_read::String(a, "path").size() > json_read::String(b, "path").size();
  });
}

CefCookie ToCefCookie(const Json& cookie) {
  CefCookie out;
  out.name = json_read::String(cookie, "name");
  out.value = json_read::String(cookie, "value");
  out.domain = json_read::String(cookie, "domain");
  out.path = json_read::String(cookie, "path");
  out.secure = json_read::Bool(cookie, "secure") ? 1 : 0;
  out.httponly = json_read::Bool(cookie, "httpOnly") ? 1 : 0;
  const bool session = json_read::Bool(cookie, "session");
  auto expires = cookie.find("expires");
  // Without a positive number in "expires" the cookie is handed over as a session cookie, with
  // has_expires unset.
  if (!session && expires != cookie.end() && expires->is_number() && expires->get<double>() > 0) {
    out.has_expires = 1;
    out.expires = CefTimeFromEpoch(expires->get<double>());
  }
  return out;
}

Json FromCefCookie(const std::string& url, const CefCookie& cookie) {
  const UrlForCookies parsed = CookieUrl(url);
  if (!parsed.valid)
    return nullptr;
  Json out = Json::object();
  out["name"] = cookie.name.ToString();
  out["value"] = cookie.value.ToString();
  out["url"] = url;
  std::string domain = Lower(cookie.domain.ToString());
  if (!domain.empty()) {
    // A dot-less host such as localhost, or an address, gets the bare host as domain, which
    // DomainMatches and SetCookie read as a host cookie.
    const bool plain_host = IsIpAddress(parsed.host) || parsed.host.find('.') == std::string::npos;
    if (plain_host) {
      // Hosts without a registry take no domain cookies: the domain must be the host.
      if (domain != parsed.host && domain != "." + parsed.host)
        return nullptr;
      out["domain"] = parsed.host;
    } else {
      if (domain[0] != '.')
        domain = "." + domain;
      // For a.example.com the domains "example.com" and "a.example.com" pass as ".example.com" and
      // ".a.example.com"; "b.example.com" and "other.com" are refused. A public suffix such as
      // ".com" passes here and is left for CheckDomainCookie to detect.
      if (!DomainMatches(parsed.host, domain))
        return nullptr;
      out["domain"] = domain;
    }
  }
  const std::string path = cookie.path.ToString();
  out["path"] = path.empty() ? DefaultCookiePath(parsed.path) : path;
  out["secure"] = cookie.secure != 0;
  out["httpOnly"] = cookie.httponly != 0;
  if (cookie.has_expires)
    out["expires"] = EpochFromCefTime(cookie.expires);
  return out;
}

// Storage.setCookies replaces a stored cookie of the same name, domain and path; since the
// replacement has already expired, the cookie disappears. No url is given, so the domain must keep
// its dot, or the lack of one, exactly as stored.
Json DeletionOf(const Json& cookie) {
  Json out = Json::object();
  out["name"] = json_read::String(cookie, "name");
  out["value"] = "";
  out["domain"] = json_read::String(cookie, "domain");
  out["path"] = json_read::String(cookie, "path");
  out["secure"] = json_read::Bool(cookie, "secure");
  out["httpOnly"] = json_read::Bool(cookie, "httpOnly");
  out["expires"] = 1;
  // A partitioned cookie is identified by its partition key too; without it the write would
  // address a different cookie.
  auto key = cookie.find("partitionKey");
  if (key != cookie.end() && key->is_object())
    out["partitionKey"] = *key;
  return out;
}

Json FromSetCookieLine(const std::string& url, const std::string& line) {
  const UrlForCookies parsed = CookieUrl(url);
  if (!parsed.valid)
    return nullptr;
  const size_t semicolon = line.find(';');
  const std::string pair = Trim(line.substr(0, semicolon));
  if (pair.empty())
    return nullptr;
  Json out = Json::object();
  const size_t equals = pair.find('=');
  // Only the first equals sign splits: "a=b=c" gives the name a and the value b=c. Without one,
  // the text becomes the value of a nameless cookie, which CookieHeaderValue writes back without
  // "=".
  out["name"] = equals == std::string::npos ? std::string() : Trim(pair.substr(0, equals));
  out["value"] = equals == std::string::npos ? pair : Trim(pair.substr(equals + 1));
  out["url"] = url;
  std::string path;
  bool has_max_age = false;
  size_t pos = semicolon;
  // Walks from one semicolon to the next; a line without attributes skips the loop. A repeated
  // attribute overwrites the earlier one and unknown names are ignored, but a domain the host may
  // not set refuses the whole line.
  while (pos != std::string::npos) {
    const size_t next = line.find(';', pos + 1);
    const std::string attribute =
        Trim(line.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
    pos = next;
    const size_t eq = attribute.find('=');
    const std::string name = Lower(Trim(attribute.substr(0, eq)));
    const std::string value =
        eq == std::string::npos ? std::string() : Trim(attribute.substr(eq + 1));
    if (name == "domain" && !value.empty()) {
      std::string domain = Lower(value);
      if (IsIpAddress(parsed.host) || parsed.host.find('.') == std::string::npos) {
        if (domain != parsed.host && domain != "." + parsed.host)
          return nullptr;  // a domain this host may not set
        out["domain"] = parsed.host;
      } else {
        if (domain[0] != '.')
          domain = "." + domain;
        if (!DomainMatches(parsed.host, domain))
          return nullptr;
        out["domain"] = domain;
      }
    } else if (name == "path" && !value.empty() && value[0] == '/') {
      path = value;
    } else if (name == "secure") {
      out["secure"] = true;
    } else if (name == "httponly") {
      out["httpOnly"] = true;
    } else if (name == "samesite") {
      const std::string lower = Lower(value);
      if (lower == "strict")
        out["sameSite"] = "Strict";
      else if (lower == "lax")
        out["sameSite"] = "Lax";
      else if (lower == "none")
        out["sameSite"] = "None";
    } else if (name == "max-age") {
      char* end = nullptr;
      const long long seconds = strtoll(value.c_str(), &end, 10);
      // At least one digit was read. Max-Age then wins over Expires in either order: it overwrites
      // an earlier one, and |has_max_age| blocks a later one. For "Max-Age=60" the expiry is the
      // current time plus 60 seconds; 0 or less gives a time long past, which deletes the cookie.
      if (end != value.c_str()) {
        has_max_age = true;
        out["expires"] = seconds <= 0 ? 1.0 : static_cast<double>(time(nullptr)) + seconds;
      }
    } else if (name == "expires" && !has_max_age) {
      double when = 0;
      if (ParseHttpDate(value, &when))
        out["expires"] = when <= 0 ? 1.0 : when;
    }
  }
  out["path"] = path.empty() ? DefaultCookiePath(parsed.path) : path;
  return out;
}

std::string CookieHeaderValue(const std::vector<Json>& cookies) {
  std::string out;
  for (const auto& cookie : cookies) {
    if (!out.empty())
      out += "; ";
    const std::string name = json_read::String(cookie, "name");
    if (!name.empty())
      out += name + "=";
    out += json_read::String(cookie, "value");
  }
  return out;
}

std::string DefaultCookiePath(const std::string& path) {
  if (path.empty() || path[0] != '/')
    return "/";
  const size_t last = path.rfind('/');
  if (last == 0)
    return "/";
  return path.substr(0, last);
}

CefTime CefTimeFromEpoch(double seconds) {
  // 11644473600 is the number of seconds from 1601 to 1970, so an input of 0 becomes
  // 116444736000000000 ticks.
  CefTime out;
  // FILETIME counts 100 ns units since 1601.
  const ULONGLONG ticks = static_cast<ULONGLONG>((seconds + 11644473600.0) * 10000000.0);
  FILETIME file_time;
  file_time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  file_time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME system_time;
  if (!FileTimeToSystemTime(&file_time, &system_time))
    return out;
  out.year = system_time.wYear;
  out.month = system_time.wMonth;
  out.day_of_week = system_time.wDayOfWeek;
  out.day_of_month = system_time.wDay;
  out.hour = system_time.wHour;
  out.minute = system_time.wMinute;
  out.second = system_time.wSecond;
  out.millisecond = system_time.wMilliseconds;
  return out;
}

double EpochFromCefTime(const CefTime& time) {
  SYSTEMTIME system_time = {};
  system_time.wYear = static_cast<WORD>(time.year);
  system_time.wMonth = static_cast<WORD>(time.month);
  system_time.wDay = static_cast<WORD>(time.day_of_month);
  system_time.wHour = static_cast<WORD>(time.hour);
  system_time.wMinute = static_cast<WORD>(time.minute);
  system_time.wSecond = static_cast<WORD>(time.second);
  system_time.wMilliseconds = static_cast<WORD>(time.millisecond);
  FILETIME file_time;
  if (!SystemTimeToFileTime(&system_time, &file_time))
    return 0;
  const ULONGLONG ticks =
      (static_cast<ULONGLONG>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime;
  return static_cast<double>(ticks) / 10000000.0 - 11644473600.0;
}

bool ParseHttpDate(const std::string& text, double* epoch_seconds) {
  int day = 0, month = 0, year = -1, hour = -1, minute = -1, second = -1;
  size_t pos = 0;
  // Tokens are runs of letters, digits and colons, told apart by form and not by position, which
  // is how the different date styles fit one loop. "Sunday, 06-Nov-94 08:49:37 GMT" yields day 6,
  // month 11, year 94 read as 1994, and the time; the weekday and GMT are skipped.
  while (pos < text.size()) {
    while (pos < text.size() && !isalnum(static_cast<unsigned char>(text[pos])) && text[pos] != ':')
      ++pos;
    size_t end = pos;
    while (end < text.size() &&
           (isalnum(static_cast<unsigned char>(text[end])) || text[end] == ':'))
      ++end;
    const std::string token = text.substr(pos, end - pos);
    pos = end;
    if (token.empty())
      continue;
    if (token.find(':') != std::string::npos) {
      if (sscanf(token.c_str(), "%d:%d:%d", &hour, &minute, &second) < 2)
        return false;
      if (second < 0)
        second = 0;
    } else if (isdigit(static_cast<unsigned char>(token[0]))) {
      const int value = atoi(token.c_str());
      // The first number of one or two digits is the day, another number the year. Two-digit years
      // below 70 belong to 2000 and up: 69 is 2069, 70 is 1970.
      if (token.size() <= 2 && day == 0)
        day = value;
      else if (year < 0)
        year = token.size() <= 2 ? (value < 70 ? 2000 + value : 1900 + value) : value;
    } else if (month == 0 && MonthOf(token)) {
      month = MonthOf(token);
    }
  }
  // The start values 0 and -1 fail this test, so a missing day, month, year or time refuses the
  // date. FILETIME begins in 1601; 60 allows a leap second, which is cut to 59 below because
  // SYSTEMTIME has no second 60.
  if (day < 1 || day > 31 || month == 0 || year < 1601 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second > 60)
    return false;
  CefTime when;
  when.year = year;
  when.month = month;
  when.day_of_month = day;
  when.hour = hour;
  when.minute = minute;
  when.second = second > 59 ? 59 : second;
  *epoch_seconds = EpochFromCefTime(when);
  return true;
}

}  // namespace dzengine

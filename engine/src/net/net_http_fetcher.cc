/*
 * Performs a fetch as a chain of hops inside one WinHTTP session. Run prepares the body and the
 * method, then for each hop parses the URL into a Target and calls Exchange, which sends the
 * request, repeats it for credentials if asked, and either hands back a redirect or streams the
 * answer to the sink. The sink sees the head in OnResponse before any OnData. Cancel may run on
 * another thread: it meets Run through an atomic flag and the request handle guarded by
 * handle_mutex_.
 */
#include "src/net/net_http_fetcher.h"

#include "src/net/net_system_proxy.h"

#include <fmt/format.h>

#include <vector>

#include "include/cef_parser.h"
#include "src/chromium/engine_context.h"
#include "src/base/engine_log.h"
#include "src/net/net_cookie_util.h"
#include "src/net/base/net_errors.h"
#include "src/net/net_winhttp.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace {

constexpr int kMaxRedirects = 20;
// Counts the repeats with credentials, so one hop sends its request at most four times.
constexpr int kMaxAuthRounds = 3;
// Applies to each command, so storing several cookies can block the fetch for several times this
// long.
constexpr DWORD kCookieStoreMs = 10000;
// Milliseconds, in the order in which SetTimeouts takes them.
constexpr int kResolveMs = 15000, kConnectMs = 30000, kSendMs = 30000, kReceiveMs = 30000;
constexpr DWORD kUploadChunk = 64 * 1024;
constexpr DWORD kDownloadChunk = 64 * 1024;

std::wstring Wide(const std::string& text) {
  return CefString(text).ToWString();
}

std::string Narrow(const std::wstring& text) {
  return CefString(text).ToString();
}

int ErrorFromWinHttp(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return ERR_CONNECTION_REFUSED;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return ERR_NAME_NOT_RESOLVED;
    case ERROR_WINHTTP_TIMEOUT:
      return ERR_TIMED_OUT;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return ERR_CONNECTION_RESET;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
    // Cancel closes the request handle under a running call, so a call that then finds its handle
    // invalid counts as aborted.
    case ERROR_INVALID_HANDLE:
      return ERR_ABORTED;
    case ERROR_WINHTTP_INVALID_URL:
      return kErrInvalidUrl;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return ERR_UNKNOWN_URL_SCHEME;
    case ERROR_WINHTTP_SECURE_FAILURE:
      return ERR_SSL_PROTOCOL_ERROR;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return kErrInvalidResponse;
    default:
      return ERR_FAILED;
  }
}

// Changes ASCII letters only and keeps the length, so a position found in the lowered text is also
// valid in the original.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The lines of a raw header block (the status line first).
std::vector<std::string> HeaderLines(const std::string& raw) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t end = raw.find("\r\n", pos);
    if (end == std::string::npos)
      end = raw.size();
    // Empty lines are skipped, which drops the blank line that ends a header block.
    if (end > pos)
      lines.push_back(raw.substr(pos, end - pos));
    // For a last line without CRLF this goes past the end of the block, and the loop stops.
    pos = end + 2;
  }
  return lines;
}

// The value of the first header |lower_name| in a raw block.
std::string HeaderValue(const std::string& raw, const std::string& lower_name) {
  for (const auto& line : HeaderLines(raw)) {
    const size_t colon = line.find(':');
    // The status line of an ordinary answer has no colon and is passed over here.
    if (colon == std::string::npos || Lower(line.substr(0, colon)) != lower_name)
      continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ')
      value.erase(0, 1);
    return value;
  }
  return std::string();
}

// "Basic realm="x", charset=..." -> scheme "basic", realm "x".
void ParseChallenge(const std::string& value, std::string* scheme, std::string* realm) {
  // Without a space the position is npos, and the whole value becomes the scheme; an empty value
  // gives an empty scheme and realm.
  const size_t space = value.find(' ');
  *scheme = Lower(value.substr(0, space));
  realm->clear();
  // The search runs on a lowered copy, while the realm is cut from the original and keeps its
  // case.
  const size_t at = Lower(value).find("realm=");
  if (at == std::string::npos)
    return;
  // 6 is the length of "realm=".
  size_t start = at + 6;
  if (start < value.size() && value[start] == '"') {
    const size_t end = value.find('"', start + 1);
    *realm =
        value.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  } else {
    // An unquoted realm ends at the first comma or space, or at the end of the value.
    const size_t end = value.find_first_of(", ", start);
    *realm = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
}

}  // namespace

// One hop's URL, split into the pieces WinHTTP wants, plus the origin that is reported with
// challenges and used to resolve redirects.
struct HttpFetcher::Target {
  std::string url;
  std::string scheme;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query
  bool secure = false;
  std::string origin;

  static bool Parse(const std::string& url, Target* out, int* error) {
    CefURLParts parts;
    if (!CefParseURL(url, parts)) {
      *error = kErrInvalidUrl;
      return false;
    }
    out->url = url;
    out->scheme = Lower(CefString(parts.scheme).ToString());
    if (out->scheme != "http" && out->scheme != "https") {
      *error = ERR_UNKNOWN_URL_SCHEME;
      return false;
    }
    out->secure = out->scheme == "https";
    out->host = CefString(parts.host).ToWString();
    const std::string port = CefString(parts.port).ToString();
    // A URL without a port gets 443 or 80 here, while the origin below carries a port only if the
    // URL named one.
    out->port =
        port.empty() ? (out->secure ? 443 : 80) : static_cast<INTERNET_PORT>(atoi(port.c_str()));
    std::string object = CefString(parts.path).ToString();
    // The request line needs a path, so an empty one becomes "/". Path "/x" with query "y=1" gives
    // the object "/x?y=1".
    if (object.empty())
      object = "/";
    const std::string query = CefString(parts.query).ToString();
    if (!query.empty())
      object += "?" + query;
    out->object = Wide(object);
    out->origin = out->scheme + "://" + Narrow(out->host) + (port.empty() ? "" : ":" + port) + "/";
    return !out->host.empty();
  }

  // |location| resolved against this URL.
  std::string Resolve(const std::string& location) const {
    if (location.find("://") != std::string::npos)
      return location;
    // The origin ends with a slash; without it the authority can be joined to paths that start
    // with one.
    const std::string authority = origin.substr(0, origin.size() - 1);
    // Must come before the test for a single slash, which would match "//" too and keep the old
    // host.
    if (location.compare(0, 2, "//") == 0)
      return scheme + ":" + location;
    if (!location.empty() && location[0] == '/')
      return authority + location;
    // A relative location replaces the last path segment: with object "/a/b?q=1" and location "c",
    // the query is cut to leave "/a/b", then the segment to leave "/a/", and the path becomes
    // "/a/c". The query goes first because it may contain slashes itself.
    std::string base = Narrow(object);
    base = base.substr(0, base.find('?'));
    base = base.substr(0, base.rfind('/') + 1);
    return authority + base + location;
  }
};

// flags_ reads request_, not the moved-from parameter, which works because request_ is declared
// before flags_ in the class. The sink is a plain pointer and has to outlive the fetch.
HttpFetcher::HttpFetcher(CefRefPtr<NetRequest> request, Sink* sink)
    : request_(std::move(request)), sink_(sink), flags_(request_->GetFlags()) {}

// Makes the handle reachable for Cancel. If Cancel came earlier, it found no handle to close, but
// it had already set the flag, which Exchange tests after this call and before sending.
void HttpFetcher::Track(void* handle) {
  std::lock_guard<std::mutex> lock(handle_mutex_);
  live_request_ = handle;
}

void HttpFetcher::Untrack(void* handle) {
  const WinHttpApi* api = WinHttp();
  std::lock_guard<std::mutex> lock(handle_mutex_);
  // Whoever finds the handle still registered closes it and clears the field under the lock. After
  // a Cancel the field is null, so the handle is not closed a second time.
  if (live_request_ == handle) {
    live_request_ = nullptr;
    api->CloseHandle(handle);
  }
}

void HttpFetcher::Cancel() {
  // Set before the handle is closed, so that the call that fails because of it already sees the
  // flag and reports ERR_ABORTED.
  cancelled_ = true;
  const WinHttpApi* api = WinHttp();
  if (!api)
    return;
  std::lock_guard<std::mutex> lock(handle_mutex_);
  if (live_request_) {
    // Closing the handle ends the call that is using it.
    api->CloseHandle(live_request_);
    live_request_ = nullptr;
  }
}

// Waits for the browser's answer on the fetch's thread. With no connection, an unusable URL or a
// failed command the result is empty, and the fetch goes on without stored cookies.
std::string HttpFetcher::CookieHeaderFor(const std::string& url) {
  std::shared_ptr<DevToolsConnection> connection = GetDevToolsConnection();
  const UrlForCookies target = CookieUrl(url);
  if (!connection || !target.valid)
    return std::string();
  DevToolsResponse response = connection->SendCommandSync("Storage.getCookies", Json::object(),
                                                          std::string(), kCookieStoreMs);
  if (!response.ok()) {
    LogDebug("net: URL request: " + response.Describe("Storage.getCookies"));
    return std::string();
  }
  std::vector<Json> matching;
  auto cookies = response.result.find("cookies");
  if (cookies != response.result.end() && cookies->is_array()) {
    for (const auto& cookie : *cookies) {
      if (CookieMatchesUrl(cookie, target))
        matching.push_back(cookie);
    }
  }
  // The order matters to servers when two cookies share a name, so it is settled before the values
  // are joined.
  SortForSending(&matching);
  return CookieHeaderValue(matching);
}

// Works on the raw lines, where each Set-Cookie keeps a line of its own. Lines that yield no
// cookie entry are left out.
void HttpFetcher::StoreCookies(const std::string& url, const std::string& raw_headers) {
  Json entries = Json::array();
  for (const auto& line : HeaderLines(raw_headers)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || Lower(line.substr(0, colon)) != "set-cookie")
      continue;
    Json entry = FromSetCookieLine(url, line.substr(colon + 1));
    if (!entry.is_null())
      entries.push_back(std::move(entry));
  }
  std::shared_ptr<DevToolsConnection> connection = GetDevToolsConnection();
  if (entries.empty() || !connection)
    return;
  // One at a time, so that one refused cookie does not lose the others.
  for (auto& entry : entries) {
    DevToolsResponse response =
        connection->SendCommandSync("Storage.setCookies", Json{{"cookies", Json::array({entry})}},
                                    std::string(), kCookieStoreMs);
    if (!response.ok())
      LogDebug(fmt::format("net: URL request: cookie '{}' of {} not stored: {}",
                           json_read::String(entry, "name"), url,
                           response.Describe("Storage.setCookies")));
  }
}

// Setup failures return early, before there is a session to close. Once the session is open, the
// loop is left by break so that the cleanup at the end runs.
HttpFetcher::Result HttpFetcher::Run() {
  Result result;
  const WinHttpApi* api = WinHttp();
  if (!api) {
    result.error = ERR_NOT_IMPLEMENTED;
    return result;
  }
  if (flags_ & UR_FLAG_ONLY_FROM_CACHE) {
    result.error = -400;  // ERR_CACHE_MISS: there is no cache of this client
    return result;
  }
  std::string body_error;
  // The whole body is held in memory, because a redirect or a request for credentials may need it
  // sent again.
  std::string body = PostDataBytes(request_->GetPostData(), &body_error);
  if (!body_error.empty()) {
    LogDebug("net: URL request: " + body_error);
    result.error = ERR_FILE_NOT_FOUND;
    return result;
  }
  std::string method = request_->GetMethod().ToString();
  // A request that names no method becomes a GET without a body and a POST with one.
  if (method.empty())
    method = body.empty() ? "GET" : "POST";
  // The fixed proxy the pages use, when there is one.
  const SystemProxy proxy = GetRequestProxy();
  HINTERNET session =
      proxy.server.empty()
          ? api->Open(L"DoZurEzu", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, 0)
          : api->Open(L"DoZurEzu", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.server.c_str(),
                      proxy.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy.bypass.c_str(), 0);
  if (!session) {
    result.error = ErrorFromWinHttp(GetLastError());
    return result;
  }
  api->SetTimeouts(session, kResolveMs, kConnectMs, kSendMs, kReceiveMs);
  session_ = session;

  std::string url = request_->GetURL().ToString();
  // Hop 0 is the original URL, so the loop allows 21 exchanges: the first request and 20 followed
  // redirects.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    if (cancelled_) {
      result.error = ERR_ABORTED;
      break;
    }
    Target target;
    if (!Target::Parse(url, &target, &result.error))
      break;
    bool redirected = false;
    std::string location;
    int status = 0;
    result.error = Exchange(target, method, body, &redirected, &location, &status);
    if (result.error || !redirected)
      break;
    // Tested before the hop limit, so a caller who wants to stop gets the redirect itself and not
    // an error.
    if (flags_ & UR_FLAG_STOP_ON_REDIRECT) {
      result.stopped_on_redirect = true;
      break;
    }
    // A redirect answer on hop 20 would need a 21st follow-up and ends the fetch.
    if (hop == kMaxRedirects) {
      result.error = kErrTooManyRedirects;
      break;
    }
    url = target.Resolve(location);
    // As browsers do: 303, and 301/302 after a POST, continue with a GET without body.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      // A HEAD stays a HEAD after a 303. Statuses such as 307 and 308 do not come here and repeat
      // the method with the body.
      if (method != "HEAD")
        method = "GET";
      body.clear();
    }
  }
  api->CloseHandle(session);
  session_ = nullptr;
  // Cancellation wins over whatever the last exchange returned, even over success.
  if (cancelled_)
    result.error = ERR_ABORTED;
  return result;
}

// Returns 0 or a network error. With 0, redirected tells Run whether location holds a next hop;
// both are written only once an answer has arrived, so Run resets them for each hop.
int HttpFetcher::Exchange(const Target& target,
                          const std::string& method,
                          const std::string& body,
                          bool* redirected,
                          std::string* location,
                          int* status) {
  const WinHttpApi* api = WinHttp();
  HINTERNET connect =
      api->Connect(static_cast<HINTERNET>(session_), target.host.c_str(), target.port, 0);
  if (!connect)
    return ErrorFromWinHttp(GetLastError());
  // The closers cover every return below. The request's closer is declared later and so runs
  // first, closing the request before its connection. A returned error code is computed before
  // either runs, so closing cannot disturb GetLastError.
  struct ConnectCloser {
    const WinHttpApi* api;
    HINTERNET handle;
    ~ConnectCloser() { api->CloseHandle(handle); }
  } connect_closer{api, connect};

  HINTERNET request = api->OpenRequest(connect, Wide(method).c_str(), target.object.c_str(),
                                       nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       target.secure ? WINHTTP_FLAG_SECURE : 0);
  if (!request)
    return ErrorFromWinHttp(GetLastError());
  Track(request);
  struct RequestCloser {
    HttpFetcher* fetcher;
    HINTERNET handle;
    ~RequestCloser() { fetcher->Untrack(handle); }
  } request_closer{this, request};

  // Has to be set before the first send. With redirects left on, WinHTTP would follow them itself
  // and Run would not see the hops.
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  api->SetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features));

  // Headers: the request's own, the stored cookies, the referrer.
  std::wstring headers;
  std::string cookie_header;
  CefRequest::HeaderMap map;
  request_->GetHeaderMap(map);
  for (const auto& header : map) {
    const std::string name = header.first.ToString();
    const std::string value = header.second.ToString();
    // A line break in a name or value would start another header line in the joined block, and a
    // colon would move the end of the name, so such headers are left out.
    if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      continue;
    // Held back to be merged with the stored cookies into one Cookie line: "a=1" from the request
    // and "b=2" from the store are sent as "a=1; b=2".
    if (Lower(name) == "cookie") {
      cookie_header = value;
      continue;
    }
    headers += Wide(name + ": " + value + "\r\n");
  }
  if (flags_ & UR_FLAG_ALLOW_STORED_CREDENTIALS) {
    const std::string stored = CookieHeaderFor(target.url);
    if (!stored.empty())
      cookie_header = cookie_header.empty() ? stored : cookie_header + "; " + stored;
  }
  if (!cookie_header.empty())
    headers += Wide("Cookie: " + cookie_header + "\r\n");
  const std::string referrer = request_->GetReferrerURL().ToString();
  if (!referrer.empty() && referrer.find_first_of("\r\n") == std::string::npos)
    headers += Wide("Referer: " + referrer + "\r\n");
  if (flags_ & (UR_FLAG_SKIP_CACHE | UR_FLAG_DISABLE_CACHE))
    headers += L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";

  // Each round sends the same headers and body on the same request handle, which is where
  // SetCredentials leaves the credentials for the next send.
  for (int round = 0;; ++round) {
    if (cancelled_)
      return ERR_ABORTED;
    const DWORD total = static_cast<DWORD>(body.size());
    // The length -1 lets WinHTTP measure the null-terminated header text. The total announces the
    // body, whose bytes follow through WriteData.
    if (!api->SendRequest(
            request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, total, 0))
      return cancelled_ ? ERR_ABORTED : ErrorFromWinHttp(GetLastError());
    DWORD sent = 0;
    while (sent < total) {
      // A body of 150000 bytes goes out as 65536, 65536 and 18928.
      const DWORD chunk = total - sent < kUploadChunk ? total - sent : kUploadChunk;
      DWORD written = 0;
      // A write of zero bytes counts as a failure, since the loop would otherwise never advance.
      if (!api->WriteData(request, body.data() + sent, chunk, &written) || written == 0)
        return cancelled_ ? ERR_ABORTED : ErrorFromWinHttp(GetLastError());
      sent += written;
      // Counts from zero again when the body is resent for credentials or after a redirect.
      if (flags_ & UR_FLAG_REPORT_UPLOAD_PROGRESS)
        sink_->OnUploadProgress(sent, total);
    }
    if (!api->ReceiveResponse(request, nullptr))
      return cancelled_ ? ERR_ABORTED : ErrorFromWinHttp(GetLastError());

    DWORD code = 0;
    DWORD size = sizeof(code);
    api->QueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
    *status = static_cast<int>(code);
    std::wstring raw;
    size = 0;
    // This first call has no buffer and serves to learn the needed size, in bytes; size stays 0 if
    // there is nothing to read.
    api->QueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (size) {
      // Converts bytes to characters with one to spare. After a successful read, size no longer
      // includes the terminator, and the text is cut to it.
      raw.resize(size / sizeof(wchar_t) + 1);
      if (api->QueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            &raw[0], &size, WINHTTP_NO_HEADER_INDEX))
        raw.resize(size / sizeof(wchar_t));
      else
        raw.clear();
    }
    const std::string raw_headers = Narrow(raw);
    // Runs before the answer is judged, so cookies of a 401 or of a redirect are stored too, and
    // the next hop can already send them.
    if (flags_ & UR_FLAG_ALLOW_STORED_CREDENTIALS)
      StoreCookies(target.url, raw_headers);

    // Credentials for the server or the proxy.
    if ((code == 401 || code == 407) && round < kMaxAuthRounds) {
      AuthChallenge challenge;
      challenge.is_proxy = code == 407;
      challenge.origin_url = target.origin;
      challenge.host = Narrow(target.host);
      challenge.port = target.port;
      ParseChallenge(
          HeaderValue(raw_headers, code == 401 ? "www-authenticate" : "proxy-authenticate"),
          &challenge.scheme, &challenge.realm);
      DWORD supported = 0, first = 0, auth_target = 0;
      std::string username, password;
      // The order matters: the query supplies the scheme and target that SetCredentials needs, and
      // the sink is asked only if it succeeds. If any of the three fails, the 401 or 407 is
      // delivered as the final answer.
      if (api->QueryAuthSchemes(request, &supported, &first, &auth_target) &&
          sink_->AskCredentials(challenge, &username, &password) &&
          api->SetCredentials(request, auth_target, first, Wide(username).c_str(),
                              Wide(password).c_str(), nullptr)) {
        continue;  // again, with the credentials
      }
      // AskCredentials can block for long, so a cancel may have come in the meantime.
      if (cancelled_)
        return ERR_ABORTED;
    }

    *location = HeaderValue(raw_headers, "location");
    *redirected = code >= 300 && code < 400 && !location->empty();
    // A redirect to be followed returns without telling the sink. A 3xx without a Location, such
    // as a usual 304, continues as a final answer.
    if (*redirected && !(flags_ & UR_FLAG_STOP_ON_REDIRECT))
      return 0;

    // The final answer.
    CefRefPtr<NetResponse> response = new NetResponse();
    response->SetStatus(*status);
    response->SetURL(target.url);
    CefResponse::HeaderMap response_headers;
    std::vector<std::string> lines = HeaderLines(raw_headers);
    if (!lines.empty()) {
      const std::string& status_line = lines[0];
      const size_t first_space = status_line.find(' ');
      // The text follows the second space: "HTTP/1.1 404 Not Found" has spaces at 8 and 12 and
      // gives "Not Found". A line that ends after the code sets no text.
      const size_t second_space = status_line.find(' ', first_space + 1);
      if (second_space != std::string::npos)
        response->SetStatusText(status_line.substr(second_space + 1));
      lines.erase(lines.begin());
    }
    std::string content_type;
    // Stays -1 when the answer has no Content-Length, and reaches OnData as the total in that
    // case.
    int64_t content_length = -1;
    for (const auto& line : lines) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos)
        continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
      const std::string name = line.substr(0, colon);
      // The multimap keeps repeated names, so several Set-Cookie lines all survive.
      response_headers.emplace(name, value);
      if (Lower(name) == "content-type")
        content_type = value;
      else if (Lower(name) == "content-length")
        content_length = _strtoi64(value.c_str(), nullptr, 10);
    }
    response->SetHeaderMap(response_headers);
    std::string mime_type, charset;
    ParseContentType(content_type, &mime_type, &charset);
    response->SetMimeType(mime_type);
    response->SetCharset(charset);
    // Comes after the last setter and before the sink receives the object.
    response->SetReadOnly(true);
    sink_->OnResponse(response);
    if (*redirected)
      return 0;  // stopped at the redirect; its body is not read

    int64_t received = 0;
    std::vector<char> buffer(kDownloadChunk);
    while (true) {
      if (cancelled_)
        return ERR_ABORTED;
      DWORD read = 0;
      if (!api->ReadData(request, buffer.data(), kDownloadChunk, &read))
        return cancelled_ ? ERR_ABORTED : ErrorFromWinHttp(GetLastError());
      // A successful read of zero bytes marks the end of the body.
      if (read == 0)
        break;
      received += read;
      // Each chunk is copied into its own string, because the buffer is reused by the next read.
      // received already includes this chunk.
      sink_->OnData(std::string(buffer.data(), read), received, content_length);
    }
    return cancelled_ ? ERR_ABORTED : 0;
  }
}

}  // namespace dzengine

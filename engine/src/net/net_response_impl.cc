/*
 * Holds the response record that handlers fill and the loader reads, and builds the same record
 * from a network event in JSON. Each access to a NetResponse takes its mutex, and once it is
 * read-only its setters silently do nothing. ResponseFromNetworkEvent fills a new response through
 * those setters, using ParseContentType to split the content type into MIME type and charset.
 * HttpReasonPhrase supplies the status text where a response has none.
 */
#include "src/net/net_response_impl.h"

#include <cctype>

#include "src/net/net_header_map.h"

namespace dzengine {
namespace {

// Strips spaces and tabs only, not line breaks. Text made up of blanks gives an empty string.
std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
    ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
    --end;
  return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : text)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Splits a value such as "Text/HTML; Charset=\"UTF-8\"" into "text/html" and "UTF-8": the type is
// lowercased, the charset keeps its case and loses its quotes. Without a charset parameter the
// output is empty; with several, the last one wins. Both output pointers must be valid.
void ParseContentType(const std::string& content_type,
                      std::string* mime_type,
                      std::string* charset) {
  const size_t semicolon = content_type.find(';');
  *mime_type = Lower(Trim(content_type.substr(0, semicolon)));
  charset->clear();
  size_t pos = semicolon;
  while (pos != std::string::npos) {
    // Each round handles the text between two semicolons; npos in next means this is the last
    // parameter and ends the loop.
    const size_t next = content_type.find(';', pos + 1);
    const std::string param = Trim(content_type.substr(
        pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
    const size_t equals = param.find('=');
    if (equals != std::string::npos && Lower(Trim(param.substr(0, equals))) == "charset") {
      std::string value = Trim(param.substr(equals + 1));
      // The size check keeps a lone quote character from being treated as a quoted pair.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      *charset = value;
    }
    pos = next;
  }
}

// Fields that are missing or of the wrong JSON type are skipped and keep their defaults, and a
// value that is not an object gives an untouched response. The result is never null.
CefRefPtr<NetResponse> ResponseFromNetworkEvent(const Json& response) {
  CefRefPtr<NetResponse> out = new NetResponse();
  if (!response.is_object())
    return out;
  if (response.contains("status") && response["status"].is_number())
    out->SetStatus(response["status"].get<int>());
  if (response.contains("statusText") && response["statusText"].is_string())
    out->SetStatusText(response["statusText"].get<std::string>());
  if (response.contains("url") && response["url"].is_string())
    out->SetURL(response["url"].get<std::string>());
  CefResponse::HeaderMap headers;
  std::string content_type;
  if (response.contains("headers") && response["headers"].is_object()) {
    for (const auto& item : response["headers"].items()) {
      if (!item.value().is_string())
        continue;
      // Repeated headers arrive joined by line breaks.
      const std::string value = item.value().get<std::string>();
      size_t start = 0;
      // One entry is added per line: "a\nb" gives two headers of the same name. The <= lets an
      // empty value through once, so a header without text is kept.
      while (start <= value.size()) {
        size_t end = value.find('\n', start);
        if (end == std::string::npos)
          end = value.size();
        headers.emplace(CefString(item.key()), CefString(value.substr(start, end - start)));
        start = end + 1;
      }
      if (Lower(item.key()) == "content-type")
        content_type = value;
    }
  }
  out->SetHeaderMap(headers);
  std::string mime_type;
  std::string charset;
  ParseContentType(content_type, &mime_type, &charset);
  // The MIME type reported by the event takes precedence over the one in the header. The charset
  // comes from the header alone.
  if (response.contains("mimeType") && response["mimeType"].is_string() &&
      !response["mimeType"].get<std::string>().empty())
    mime_type = response["mimeType"].get<std::string>();
  out->SetMimeType(mime_type);
  out->SetCharset(charset);
  return out;
}

// Returns static text and never null. An unlisted status gives an empty string, so StartStream
// then writes a status line that ends after the code and a space.
const char* HttpReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// Works in both directions and is not itself blocked by the flag, so a response can be made
// writable again.
void NetResponse::SetReadOnly(bool read_only) {
  std::lock_guard<std::mutex> lock(mutex_);
  read_only_ = read_only;
}

bool NetResponse::IsReadOnly() {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_only_;
}

cef_errorcode_t NetResponse::GetError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

// The loader reads this after GetResponseHeaders: any value other than ERR_NONE fails the request
// with that code.
void NetResponse::SetError(cef_errorcode_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    error_ = error;
}

int NetResponse::GetStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void NetResponse::SetStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    status_ = status;
}

CefString NetResponse::GetStatusText() {
  // The returned copy is made before the lock is released; the other getters rely on the same
  // order.
  std::lock_guard<std::mutex> lock(mutex_);
  return status_text_;
}

void NetResponse::SetStatusText(const CefString& statusText) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    status_text_ = statusText;
}

CefString NetResponse::GetMimeType() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mime_type_;
}

// Leaves the header map alone. The two meet only in the loader, where a MIME type that is not
// empty replaces a Content-Type header.
void NetResponse::SetMimeType(const CefString& mimeType) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    mime_type_ = mimeType;
}

CefString NetResponse::GetCharset() {
  std::lock_guard<std::mutex> lock(mutex_);
  return charset_;
}

void NetResponse::SetCharset(const CefString& charset) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    charset_ = charset;
}

CefString NetResponse::GetHeaderByName(const CefString& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindHeader(headers_, name);
}

void NetResponse::SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) {
  // std::mutex is not recursive, so code running under this lock must work on headers_ directly
  // and not call the public methods.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    SetHeader(headers_, name, value, overwrite);
}

// Replaces whatever the caller's map held; nothing is merged.
void NetResponse::GetHeaderMap(HeaderMap& headerMap) {
  std::lock_guard<std::mutex> lock(mutex_);
  headerMap = headers_;
}

// Swaps the whole set, so headers set one by one before this call are lost.
void NetResponse::SetHeaderMap(const HeaderMap& headerMap) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    headers_ = headerMap;
}

CefString NetResponse::GetURL() {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_;
}

void NetResponse::SetURL(const CefString& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    url_ = url;
}

}  // namespace dzengine

// Defines the static factory of the CEF interface, which is why it stands outside the engine's
// namespace. The returned pointer takes the first reference to the new object.
CefRefPtr<CefResponse> CefResponse::Create() {
  return new dzengine::NetResponse();
}

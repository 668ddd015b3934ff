// The engine's CefResponse: status, MIME type, charset, headers and URL of one response.
#pragma once

#include <mutex>
#include <string>

#include "include/cef_response.h"
#include "src/devtools/devtools_connection.h"

namespace dzengine {

class NetResponse : public CefResponse {
 public:
  NetResponse() = default;

  void SetReadOnly(bool read_only);

  // CefResponse methods:
  bool IsReadOnly() override;
  cef_errorcode_t GetError() override;
  void SetError(cef_errorcode_t error) override;
  int GetStatus() override;
  void SetStatus(int status) override;
  CefString GetStatusText() override;
  void SetStatusText(const CefString& statusText) override;
  CefString GetMimeType() override;
  void SetMimeType(const CefString& mimeType) override;
  CefString GetCharset() override;
  void SetCharset(const CefString& charset) override;
  CefString GetHeaderByName(const CefString& name) override;
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override;
  void GetHeaderMap(HeaderMap& headerMap) override;
  void SetHeaderMap(const HeaderMap& headerMap) override;
  CefString GetURL() override;
  void SetURL(const CefString& url) override;

 private:
  std::mutex mutex_;
  bool read_only_ = false;
  cef_errorcode_t error_ = ERR_NONE;
  int status_ = 0;
  CefString status_text_;
  CefString mime_type_;
  CefString charset_;
  HeaderMap headers_;
  CefString url_;

  IMPLEMENT_REFCOUNTING(NetResponse);
};

// Splits a Content-Type value into its MIME type (lower case) and charset ("" when absent).
void ParseContentType(const std::string& content_type,
                      std::string* mime_type,
                      std::string* charset);

// A response made from a Network.Response object of the protocol (status, statusText, headers,
// mimeType, url).
CefRefPtr<NetResponse> ResponseFromNetworkEvent(const Json& response);

// The standard reason phrase of an HTTP status ("OK" for 200); "" for unknown codes.
const char* HttpReasonPhrase(int status);

}  // namespace dzengine

// Test doubles of a request and a response: plain records.
#pragma once

#include <mutex>

#include "include/cef_request.h"
#include "include/cef_response.h"

namespace fakes {

class FakeRequest : public CefRequest {
 public:
  explicit FakeRequest(const std::wstring& url) : url_(url) {}

  bool IsReadOnly() override { return false; }
  CefString GetURL() override { return url_; }
  void SetURL(const CefString& url) override { url_ = url; }
  CefString GetMethod() override { return L"GET"; }
  void SetMethod(const CefString& method) override {}
  void SetReferrer(const CefString& referrer_url, int policy) override {}
  CefString GetReferrerURL() override { return CefString(); }
  CefRefPtr<CefPostData> GetPostData() override { return nullptr; }
  void SetPostData(CefRefPtr<CefPostData> postData) override {}
  void GetHeaderMap(HeaderMap& headerMap) override { headerMap = headers_; }
  void SetHeaderMap(const HeaderMap& headerMap) override { headers_ = headerMap; }
  CefString GetHeaderByName(const CefString& name) override;
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override;
  void Set(const CefString& url,
           const CefString& method,
           CefRefPtr<CefPostData> postData,
           const HeaderMap& headerMap) override {
    url_ = url;
    headers_ = headerMap;
  }
  int GetFlags() override { return 0; }
  void SetFlags(int flags) override {}
  CefString GetFirstPartyForCookies() override { return CefString(); }
  void SetFirstPartyForCookies(const CefString& url) override {}
  ResourceType GetResourceType() override { return RT_MAIN_FRAME; }
  uint64_t GetIdentifier() override { return 1; }

 private:
  CefString url_;
  HeaderMap headers_;

  IMPLEMENT_REFCOUNTING(FakeRequest);
};

class FakeResponse : public CefResponse {
 public:
  FakeResponse(int status, cef_errorcode_t error) : status_(status), error_(error) {}

  bool IsReadOnly() override { return false; }
  cef_errorcode_t GetError() override { return error_; }
  void SetError(cef_errorcode_t error) override { error_ = error; }
  int GetStatus() override { return status_; }
  void SetStatus(int status) override { status_ = status; }
  CefString GetStatusText() override { return CefString(); }
  void SetStatusText(const CefString& statusText) override {}
  CefString GetMimeType() override { return CefString(); }
  void SetMimeType(const CefString& mimeType) override {}
  CefString GetCharset() override { return CefString(); }
  void SetCharset(const CefString& charset) override {}
  CefString GetHeaderByName(const CefString& name) override { return CefString(); }
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {}
  void GetHeaderMap(HeaderMap& headerMap) override {}
  void SetHeaderMap(const HeaderMap& headerMap) override {}
  CefString GetURL() override { return CefString(); }
  void SetURL(const CefString& url) override {}

 private:
  int status_;
  cef_errorcode_t error_;

  IMPLEMENT_REFCOUNTING(FakeResponse);
};

}  // namespace fakes

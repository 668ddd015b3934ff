// Test doubles of a request and a response: plain records.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "include/cef_request.h"
#include "include/cef_response.h"

namespace fakes {

// Mutable request record with no locking, so a test that shares one between threads must order the
// accesses itself. A new one has the given URL, method GET, no flags, no headers and no body.
class FakeRequest : public CefRequest {
 public:
  explicit FakeRequest(const std::wstring& url) : url_(url) {}

  bool IsReadOnly() override { return false; }
  CefString GetURL() override { return url_; }
  void SetURL(const CefString& url) override { url_ = url; }
  CefString GetMethod() override { return method_; }
  void SetMethod(const CefString& method) override { method_ = method; }
  // The referrer is discarded, so GetReferrerURL returns an empty string whatever was set.
  void SetReferrer(const CefString& referrer_url, int policy) override {}
  CefString GetReferrerURL() override { return CefString(); }
  // Returns the stored body itself, not a copy, so changes made through it show in the request.
  // Null means the request has no body.
  CefRefPtr<CefPostData> GetPostData() override { return post_data_; }
  void SetPostData(CefRefPtr<CefPostData> postData) override { post_data_ = postData; }
  // Copies the map out; editing the result changes the request only after SetHeaderMap.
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
  int GetFlags() override { return flags_; }
  void SetFlags(int flags) override { flags_ = flags; }
  CefString GetFirstPartyForCookies() override { return CefString(); }
  void SetFirstPartyForCookies(const CefString& url) override {}
  // Fixed answers: each request claims to be a main frame load with identifier 1, so code under
  // test cannot tell requests apart by them.
  ResourceType GetResourceType() override { return RT_MAIN_FRAME; }
  uint64_t GetIdentifier() override { return 1; }

 private:
  CefString url_;
  CefString method_ = L"GET";
  int flags_ = 0;
  CefRefPtr<CefPostData> post_data_;
  HeaderMap headers_;

  IMPLEMENT_REFCOUNTING(FakeRequest);
};

// Response record that keeps status, error, MIME type and the header map; the other properties are
// accepted and dropped, and read back empty.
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
  CefString GetMimeType() override { return mime_type_; }
  void SetMimeType(const CefString& mimeType) override { mime_type_ = mimeType; }
  CefString GetCharset() override { return CefString(); }
  void SetCharset(const CefString& charset) override {}
  // Single-header access is not backed by headers_: this returns an empty string even for a name
  // given to SetHeaderMap, so headers have to be read through GetHeaderMap.
  CefString GetHeaderByName(const CefString& name) override { return CefString(); }
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {}
  void GetHeaderMap(HeaderMap& headerMap) override { headerMap = headers_; }
  void SetHeaderMap(const HeaderMap& headerMap) override { headers_ = headerMap; }
  CefString GetURL() override { return CefString(); }
  void SetURL(const CefString& url) override {}

 private:
  int status_;
  cef_errorcode_t error_;
  CefString mime_type_;
  HeaderMap headers_;

  IMPLEMENT_REFCOUNTING(FakeResponse);
};

// A body of one element holding `bytes`.
class FakePostDataElement : public CefPostDataElement {
 public:
  explicit FakePostDataElement(std::string bytes) : bytes_(std::move(bytes)) {}

  bool IsReadOnly() override { return true; }
  void SetToEmpty() override { bytes_.clear(); }
  // File bodies are not modelled: the name is ignored, the bytes stay as they were and the type
  // remains PDE_TYPE_BYTES.
  void SetToFile(const CefString& fileName) override {}
  void SetToBytes(size_t size, const void* bytes) override {
    // The explicit length keeps zero bytes inside the data, where a C string assignment would stop
    // at the first one.
    bytes_.assign(static_cast<const char*>(bytes), size);
  }
  Type GetType() override { return PDE_TYPE_BYTES; }
  CefString GetFile() override { return CefString(); }
  // The full stored size; a caller can use it to size the buffer for GetBytes and get everything
  // in one call.
  size_t GetBytesCount() override { return bytes_.size(); }
  size_t GetBytes(size_t size, void* bytes) override;

 private:
  std::string bytes_;

  IMPLEMENT_REFCOUNTING(FakePostDataElement);
};

// Ordered list of body elements, each held by reference.
class FakePostData : public CefPostData {
 public:
  bool IsReadOnly() override { return false; }
  size_t GetElementCount() override { return elements_.size(); }
  // Copies the list but not the elements: the caller's vector is independent, while the elements
  // in it are shared with this body.
  void GetElements(ElementVector& elements) override { elements = elements_; }
  bool RemoveElement(CefRefPtr<CefPostDataElement> element) override { return false; }
  bool AddElement(CefRefPtr<CefPostDataElement> element) override {
    // Appended without a check, so adding the same element twice makes the count 2.
    elements_.push_back(element);
    return true;
  }
  void RemoveElements() override { elements_.clear(); }

 private:
  ElementVector elements_;

  IMPLEMENT_REFCOUNTING(FakePostData);
};

// A request for `url` with a body of one element per text (none: no body at all).
CefRefPtr<FakeRequest> MakeRequest(const std::wstring& url,
                                   const std::vector<std::string>& body_elements = {});

}  // namespace fakes

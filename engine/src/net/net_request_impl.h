// The engine's request objects: CefRequest, CefPostData and CefPostDataElement.
//
// All three are plain thread-safe records. A request handed to a callback that must not change it
// is made read-only first (and its post data with it); setters then do nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_request.h"
#include "src/net/net_header_map.h"

namespace dzengine {

class NetPostDataElement : public CefPostDataElement {
 public:
  NetPostDataElement() = default;

  void SetReadOnly(bool read_only);
  // The bytes of a PDE_TYPE_BYTES element (empty for the other types).
  std::string bytes();

  // CefPostDataElement methods:
  bool IsReadOnly() override;
  void SetToEmpty() override;
  void SetToFile(const CefString& fileName) override;
  void SetToBytes(size_t size, const void* bytes) override;
  Type GetType() override;
  CefString GetFile() override;
  size_t GetBytesCount() override;
  size_t GetBytes(size_t size, void* bytes) override;

 private:
  std::mutex mutex_;
  bool read_only_ = false;
  Type type_ = PDE_TYPE_EMPTY;
  std::string bytes_;
  CefString file_;

  IMPLEMENT_REFCOUNTING(NetPostDataElement);
};

class NetPostData : public CefPostData {
 public:
  NetPostData() = default;

  // Also makes every element read-only (or writable again).
  void SetReadOnly(bool read_only);

  // CefPostData methods:
  bool IsReadOnly() override;
  size_t GetElementCount() override;
  void GetElements(ElementVector& elements) override;
  bool RemoveElement(CefRefPtr<CefPostDataElement> element) override;
  bool AddElement(CefRefPtr<CefPostDataElement> element) override;
  void RemoveElements() override;

 private:
  std::mutex mutex_;
  bool read_only_ = false;
  ElementVector elements_;

  IMPLEMENT_REFCOUNTING(NetPostData);
};

class NetRequest : public CefRequest {
 public:
  NetRequest() = default;

  // Also makes the post data read-only (or writable again).
  void SetReadOnly(bool read_only);
  void SetResourceType(ResourceType type);
  void SetIdentifier(uint64_t identifier);
  // A copy that is writable, with copies of the post data elements.
  CefRefPtr<NetRequest> Clone();

  // CefRequest methods:
  bool IsReadOnly() override;
  CefString GetURL() override;
  void SetURL(const CefString& url) override;
  CefString GetMethod() override;
  void SetMethod(const CefString& method) override;
  void SetReferrer(const CefString& referrer_url, int policy) override;
  CefString GetReferrerURL() override;
  CefRefPtr<CefPostData> GetPostData() override;
  void SetPostData(CefRefPtr<CefPostData> postData) override;
  void GetHeaderMap(HeaderMap& headerMap) override;
  void SetHeaderMap(const HeaderMap& headerMap) override;
  CefString GetHeaderByName(const CefString& name) override;
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override;
  void Set(const CefString& url,
           const CefString& method,
           CefRefPtr<CefPostData> postData,
           const HeaderMap& headerMap) override;
  int GetFlags() override;
  void SetFlags(int flags) override;
  CefString GetFirstPartyForCookies() override;
  void SetFirstPartyForCookies(const CefString& url) override;
  ResourceType GetResourceType() override;
  uint64_t GetIdentifier() override;

 private:
  std::mutex mutex_;
  bool read_only_ = false;
  CefString url_;
  CefString method_ = "GET";
  CefString referrer_url_;
  int referrer_policy_ = 0;
  CefRefPtr<CefPostData> post_data_;
  HeaderMap headers_;
  int flags_ = UR_FLAG_NONE;
  CefString first_party_;
  ResourceType resource_type_ = RT_SUB_RESOURCE;
  uint64_t identifier_ = 0;

  IMPLEMENT_REFCOUNTING(NetRequest);
};

// A new process-wide request identifier (never 0).
uint64_t NextRequestIdentifier();

// Every byte of the post data in element order (files are read from disk). Empty when there is
// no post data. |error| (optional) is set when a file could not be read.
std::string PostDataBytes(CefRefPtr<CefPostData> post_data, std::string* error = nullptr);

// Post data holding one element with |bytes|.
CefRefPtr<CefPostData> PostDataFromBytes(const std::string& bytes);

}  // namespace dzengine

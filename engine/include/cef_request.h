// Requests as the network layer sees them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "include/cef_base.h"
#include "include/internal/cef_string.h"

// Describes a network request as abstract, reference-counted objects: URL, method, referrer,
// headers, flags and an optional body. The body is layered: a CefRequest refers to one
// CefPostData, which holds a list of CefPostDataElement objects, and an element is empty, a block
// of bytes or a file. To send a body, create the elements, add them to a CefPostData and attach
// that with SetPostData or Set.
enum cef_urlrequest_flags_t {
  UR_FLAG_NONE = 0,
  // The flags are single bits meant to be joined with |: UR_FLAG_SKIP_CACHE |
  // UR_FLAG_DISABLE_CACHE is 1 + 4 = 5.
  UR_FLAG_SKIP_CACHE = 1 << 0,
  UR_FLAG_ONLY_FROM_CACHE = 1 << 1,
  UR_FLAG_DISABLE_CACHE = 1 << 2,
  UR_FLAG_ALLOW_STORED_CREDENTIALS = 1 << 3,
  UR_FLAG_REPORT_UPLOAD_PROGRESS = 1 << 4,
  UR_FLAG_NO_DOWNLOAD_DATA = 1 << 5,
  UR_FLAG_NO_RETRY_ON_5XX = 1 << 6,
  UR_FLAG_STOP_ON_REDIRECT = 1 << 7,
};

enum cef_resource_type_t {
  RT_MAIN_FRAME = 0,
  RT_SUB_FRAME,
  RT_STYLESHEET,
  RT_SCRIPT,
  RT_IMAGE,
  RT_FONT_RESOURCE,
  RT_SUB_RESOURCE,
  RT_OBJECT,
  RT_MEDIA,
  RT_WORKER,
  RT_SHARED_WORKER,
  RT_PREFETCH,
  RT_FAVICON,
  RT_XHR,
  RT_PING,
  RT_SERVICE_WORKER,
  RT_CSP_REPORT,
  RT_PLUGIN_RESOURCE,
  // Set explicitly because counting on from RT_PLUGIN_RESOURCE, which is 17, would give 18; that
  // value stays unused here.
  RT_NAVIGATION_PRELOAD_MAIN_FRAME = 19,
};

enum cef_postdataelement_type_t {
  PDE_TYPE_EMPTY = 0,
  PDE_TYPE_BYTES,
  PDE_TYPE_FILE,
};

// One piece of a body. GetType tells which of the three forms it has, and so whether GetFile or
// the byte getters apply.
class CefPostDataElement : public virtual CefBaseRefCounted {
 public:
  using Type = cef_postdataelement_type_t;
  static CefRefPtr<CefPostDataElement> Create();

  virtual bool IsReadOnly() = 0;
  virtual void SetToEmpty() = 0;
  virtual void SetToFile(const CefString& fileName) = 0;
  virtual void SetToBytes(size_t size, const void* bytes) = 0;
  virtual Type GetType() = 0;
  virtual CefString GetFile() = 0;
  virtual size_t GetBytesCount() = 0;
  // Copies into the caller's buffer, which must have room for size bytes, and returns the number
  // copied. Call GetBytesCount first to size the buffer.
  virtual size_t GetBytes(size_t size, void* bytes) = 0;
};

class CefPostData : public virtual CefBaseRefCounted {
 public:
  using ElementVector = std::vector<CefRefPtr<CefPostDataElement>>;
  static CefRefPtr<CefPostData> Create();

  virtual bool IsReadOnly() = 0;
  virtual size_t GetElementCount() = 0;
  // Hands the list back through the caller's vector; the entries are counted references to the
  // elements.
  virtual void GetElements(ElementVector& elements) = 0;
  virtual bool RemoveElement(CefRefPtr<CefPostDataElement> element) = 0;
  virtual bool AddElement(CefRefPtr<CefPostDataElement> element) = 0;
  virtual void RemoveElements() = 0;
};

// Headers are kept in a multimap because one name may occur several times. GetHeaderByName returns
// a single string, so use GetHeaderMap where repeated headers matter.
class CefRequest : public virtual CefBaseRefCounted {
 public:
  using HeaderMap = std::multimap<CefString, CefString>;
  using ResourceType = cef_resource_type_t;
  static CefRefPtr<CefRequest> Create();

  virtual bool IsReadOnly() = 0;
  virtual CefString GetURL() = 0;
  virtual void SetURL(const CefString& url) = 0;
  virtual CefString GetMethod() = 0;
  virtual void SetMethod(const CefString& method) = 0;
  virtual void SetReferrer(const CefString& referrer_url, int policy) = 0;
  virtual CefString GetReferrerURL() = 0;
  virtual CefRefPtr<CefPostData> GetPostData() = 0;
  virtual void SetPostData(CefRefPtr<CefPostData> postData) = 0;
  virtual void GetHeaderMap(HeaderMap& headerMap) = 0;
  virtual void SetHeaderMap(const HeaderMap& headerMap) = 0;
  virtual CefString GetHeaderByName(const CefString& name) = 0;
  virtual void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) = 0;
  // Sets these four parts in one call. Flags, referrer and first-party URL are not among them and
  // have their own setters.
  virtual void Set(const CefString& url,
                   const CefString& method,
                   CefRefPtr<CefPostData> postData,
                   const HeaderMap& headerMap) = 0;
  virtual int GetFlags() = 0;
  // Takes an int rather than the enum because a combination such as 5 is not itself an enumerator.
  virtual void SetFlags(int flags) = 0;
  virtual CefString GetFirstPartyForCookies() = 0;
  virtual void SetFirstPartyForCookies(const CefString& url) = 0;
  virtual ResourceType GetResourceType() = 0;
  virtual uint64_t GetIdentifier() = 0;
};

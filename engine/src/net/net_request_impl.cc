/*
 * Holds requests and their bodies in memory: a request refers to post data, which lists elements
 * made of bytes, a file path or nothing. Each object guards its fields with its own mutex and
 * drops a public setter's change silently while it is read-only; adding or removing an element
 * reports false instead. SetReadOnly runs down from request to post data to elements. Two helpers
 * turn a body into one byte string and back.
 */
#include "src/net/net_request_impl.h"

#include <windows.h>

#include <atomic>
#include <cstring>

namespace dzengine {
namespace {

// Appends to |out| instead of replacing it, so the caller can join several files. An empty file
// succeeds and adds nothing; after a failed read the bytes already appended stay.
bool ReadWholeFile(const std::wstring& path, std::string* out) {
  // Sharing for reading only: the open fails while another handle has the file open for writing,
  // and no one can start writing to it during the read.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  char buffer[65536];
  DWORD read = 0;
  bool ok = true;
  while (true) {
    if (!ReadFile(file, buffer, sizeof(buffer), &read, nullptr)) {
      ok = false;
      break;
    }
    // A successful read of zero bytes marks the end of the file. A file of 100000 bytes takes
    // three reads: 65536, 34464 and 0.
    if (read == 0)
      break;
    out->append(buffer, read);
  }
  CloseHandle(file);
  return ok;
}

}  // namespace

uint64_t NextRequestIdentifier() {
  static std::atomic<uint64_t> next{1};
  // Counting starts at 1, so 0 is not handed out. Relaxed order is enough because only the
  // uniqueness of the number matters, not the order of other memory accesses.
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Joins the elements in list order. An unreadable file sets |error| but does not stop the loop, so
// callers must look at |error| and not at whether the result is empty. It is not cleared on
// success, and with several failures the last one stays.
std::string PostDataBytes(CefRefPtr<CefPostData> post_data, std::string* error) {
  std::string out;
  if (!post_data)
    return out;
  CefPostData::ElementVector elements;
  post_data->GetElements(elements);
  for (const auto& element : elements) {
    if (!element)
      continue;
    switch (element->GetType()) {
      case PDE_TYPE_BYTES: {
        const size_t size = element->GetBytesCount();
        const size_t start = out.size();
        // Grows the string to the reported size, lets the element write into the new tail, then
        // cuts it to what really came. With 10 bytes present, 5 reported and 3 delivered, the size
        // goes from 10 to 15 to 13.
        out.resize(start + size);
        const size_t got = size ? element->GetBytes(size, &out[start]) : 0;
        out.resize(start + got);
        break;
      }
      case PDE_TYPE_FILE: {
        const std::wstring path = element->GetFile().ToWString();
        if (!ReadWholeFile(path, &out) && error)
          *error = "the upload file " + element->GetFile().ToString() + " could not be read";
        break;
      }
      case PDE_TYPE_EMPTY:
        break;
    }
  }
  return out;
}

// Makes exactly one bytes element, also for an empty string: the result is then a body of zero
// length, not null.
CefRefPtr<CefPostData> PostDataFromBytes(const std::string& bytes) {
  CefRefPtr<NetPostData> data = new NetPostData();
  CefRefPtr<NetPostDataElement> element = new NetPostDataElement();
  element->SetToBytes(bytes.size(), bytes.data());
  data->AddElement(element.get());
  return data.get();
}

// NetPostDataElement ----------------------------------------------------------------------------

void NetPostDataElement::SetReadOnly(bool read_only) {
  std::lock_guard<std::mutex> lock(mutex_);
  read_only_ = read_only;
}

// A file element gives an empty string here; its content is read only by PostDataBytes.
std::string NetPostDataElement::bytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return type_ == PDE_TYPE_BYTES ? bytes_ : std::string();
}

bool NetPostDataElement::IsReadOnly() {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_only_;
}

// Like the other two setters, it clears what belongs to the other kinds, so that a path and bytes
// are never held together.
void NetPostDataElement::SetToEmpty() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (read_only_)
    return;
  type_ = PDE_TYPE_EMPTY;
  bytes_.clear();
  file_.clear();
}

void NetPostDataElement::SetToFile(const CefString& fileName) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (read_only_)
    return;
  type_ = PDE_TYPE_FILE;
  bytes_.clear();
  file_ = fileName;
}

void NetPostDataElement::SetToBytes(size_t size, const void* bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (read_only_)
    return;
  type_ = PDE_TYPE_BYTES;
  file_.clear();
  // A null pointer or a zero size still leaves a bytes element, just one without content.
  if (bytes && size)
    bytes_.assign(static_cast<const char*>(bytes), size);
  else
    bytes_.clear();
}

CefPostDataElement::Type NetPostDataElement::GetType() {
  std::lock_guard<std::mutex> lock(mutex_);
  return type_;
}

CefString NetPostDataElement::GetFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  return type_ == PDE_TYPE_FILE ? file_ : CefString();
}

size_t NetPostDataElement::GetBytesCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return type_ == PDE_TYPE_BYTES ? bytes_.size() : 0;
}

size_t NetPostDataElement::GetBytes(size_t size, void* bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (type_ != PDE_TYPE_BYTES || !bytes)
    return 0;
  // Copies the smaller of both sizes, from the start each time: with 8 bytes held and room for 5,
  // every call returns the same first 5.
  const size_t n = size < bytes_.size() ? size : bytes_.size();
  if (n)
    memcpy(bytes, bytes_.data(), n);
  return n;
}

// NetPostData -----------------------------------------------------------------------------------

void NetPostData::SetReadOnly(bool read_only) {
  ElementVector elements;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    read_only_ = read_only;
    // The list is copied so that the elements are called after this mutex is released; no
    // element's lock is taken while it is held.
    elements = elements_;
  }
  for (const auto& element : elements) {
    // The setter belongs to the engine's own class, so elements of another implementation are
    // passed over.
    if (auto* own = dynamic_cast<NetPostDataElement*>(element.get()))
      own->SetReadOnly(read_only);
  }
}

bool NetPostData::IsReadOnly() {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_only_;
}

size_t NetPostData::GetElementCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return elements_.size();
}

void NetPostData::GetElements(ElementVector& elements) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The caller gets its own list, but the elements in it are the shared objects.
  elements = elements_;
}

bool NetPostData::RemoveElement(CefRefPtr<CefPostDataElement> element) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (read_only_ || !element)
    return false;
  for (auto it = elements_.begin(); it != elements_.end(); ++it) {
    // Elements are matched by object, not by content.
    if (it->get() == element.get()) {
      elements_.erase(it);
      return true;
    }
  }
  return false;
}

bool NetPostData::AddElement(CefRefPtr<CefPostDataElement> element) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (read_only_ || !element)
    return false;
  // The same object cannot be listed twice; two objects with equal content can.
  for (const auto& existing : elements_) {
    if (existing.get() == element.get())
      return false;
  }
  elements_.push_back(element);
  return true;
}

void NetPostData::RemoveElements() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    elements_.clear();
}

// NetRequest ------------------------------------------------------------------------------------

void NetRequest::SetReadOnly(bool read_only) {
  CefRefPtr<CefPostData> post_data;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    read_only_ = read_only;
    // Takes a reference under the lock and calls the body after releasing it, as NetPostData does
    // with its elements. A null body fails the cast below and is skipped.
    post_data = post_data_;
  }
  if (auto* own = dynamic_cast<NetPostData*>(post_data.get()))
    own->SetReadOnly(read_only);
}

// Resource type and identifier can be set even while the request is read-only.
void NetRequest::SetResourceType(ResourceType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  resource_type_ = type;
}

void NetRequest::SetIdentifier(uint64_t identifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  identifier_ = identifier;
}

// Makes an independent copy, body included, so changes to one do not reach the other. The
// identifier is kept, but the read-only flag is not carried over.
CefRefPtr<NetRequest> NetRequest::Clone() {
  CefRefPtr<NetRequest> copy = new NetRequest();
  CefRefPtr<CefPostData> post_data;
  {
    // Only this object needs locking, as no other thread knows |copy| yet. The body is copied
    // after the lock is released, through its own locked methods.
    std::lock_guard<std::mutex> lock(mutex_);
    copy->url_ = url_;
    copy->method_ = method_;
    copy->referrer_url_ = referrer_url_;
    copy->referrer_policy_ = referrer_policy_;
    copy->headers_ = headers_;
    copy->flags_ = flags_;
    copy->first_party_ = first_party_;
    copy->resource_type_ = resource_type_;
    copy->identifier_ = identifier_;
    post_data = post_data_;
  }
  if (post_data) {
    CefRefPtr<NetPostData> data = new NetPostData();
    CefPostData::ElementVector elements;
    post_data->GetElements(elements);
    for (const auto& element : elements) {
      if (!element)
        continue;
      CefRefPtr<NetPostDataElement> item = new NetPostDataElement();
      switch (element->GetType()) {
        case PDE_TYPE_BYTES: {
          std::string bytes(element->GetBytesCount(), '\0');
          // Trims to the bytes really delivered; an empty buffer skips GetBytes.
          bytes.resize(bytes.empty() ? 0 : element->GetBytes(bytes.size(), &bytes[0]));
          item->SetToBytes(bytes.size(), bytes.data());
          break;
        }
        case PDE_TYPE_FILE:
          item->SetToFile(element->GetFile());
          break;
        // The new item stays as constructed but is still added, so only null elements drop out of
        // the copied list.
        case PDE_TYPE_EMPTY:
          break;
      }
      data->AddElement(item.get());
    }
    copy->post_data_ = data.get();
  }
  return copy;
}

bool NetRequest::IsReadOnly() {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_only_;
}

CefString NetRequest::GetURL() {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_;
}

void NetRequest::SetURL(const CefString& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    url_ = url;
}

CefString NetRequest::GetMethod() {
  std::lock_guard<std::mutex> lock(mutex_);
  return method_;
}

void NetRequest::SetMethod(const CefString& method) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    method_ = method;
}

void NetRequest::SetReferrer(const CefString& referrer_url, int policy) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (read_only_)
    return;
  referrer_url_ = referrer_url;
  referrer_policy_ = policy;
}

CefString NetRequest::GetReferrerURL() {
  std::lock_guard<std::mutex> lock(mutex_);
  return referrer_url_;
}

CefRefPtr<CefPostData> NetRequest::GetPostData() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Hands out the body itself, not a copy: changes made to it show up in this request.
  return post_data_;
}

void NetRequest::SetPostData(CefRefPtr<CefPostData> postData) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    post_data_ = postData;
}

void NetRequest::GetHeaderMap(HeaderMap& headerMap) {
  std::lock_guard<std::mutex> lock(mutex_);
  headerMap = headers_;
}

void NetRequest::SetHeaderMap(const HeaderMap& headerMap) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    headers_ = headerMap;
}

CefString NetRequest::GetHeaderByName(const CefString& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindHeader(headers_, name);
}

void NetRequest::SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    SetHeader(headers_, name, value, overwrite);
}

// Replaces all four under one lock, so a Clone on another thread cannot pair the new URL with old
// headers. Referrer, flags, first party, resource type and identifier stay as they were.
void NetRequest::Set(const CefString& url,
                     const CefString& method,
                     CefRefPtr<CefPostData> postData,
                     const HeaderMap& headerMap) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (read_only_)
    return;
  url_ = url;
  method_ = method;
  post_data_ = postData;
  headers_ = headerMap;
}

int NetRequest::GetFlags() {
  std::lock_guard<std::mutex> lock(mutex_);
  return flags_;
}

void NetRequest::SetFlags(int flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    flags_ = flags;
}

CefString NetRequest::GetFirstPartyForCookies() {
  std::lock_guard<std::mutex> lock(mutex_);
  return first_party_;
}

void NetRequest::SetFirstPartyForCookies(const CefString& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_only_)
    first_party_ = url;
}

CefRequest::ResourceType NetRequest::GetResourceType() {
  std::lock_guard<std::mutex> lock(mutex_);
  return resource_type_;
}

uint64_t NetRequest::GetIdentifier() {
  std::lock_guard<std::mutex> lock(mutex_);
  return identifier_;
}

}  // namespace dzengine

// The three factories create the engine's own classes, which is what lets the casts in SetReadOnly
// reach the objects that clients make.
CefRefPtr<CefPostDataElement> CefPostDataElement::Create() {
  CefRefPtr<dzengine::NetPostDataElement> element = new dzengine::NetPostDataElement();
  return element.get();
}

CefRefPtr<CefPostData> CefPostData::Create() {
  CefRefPtr<dzengine::NetPostData> data = new dzengine::NetPostData();
  return data.get();
}

// No number is drawn from NextRequestIdentifier here; the identifier changes only through
// SetIdentifier.
CefRefPtr<CefRequest> CefRequest::Create() {
  CefRefPtr<dzengine::NetRequest> request = new dzengine::NetRequest();
  return request.get();
}

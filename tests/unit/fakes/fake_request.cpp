/*
 * Implements the longer methods of the request doubles and builds ready-made requests for tests;
 * CefRequest::Create also yields a FakeRequest, with an empty URL.
 */
#include "fake_request.h"

#include <algorithm>
#include <cstring>

namespace fakes {

CefString FakeRequest::GetHeaderByName(const CefString& name) {
  auto it = headers_.find(name);
  return it == headers_.end() ? CefString() : it->second;
}

void FakeRequest::SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) {
  auto it = headers_.find(name);
  if (it != headers_.end()) {
    // Without overwrite an existing value wins and the new one is dropped.
    if (!overwrite)
      return;
    headers_.erase(it);
  }
  headers_.emplace(name, value);
}

size_t FakePostDataElement::GetBytes(size_t size, void* bytes) {
  // Copies at most what is stored: size 4 on 10 bytes copies 4. No read position is kept, so the
  // next call starts at the first byte again.
  const size_t n = std::min(size, bytes_.size());
  std::memcpy(bytes, bytes_.data(), n);
  return n;
}

CefRefPtr<FakeRequest> MakeRequest(const std::wstring& url,
                                   const std::vector<std::string>& body_elements) {
  CefRefPtr<FakeRequest> request(new FakeRequest(url));
  if (!body_elements.empty()) {
    CefRefPtr<FakePostData> body(new FakePostData());
    for (const auto& element : body_elements)
      body->AddElement(new FakePostDataElement(element));
    request->SetPostData(body.get());
  }
  return request;
}

}  // namespace fakes

CefRefPtr<CefRequest> CefRequest::Create() {
  return new fakes::FakeRequest(L"");
}

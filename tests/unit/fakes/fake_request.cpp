#include "fake_request.h"

namespace fakes {

CefString FakeRequest::GetHeaderByName(const CefString& name) {
  auto it = headers_.find(name);
  return it == headers_.end() ? CefString() : it->second;
}

void FakeRequest::SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) {
  auto it = headers_.find(name);
  if (it != headers_.end()) {
    if (!overwrite)
      return;
    headers_.erase(it);
  }
  headers_.emplace(name, value);
}

}  // namespace fakes

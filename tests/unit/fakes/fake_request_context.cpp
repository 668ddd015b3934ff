/*
 * Stands in for request contexts and remembers the integer preferences set on them.
 * GetGlobalContext returns one shared instance, CreateContext a new one on each call, and both are
 * FakeRequestContext objects whose preferences sit behind a per-object lock.
 */
#include "fake_request_context.h"

namespace fakes {

std::map<std::wstring, int> FakeRequestContext::int_preferences() const {
  std::lock_guard<std::mutex> guard(lock_);
  return int_preferences_;
}

int FakeRequestContext::preference_sets() const {
  std::lock_guard<std::mutex> guard(lock_);
  return preference_sets_;
}

bool FakeRequestContext::IsSharingWith(CefRefPtr<CefRequestContext> other) {
  // Compares object identity with this context and the one given at creation; longer chains are
  // not followed.
  return other.get() == this || other.get() == shared_with_.get();
}

bool FakeRequestContext::HasPreference(const CefString& name) {
  std::lock_guard<std::mutex> guard(lock_);
  return int_preferences_.count(name.ToWString()) != 0;
}

bool FakeRequestContext::SetPreference(const CefString& name,
                                       CefRefPtr<CefValue> value,
                                       CefString& error) {
  std::lock_guard<std::mutex> guard(lock_);
  // Counted before the type check, so rejected attempts are included.
  ++preference_sets_;
  if (!value || value->GetType() != VTYPE_INT) {
    error = "wrong type";
    return false;
  }
  int_preferences_[name.ToWString()] = value->GetInt();
  return true;
}

}  // namespace fakes

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  // Lives until the process ends, so preferences set on it carry over from one test to the next.
  static CefRefPtr<CefRequestContext> global(new fakes::FakeRequestContext(true, nullptr, nullptr));
  return global;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    CefRefPtr<CefRequestContext> other,
    CefRefPtr<CefRequestContextHandler> handler) {
  return new fakes::FakeRequestContext(false, other, handler);
}

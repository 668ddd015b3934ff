// Test double of the request contexts: the global one and contexts created from it.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "include/cef_request_context.h"

namespace fakes {

// Context whose identity, parent and handler are fixed at construction and readable without a
// lock; only the preference data changes later, under lock_.
class FakeRequestContext : public CefRequestContext {
 public:
  FakeRequestContext(bool global,
                     CefRefPtr<CefRequestContext> shared_with,
                     CefRefPtr<CefRequestContextHandler> handler)
      : global_(global), shared_with_(shared_with), handler_(handler) {}

  // The context passed to CreateContext, or null for the global one.
  CefRefPtr<CefRequestContext> shared_with() const { return shared_with_; }
  // Integer preferences set so far, and how many times any preference was set.
  std::map<std::wstring, int> int_preferences() const;
  int preference_sets() const;

  // CefRequestContext methods:
  bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
  bool IsSharingWith(CefRefPtr<CefRequestContext> other) override;
  bool IsGlobal() override { return global_; }
  CefRefPtr<CefRequestContextHandler> GetHandler() override { return handler_; }
  // There is no cookie manager: the result is null and the callback is not run.
  CefRefPtr<CefCookieManager> GetCookieManager(CefRefPtr<CefCompletionCallback> callback) override {
    return nullptr;
  }
  bool HasPreference(const CefString& name) override;
  // Stored values are not readable this way, even when HasPreference is true; tests use
  // int_preferences instead.
  CefRefPtr<CefValue> GetPreference(const CefString& name) override { return nullptr; }
  // True for any name, yet SetPreference still refuses a null or non-integer value.
  bool CanSetPreference(const CefString& name) override { return true; }
  bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override;

 private:
  const bool global_;
  // A counted reference, so the parent context lives at least as long as this one.
  const CefRefPtr<CefRequestContext> shared_with_;
  const CefRefPtr<CefRequestContextHandler> handler_;
  mutable std::mutex lock_;
  std::map<std::wstring, int> int_preferences_;
  int preference_sets_ = 0;

  IMPLEMENT_REFCOUNTING(FakeRequestContext);
};

}  // namespace fakes

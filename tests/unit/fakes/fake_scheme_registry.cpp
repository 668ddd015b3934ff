// Scheme handler registrations of the test doubles: remembered, never served.
#include "fake_scheme_registry.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

// A function-local static is created on first use, so registrations made during static
// initialisation elsewhere find it ready.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

// Keyed by the exact (scheme, domain) pair; no case folding or domain fallback takes place. The
// map holds a reference to each factory until it is replaced, erased or cleared.
std::map<std::pair<std::wstring, std::wstring>, CefRefPtr<CefSchemeHandlerFactory>>& Registry() {
  static std::map<std::pair<std::wstring, std::wstring>, CefRefPtr<CefSchemeHandlerFactory>> map;
  return map;
}

}  // namespace

namespace fakes {

CefRefPtr<CefSchemeHandlerFactory> RegisteredSchemeFactory(const std::wstring& scheme,
                                                           const std::wstring& domain) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto it = Registry().find(std::make_pair(scheme, domain));
  return it == Registry().end() ? nullptr : it->second;
}

}  // namespace fakes

bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name,
                                     const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  const auto key = std::make_pair(scheme_name.ToWString(), domain_name.ToWString());
  // Registering again replaces the earlier factory, and a null factory removes the entry; erasing
  // an absent key does nothing, and the result is true either way.
  if (factory)
    Registry()[key] = factory;
  else
    Registry().erase(key);
  return true;
}

// Empties the registry for the whole process, so tests can use it to start without earlier
// registrations.
bool CefClearSchemeHandlerFactories() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  Registry().clear();
  return true;
}

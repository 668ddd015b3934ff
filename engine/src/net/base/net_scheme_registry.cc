/*
 * Keeps the process-wide table of scheme handler factories behind one mutex. The two public CEF
 * functions at the end change it, and the Find and Has functions read it for the rest of the
 * engine. Keys are lowered on the way in and at lookup, so both sides must go on using LowerAscii.
 * Factories that leave the table are released after the lock is dropped.
 */
#include "src/net/base/net_scheme_registry.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "src/base/engine_log.h"

namespace dzengine {
namespace {

using Key = std::pair<std::string, std::string>;  // scheme, domain (lower case)

// The mutex guards the map. HasSchemeHandlerFactory relies on the map's sorted order.
struct Registry {
  std::mutex mutex;
  std::map<Key, CefRefPtr<CefSchemeHandlerFactory>> factories;
};

Registry& Factories() {
  // Never deleted, so no static destructor releases factories while the process exits.
  static Registry* registry = new Registry();  // lives to the end of the process
  return *registry;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool IsValidScheme(const std::string& scheme) {
  // Expects lower-case input: capitals fail the test below.
  if (scheme.empty())
    return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    const char c = scheme[i];
    const bool alpha = (c >= 'a' && c <= 'z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other))
      return false;
  }
  return true;
}

}  // namespace

CefRefPtr<CefSchemeHandlerFactory> FindSchemeHandlerFactory(const std::string& scheme,
                                                            const std::string& host) {
  const std::string lower_scheme = LowerAscii(scheme);
  Registry& registry = Factories();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.factories.find(Key(lower_scheme, LowerAscii(host)));
  // With ("myapp", "a") and ("myapp", "") registered, host "b" misses the first lookup and gets
  // the second factory.
  if (it == registry.factories.end())
    it = registry.factories.find(Key(lower_scheme, std::string()));
  // The returned reference is taken under the lock, so the factory outlives a removal on another
  // thread.
  return it == registry.factories.end() ? nullptr : it->second;
}

bool HasSchemeHandlerFactory(const std::string& scheme) {
  const std::string lower_scheme = LowerAscii(scheme);
  Registry& registry = Factories();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // An empty domain sorts before all others, so this lands on the scheme's first entry if it has
  // one. Otherwise it lands on a later scheme or the end, hence the check below.
  auto it = registry.factories.lower_bound(Key(lower_scheme, std::string()));
  return it != registry.factories.end() && it->first.first == lower_scheme;
}

}  // namespace dzengine

using namespace dzengine;

bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name,
                                     const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
  const std::string scheme = LowerAscii(scheme_name.ToString());
  const std::string domain = LowerAscii(domain_name.ToString());
  if (!IsValidScheme(scheme)) {
    LogDebug(fmt::format("net: scheme handler factory refused: bad scheme name '{}'",
                         scheme_name.ToString()));
    return false;
  }
  // Declared before the locked block so that it outlives the lock.
  CefRefPtr<CefSchemeHandlerFactory> previous;
  {
    Registry& registry = Factories();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.factories.find(Key(scheme, domain));
    if (it != registry.factories.end()) {
      previous = std::move(it->second);
      registry.factories.erase(it);
    }
    // A null factory only removes the entry, and that counts as success even when there was none.
    if (factory)
      registry.factories.emplace(Key(scheme, domain), factory);
  }
  LogDebug(fmt::format("net: scheme handler factory for {}://{} {}", scheme,
                       domain.empty() ? "*" : domain,
                       factory ? (previous ? "replaced" : "registered") : "removed"));
  // |previous| is released here, outside the lock: its destructor may call back into the API.
  return true;
}

bool CefClearSchemeHandlerFactories() {
  std::map<Key, CefRefPtr<CefSchemeHandlerFactory>> released;
  {
    Registry& registry = Factories();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Empties the table in one step; the factories are released when the function returns, after
    // the lock is gone.
    released.swap(registry.factories);
  }
  LogDebug(fmt::format("net: {} scheme handler factories cleared", released.size()));
  return true;
}

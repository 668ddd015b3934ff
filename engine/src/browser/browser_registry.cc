/*
 * Keeps one process-wide table of browsers behind a single mutex. The identifier map holds the
 * strong references, while the target map holds identifiers only, so a lookup by target takes two
 * steps and finds nothing once the browser is unregistered. Lookups return references of their
 * own, which stay valid after the lock is released.
 */
#include "src/browser/browser_registry.h"

#include <map>
#include <mutex>

#include "src/browser/browser_impl.h"

namespace dzengine {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<int, CefRefPtr<BrowserImpl>> by_id;
  std::map<std::string, int> by_target;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterBrowser(CefRefPtr<BrowserImpl> browser) {
  if (!browser)
    return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.by_id[browser->GetIdentifier()] = browser;
}

void SetBrowserTarget(BrowserImpl* browser, const std::string& target_id) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Replaces an existing link of the same target; links from the browser's earlier targets stay.
  registry.by_target[target_id] = browser->GetIdentifier();
}

void UnregisterBrowser(BrowserImpl* browser) {
  CefRefPtr<BrowserImpl> released;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const int id = browser->GetIdentifier();
    // Searched by value, since several targets can be linked to one identifier. erase() returns
    // the next entry, so the loop steps on only when nothing was erased.
    for (auto it = registry.by_target.begin(); it != registry.by_target.end();) {
      if (it->second == id)
        it = registry.by_target.erase(it);
      else
        ++it;
    }
    auto found = registry.by_id.find(id);
    if (found != registry.by_id.end()) {
      released = found->second;
      registry.by_id.erase(found);
    }
  }
  // |released| goes outside the lock: it may be the browser's last reference.
}

CefRefPtr<BrowserImpl> FindBrowser(int identifier) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.by_id.find(identifier);
  return found == registry.by_id.end() ? nullptr : found->second;
}

CefRefPtr<BrowserImpl> FindBrowserByTarget(const std::string& target_id) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto target = registry.by_target.find(target_id);
  if (target == registry.by_target.end())
    return nullptr;
  auto found = registry.by_id.find(target->second);
  return found == registry.by_id.end() ? nullptr : found->second;
}

// A snapshot in ascending identifier order: callers can loop over it while browsers are registered
// or unregistered.
std::vector<CefRefPtr<BrowserImpl>> AllBrowsers() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<CefRefPtr<BrowserImpl>> out;
  for (const auto& entry : registry.by_id)
    out.push_back(entry.second);
  return out;
}

}  // namespace dzengine

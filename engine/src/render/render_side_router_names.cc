/*
 * Keeps the process-wide list of message router function names and tells listeners about each pair
 * added. A new pair is validated, checked against the known ones and stored under the registry's
 * mutex; the listeners run afterwards, outside it. A caller that needs both old and new pairs
 * combines RegisteredRouterNames with a listener.
 */
#include "src/render/render_side_router_names.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "src/base/engine_log.h"

namespace dzengine {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<RouterNames> names{{kDefaultQueryFunction, kDefaultCancelFunction}};
  // Ids start at 1, so the 0 that RenderSidePage starts with names no listener.
  RouterNamesListenerId next_id = 1;
  std::map<RouterNamesListenerId, std::function<void(const RouterNames&)>> listeners;
};

Registry& Names() {
  static Registry registry;
  return registry;
}

// Plain ranges keep this ASCII-only and independent of the locale.
bool IsIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

}  // namespace

bool IsValidRouterFunctionName(const std::string& name) {
  if (name.empty() || name.size() > 64 || !IsIdentifierStart(name[0]))
    return false;
  for (char c : name) {
    if (!IsIdentifierStart(c) && !(c >= '0' && c <= '9'))
      return false;
  }
  return true;
}

bool RegisterRouterNames(const RouterNames& names) {
  if (!IsValidRouterFunctionName(names.query) || !IsValidRouterFunctionName(names.cancel) ||
      names.query == names.cancel) {
    LogDebug(
        fmt::format("message router: function names \"{}\"/\"{}\" refused for pages "
                    "(script identifiers, different from each other)",
                    names.query, names.cancel));
    return false;
  }
  std::vector<std::function<void(const RouterNames&)>> to_tell;
  {
    Registry& registry = Names();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& known : registry.names) {
      // Query and cancel names share one namespace, the page's global object, so they are compared
      // crosswise too. With cefQuery/cefQueryCancel known, cefQuery/other and cefQueryCancel/other
      // are both refused.
      if (known.query == names.query || known.cancel == names.cancel ||
          known.query == names.cancel || known.cancel == names.query) {
        // Registering the same pair again succeeds without telling the listeners. Known pairs
        // share no name, so the first match decides.
        if (known.query == names.query && known.cancel == names.cancel)
          return true;
        LogDebug(
            fmt::format("message router: \"{}\"/\"{}\" clash with \"{}\"/\"{}\"; the page "
                        "keeps the earlier functions",
                        names.query, names.cancel, known.query, known.cancel));
        return false;
      }
    }
    registry.names.push_back(names);
    for (const auto& entry : registry.listeners)
      to_tell.push_back(entry.second);
  }
  // The mutex is not recursive: callbacks run after its release so that they may use the registry
  // themselves.
  for (const auto& callback : to_tell)
    callback(names);
  return true;
}

std::vector<RouterNames> RegisteredRouterNames() {
  Registry& registry = Names();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.names;
}

RouterNamesListenerId AddRouterNamesListener(std::function<void(const RouterNames&)> callback) {
  Registry& registry = Names();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const RouterNamesListenerId id = registry.next_id++;
  registry.listeners[id] = std::move(callback);
  return id;
}

void RemoveRouterNamesListener(RouterNamesListenerId id) {
  Registry& registry = Names();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.listeners.erase(id);
}

}  // namespace dzengine

#include "src/render/render_side_registry.h"

#include <map>
#include <mutex>

namespace dzengine {
namespace {

struct Entry {
  std::shared_ptr<RenderSidePage> page;
  bool closed = false;  // forgotten: messages no longer make a new one
};

struct Registry {
  std::mutex mutex;
  std::map<PageContext*, Entry> pages;
};

Registry& Pages() {
  static Registry registry;
  return registry;
}

}  // namespace

std::shared_ptr<RenderSidePage> RenderSideOf(PageContext& page, RenderSideLookup lookup) {
  Registry& registry = Pages();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.pages.find(&page);
  if (it != registry.pages.end() && it->second.page)
    return it->second.page;
  const bool closed = it != registry.pages.end() && it->second.closed;
  if (lookup == RenderSideLookup::kFind || (lookup == RenderSideLookup::kForMessage && closed))
    return nullptr;
  // A page without its target yet has nothing a message could reach.
  if (page.target_id().empty())
    return nullptr;
  Entry& entry = registry.pages[&page];
  entry.page = std::make_shared<RenderSidePage>(page);
  entry.closed = false;
  return entry.page;
}

void ForgetRenderSide(PageContext& page) {
  std::shared_ptr<RenderSidePage> gone;  // released after the lock
  Registry& registry = Pages();
  std::lock_guard<std::mutex> lock(registry.mutex);
  Entry& entry = registry.pages[&page];
  gone = std::move(entry.page);
  entry.closed = true;
}

}  // namespace dzengine

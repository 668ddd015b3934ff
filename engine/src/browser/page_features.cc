// The registry of page features: every feature file registers its factory from a static
// initialiser; the browser core instantiates each of them once per browser.
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "src/base/engine_log.h"
#include "src/browser/page_feature.h"

namespace dzengine {
namespace {

struct Registered {
  std::string name;
  PageFeatureFactory factory;
};

// Built on first use, so that registrations from static initialisers of any file work whatever
// the order in which the files are initialised.
struct Registry {
  std::mutex mutex;
  std::vector<Registered> features;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Set once from a static initialiser; read on any thread afterwards.
std::atomic<RendererDelivery>& Delivery() {
  static std::atomic<RendererDelivery> delivery{nullptr};
  return delivery;
}

}  // namespace

void RegisterPageFeature(const char* name, PageFeatureFactory factory) {
  const std::string label = name ? name : "";
  if (!factory) {
    LogDebug(fmt::format("page features: '{}' registered without a factory; ignored", label));
    return;
  }
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const auto& feature : registry.features) {
    if (feature.name == label) {
      LogDebug(fmt::format("page features: '{}' is already registered; ignored", label));
      return;
    }
  }
  registry.features.push_back({label, std::move(factory)});
}

void ForEachPageFeature(
    const std::function<void(const char* name, const PageFeatureFactory&)>& fn) {
  std::vector<Registered> snapshot;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    snapshot = registry.features;
  }
  for (const auto& feature : snapshot)
    fn(feature.name.c_str(), feature.factory);
}

void SetRendererDelivery(RendererDelivery delivery) {
  Delivery().store(delivery);
}

bool DeliverToRenderer(PageContext& page, int64_t frame_id, CefRefPtr<CefProcessMessage> message) {
  const RendererDelivery delivery = Delivery().load();
  if (!delivery) {
    LogDebug("page features: no render side to deliver a process message to; dropped");
    return false;
  }
  return delivery(page, frame_id, std::move(message));
}

}  // namespace dzengine

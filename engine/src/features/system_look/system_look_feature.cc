// Every page follows the look the user chose for Windows: the app theme as
// "prefers-color-scheme" and high-contrast mode as "forced-colors" (Emulation.setEmulatedMedia),
// from the browser's start and whenever Windows announces a change.
#include <fmt/format.h>

#include <memory>

#include "src/base/engine_log.h"
#include "src/browser/page_feature.h"
#include "src/features/system_look/system_look.h"
#include "src/features/system_look/system_look_watcher.h"

namespace dzengine {
namespace {

constexpr DWORD kSetupTimeoutMs = 10000;

class SystemLookFeature : public PageFeature {
 public:
  void OnAttached(PageContext& page) override {
    std::shared_ptr<DevToolsConnection> connection = page.connection();
    if (!connection)
      return;
    const std::string session = page.session_id();
    std::weak_ptr<DevToolsConnection> weak_connection = connection;
    follower_ = std::make_shared<system_look::Follower>();
    follower_->on_change = [weak_connection, session](const SystemLook& look) {
      if (std::shared_ptr<DevToolsConnection> connection = weak_connection.lock()) {
        connection->SendCommand("Emulation.setEmulatedMedia", EmulatedMediaFor(look), session,
                                CallbackThread::kUI, [](DevToolsResponse response) {
                                  if (!response.ok())
                                    LogDebug(response.Describe("Emulation.setEmulatedMedia"));
                                });
      }
    };
    // Following first: a change announced while the look is read and applied is not missed.
    system_look::Follow(follower_);
    DevToolsResponse applied = connection->SendCommandSync(
        "Emulation.setEmulatedMedia", EmulatedMediaFor(ReadSystemLook()), session, kSetupTimeoutMs);
    if (!applied.ok())
      LogDebug(fmt::format("system look: {}", applied.Describe("Emulation.setEmulatedMedia")));
  }

  void OnClosing(PageContext&) override { follower_.reset(); }

 private:
  std::shared_ptr<system_look::Follower> follower_;
};

const PageFeatureRegistrar kRegistrar("system look",
                                      [] { return std::make_unique<SystemLookFeature>(); });

}  // namespace
}  // namespace dzengine

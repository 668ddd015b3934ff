// The context menu of every browser: the page's menu events come through its render side.
#include <memory>

#include "src/browser/page_feature.h"
#include "src/features/context_menu/context_menu_controller.h"
#include "src/render/render_side_registry.h"

namespace dzengine {
namespace {

// Ties one controller to the life of its page. Without a render side controller_ stays null, and
// the other two methods then do nothing.
class ContextMenuFeature : public PageFeature {
 public:
  void OnAttached(PageContext& page) override {
    std::shared_ptr<RenderSidePage> render_side = RenderSideOf(page, RenderSideLookup::kForAttach);
    if (!render_side)
      return;
    // Start calls shared_from_this, so the controller must be owned by a shared_ptr before it is
    // started.
    controller_ = std::make_shared<ContextMenuController>(page, std::move(render_side));
    controller_->Start();
  }

  bool OnWindowMessage(PageContext& page, UINT message, WPARAM wparam, LPARAM lparam) override {
    return controller_ && controller_->OnWindowMessage(message, wparam, lparam);
  }

  void OnClosing(PageContext& page) override {
    // Close comes before the reset because a running ShowMenu task holds its own strong reference:
    // dropping ours alone would leave it using the page.
    if (controller_)
      controller_->Close();
    controller_.reset();
  }

 private:
  std::shared_ptr<ContextMenuController> controller_;
};

const PageFeatureRegistrar registrar("context_menu",
                                     [] { return std::make_unique<ContextMenuFeature>(); });

}  // namespace
}  // namespace dzengine

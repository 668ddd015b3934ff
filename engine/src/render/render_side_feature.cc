// The render-side feature of every browser: the script and binding of its documents, process
// messages both ways, and the page's context menu.
#include <fmt/format.h>

#include "src/features/context_menu/context_menu_controller.h"
#include "src/base/engine_log.h"
#include "src/browser/page_feature.h"
#include "src/render/render_side_registry.h"

namespace dzengine {
namespace {

class RenderSideFeature : public PageFeature {
 public:
  void OnAttached(PageContext& page) override {
    render_side_ = RenderSideOf(page, RenderSideLookup::kForAttach);
    context_menu_ = std::make_shared<ContextMenuController>(page, render_side_);
    context_menu_->Start();
    render_side_->Attach();
  }

  bool OnWindowMessage(PageContext& page, UINT message, WPARAM wparam, LPARAM lparam) override {
    return context_menu_ && context_menu_->OnWindowMessage(message, wparam, lparam);
  }

  void OnClosing(PageContext& page) override {
    if (context_menu_)
      context_menu_->Close();
    if (render_side_)
      render_side_->Close();
    ForgetRenderSide(page);
    context_menu_.reset();
    render_side_.reset();
  }

 private:
  std::shared_ptr<RenderSidePage> render_side_;
  std::shared_ptr<ContextMenuController> context_menu_;
};

const PageFeatureRegistrar registrar("render_side",
                                     [] { return std::make_unique<RenderSideFeature>(); });

}  // namespace

bool DeliverToRenderer(PageContext& page, int64_t frame_id, CefRefPtr<CefProcessMessage> message) {
  std::shared_ptr<RenderSidePage> render_side = RenderSideOf(page, RenderSideLookup::kForMessage);
  if (!render_side) {
    LogDebug("render side: message for a closed browser dropped");
    return false;
  }
  return render_side->Deliver(frame_id, message);
}

}  // namespace dzengine

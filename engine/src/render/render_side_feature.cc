// The render-side feature of every browser: the script and binding of its documents, process
// messages both ways. The context menu, which rides on it, is a feature of its own.
#include <fmt/format.h>

#include "src/base/engine_log.h"
#include "src/browser/page_feature.h"
#include "src/render/render_side_registry.h"

namespace dzengine {
namespace {

class RenderSideFeature : public PageFeature {
 public:
  void OnAttached(PageContext& page) override {
    render_side_ = RenderSideOf(page, RenderSideLookup::kForAttach);
    render_side_->Attach();
  }

  void OnFrameSessionAttached(PageContext& page, FrameSessionSetup& setup) override {
    if (render_side_)
      render_side_->OnFrameSessionAttached(setup);
  }

  void OnFrameSessionDetached(PageContext& page, const std::string& session_id) override {
    if (render_side_)
      render_side_->OnFrameSessionDetached(session_id);
  }

  void OnClosing(PageContext& page) override {
    if (render_side_)
      render_side_->Close();
    ForgetRenderSide(page);
    render_side_.reset();
  }

 private:
  std::shared_ptr<RenderSidePage> render_side_;
};

const PageFeatureRegistrar registrar("render_side",
                                     [] { return std::make_unique<RenderSideFeature>(); });

bool Deliver(PageContext& page, int64_t frame_id, CefRefPtr<CefProcessMessage> message) {
  std::shared_ptr<RenderSidePage> render_side = RenderSideOf(page, RenderSideLookup::kForMessage);
  if (!render_side) {
    LogDebug("render side: message for a closed browser dropped");
    return false;
  }
  return render_side->Deliver(frame_id, message);
}

const RendererDeliveryRegistrar delivery(&Deliver);

}  // namespace

}  // namespace dzengine

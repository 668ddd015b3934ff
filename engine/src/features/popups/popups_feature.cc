// The popups of every browser: <select> lists and the date, time and colour pickers, shown by
// the view itself (popup_controller.h). CEF has no handler for these in a windowed browser:
// they are always the browser's own.
#include <memory>

#include "src/browser/page_feature.h"
#include "src/features/popups/popup_controller.h"

namespace dzengine {
namespace {

class PopupsFeature : public PageFeature {
 public:
  void OnAttached(PageContext& page) override {
    controller_ = std::make_shared<popups::PopupController>(page);
    controller_->Attach();
  }

  bool OnWindowMessage(PageContext& page, UINT message, WPARAM wparam, LPARAM lparam) override {
    return controller_ && controller_->OnWindowMessage(message, wparam, lparam);
  }

  void OnClosing(PageContext& page) override {
    if (controller_)
      controller_->Close();
    controller_.reset();
  }

 private:
  std::shared_ptr<popups::PopupController> controller_;
};

const PageFeatureRegistrar registrar("popups", [] { return std::make_unique<PopupsFeature>(); });

}  // namespace
}  // namespace dzengine

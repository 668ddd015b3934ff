// The request chain as a page feature: one RequestChain per browser, attached before the
// browser's first navigation and closed with the browser.
#include <memory>

#include "src/base/engine_log.h"
#include "src/net/net_request_chain.h"
#include "src/browser/page_feature.h"

namespace dzengine {
namespace {

// Attach sends three commands one after the other and allows each of them this long, so attaching
// may block for longer than this in all.
constexpr DWORD kAttachTimeoutMs = 10000;

class FetchFeature : public PageFeature {
 public:
  // PageFeature methods:
  void OnAttached(PageContext& page) override {
    RequestChain::Page info;
    info.connection = page.connection();
    info.session_id = page.session_id();
    info.target_id = page.target_id();
    info.main_frame_id = page.main_frame_id();
    info.browser = page.browser();
    info.client = page.client();
    info.context = &page;
    // The chain calls shared_from_this, so a shared_ptr must own it before Attach runs.
    chain_ = std::make_shared<RequestChain>(std::move(info));
    // The chain is kept even when this fails: its listeners are registered by then, and Close must
    // still remove them.
    if (!chain_->Attach(kAttachTimeoutMs))
      LogDebug("net: request interception is not available for this browser");
  }

  void OnFrameSessionAttached(PageContext& page, FrameSessionSetup& setup) override {
    if (chain_)
      chain_->OnFrameSessionAttached(setup);
  }

  void OnFrameSessionDetached(PageContext& page, const std::string& session_id) override {
    if (chain_)
      chain_->OnFrameSessionDetached(session_id);
  }

  void OnClosing(PageContext& page) override {
    if (chain_)
      chain_->Close();
  }

  // Covers a feature that goes without OnClosing. After OnClosing the second Close does nothing,
  // since the chain lets only its first call through.
  ~FetchFeature() override {
    if (chain_)
      chain_->Close();
  }

 private:
  std::shared_ptr<RequestChain> chain_;
};

PageFeatureRegistrar registrar("requests", [] { return std::make_unique<FetchFeature>(); });

}  // namespace
}  // namespace dzengine

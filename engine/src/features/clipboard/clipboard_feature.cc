// The clipboard of every browser (clipboard_controller.h), and its commands for the context menu.
#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

#include "src/base/engine_log.h"
#include "src/browser/page_feature.h"
#include "src/features/clipboard/clipboard_commands.h"
#include "src/features/clipboard/clipboard_controller.h"

namespace dzengine {
namespace {

// The controllers of the live browsers, for RunClipboardCommand.
struct Controllers {
  std::mutex mutex;
  // Keyed by the page's address; OnAttached adds the entry and OnClosing takes it out, so a later
  // page at the same address cannot find an old controller.
  std::map<PageContext*, std::shared_ptr<ClipboardController>> by_page;
};

Controllers& TheControllers() {
  static Controllers controllers;
  return controllers;
}

// Returns a shared copy made under the lock, so the controller stays alive for the caller even if
// OnClosing drops the entry right afterwards. Null when the page has no entry.
std::shared_ptr<ClipboardController> ControllerOf(PageContext& page) {
  Controllers& controllers = TheControllers();
  std::lock_guard<std::mutex> lock(controllers.mutex);
  auto it = controllers.by_page.find(&page);
  return it == controllers.by_page.end() ? nullptr : it->second;
}

class ClipboardFeature : public PageFeature {
 public:
  void OnAttached(PageContext& page) override {
    controller_ = std::make_shared<ClipboardController>(page);
    // A failed Attach is logged but not fatal: the controller is still registered below and still
    // gets messages and commands.
    if (!controller_->Attach())
      LogDebug("clipboard: set up with errors; copies and pastes may miss the Windows clipboard");
    Controllers& controllers = TheControllers();
    std::lock_guard<std::mutex> lock(controllers.mutex);
    controllers.by_page[&page] = controller_;
  }

  bool OnWindowMessage(PageContext& page, UINT message, WPARAM wparam, LPARAM lparam) override {
    return controller_ && controller_->OnWindowMessage(message, wparam, lparam);
  }

  void OnClosing(PageContext& page) override {
    {
      Controllers& controllers = TheControllers();
      std::lock_guard<std::mutex> lock(controllers.mutex);
      auto it = controllers.by_page.find(&page);
      // An entry that by now holds another controller is left in place.
      if (it != controllers.by_page.end() && it->second == controller_)
        controllers.by_page.erase(it);
    }
    // Close runs after the block above has released the mutex and removed the entry, so no new
    // command can look the controller up while it shuts down.
    if (controller_)
      controller_->Close();
    controller_.reset();
  }

 private:
  std::shared_ptr<ClipboardController> controller_;
};

const PageFeatureRegistrar registrar("clipboard",
                                     [] { return std::make_unique<ClipboardFeature>(); });

}  // namespace

bool RunClipboardCommand(PageContext& page,
                         const std::string& frame_id,
                         ClipboardCommand command,
                         const std::wstring& selection) {
  std::shared_ptr<ClipboardController> controller = ControllerOf(page);
  if (!controller)
    return false;
  // The true that follows means a controller was found and given the command, not that the copy or
  // paste succeeded.
  controller->RunCommand(frame_id, command, selection);
  return true;
}

bool ClipboardCanPaste() {
  return WindowsClipboardHasContent();
}

}  // namespace dzengine

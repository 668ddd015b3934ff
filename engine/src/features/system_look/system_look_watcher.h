// Windows announces a change of the app theme (WM_SETTINGCHANGE "ImmersiveColorSet") or of
// high-contrast mode (WM_SETTINGCHANGE, WM_SYSCOLORCHANGE) to top-level windows only: a hidden
// top-level window of the UI thread hears it, reads the look again and tells every page that
// follows it when it changed.
#pragma once

#include <functional>
#include <memory>

#include "src/features/system_look/system_look.h"

namespace dzengine {
namespace system_look {

// One page's interest in the look, held by the page: it stops hearing of changes once released.
struct Follower {
  std::function<void(const SystemLook&)> on_change;  // UI thread
};

// Adds |follower| (weakly held) and makes sure the window that hears Windows exists. Any
// thread.
void Follow(const std::shared_ptr<Follower>& follower);

// Tells every follower of a new look, as Windows' announcement does once it has been read (UI
// thread; also the entry for tests, which cannot set high-contrast mode under Wine).
void Announce(const SystemLook& look);

}  // namespace system_look
}  // namespace dzengine

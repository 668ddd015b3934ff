/*
 * Keeps the current manager behind a mutex and three independent settings in atomics. Manager()
 * returns a counted copy, so the lock is held only for the copy and not while the caller uses the
 * manager.
 */
#include "api/process_state.h"

#include <atomic>
#include <mutex>

#include "browser/browser_manager.h"

namespace dz {

namespace process_state {
namespace {

// A function-local static is built on first use, so it is ready even for a caller that runs during
// static initialisation.
std::mutex& ManagerLock() {
  static std::mutex lock;
  return lock;
}

CefRefPtr<BrowserManager>& ManagerSlot() {
  static CefRefPtr<BrowserManager> manager;
  return manager;
}

// Released only when the process ends.
BrowserManager* g_manager_holder = nullptr;

std::atomic<bool> g_high_dpi{false};
std::atomic<int> g_main_dpi{96};
std::atomic<bool> g_context_menu_forced{false};

}  // namespace

CefRefPtr<BrowserManager> Manager() {
  std::lock_guard<std::mutex> guard(ManagerLock());
  return ManagerSlot();
}

void SetManager(CefRefPtr<BrowserManager> manager) {
  CefRefPtr<BrowserManager> previous;
  {
    std::lock_guard<std::mutex> guard(ManagerLock());
    previous = ManagerSlot();
    ManagerSlot() = manager;
    if (manager) {
      // This reference has no matching Release, so the count cannot reach zero when the slot is
      // later replaced or set to null.
      manager->AddRef();
      g_manager_holder = manager.get();
    }
  }
  // `previous` keeps its holder reference: a manager is never destroyed while the process runs.
}

void SetHighDpiEnabled(bool enabled) {
  g_high_dpi = enabled;
}
bool HighDpiEnabled() {
  return g_high_dpi;
}
void SetMainDpi(int dpi) {
  g_main_dpi = dpi;
}
int MainDpi() {
  return g_main_dpi;
}
void SetContextMenuForced(bool forced) {
  g_context_menu_forced = forced;
}
bool ContextMenuForced() {
  return g_context_menu_forced;
}

}  // namespace process_state

}  // namespace dz

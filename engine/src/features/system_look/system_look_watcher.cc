#include "src/features/system_look/system_look_watcher.h"

#include <windows.h>

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/engine_log.h"
#include "src/platform/win32_module.h"

namespace dzengine {
namespace system_look {
namespace {

const wchar_t kWindowClass[] = L"DzEngineSystemLook";

struct Followers {
  std::mutex mutex;
  std::vector<std::weak_ptr<Follower>> list;
  SystemLook announced;  // the look last announced (UI thread)
  bool has_announced = false;
  HWND window = nullptr;  // UI thread; it ends with the thread that made it
};

Followers& TheFollowers() {
  static Followers* followers = new Followers();  // used from any thread to the end
  return *followers;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETTINGCHANGE || message == WM_SYSCOLORCHANGE)
    Announce(ReadSystemLook());
  return DefWindowProcW(window, message, wparam, lparam);
}

// UI thread: the window that hears Windows, made when there is none on this thread.
void EnsureWindow() {
  Followers& followers = TheFollowers();
  if (followers.window && IsWindow(followers.window) &&
      GetWindowThreadProcessId(followers.window, nullptr) == GetCurrentThreadId()) {
    return;
  }
  static const bool registered = [] {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &WindowProc;
    window_class.hInstance = EngineModule();
    window_class.lpszClassName = kWindowClass;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  // Top-level (not message-only), never shown: announcements are broadcast to such windows.
  followers.window = registered
                         ? CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0,
                                           0, nullptr, nullptr, EngineModule(), nullptr)
                         : nullptr;
  if (!followers.window) {
    LogDebug(fmt::format("system look: no window hears Windows' changes ({})", GetLastError()));
    return;
  }
  followers.announced = ReadSystemLook();
  followers.has_announced = true;
}

}  // namespace

void Follow(const std::shared_ptr<Follower>& follower) {
  Followers& followers = TheFollowers();
  {
    std::lock_guard<std::mutex> lock(followers.mutex);
    followers.list.push_back(follower);
  }
  if (CefCurrentlyOn(TID_UI))
    EnsureWindow();
  else
    CefPostTask(TID_UI, CefCreateClosureTask([] { EnsureWindow(); }));
}

void Announce(const SystemLook& look) {
  Followers& followers = TheFollowers();
  if (followers.has_announced && followers.announced == look)
    return;
  followers.announced = look;
  followers.has_announced = true;
  LogDebug(fmt::format("system look: {} theme, high contrast {}", look.dark ? "dark" : "light",
                       look.high_contrast ? "on" : "off"));
  std::vector<std::shared_ptr<Follower>> live;
  {
    std::lock_guard<std::mutex> lock(followers.mutex);
    auto& list = followers.list;
    for (auto it = list.begin(); it != list.end();) {
      if (std::shared_ptr<Follower> follower = it->lock()) {
        live.push_back(std::move(follower));
        ++it;
      } else {
        it = list.erase(it);
      }
    }
  }
  for (const auto& follower : live) {
    if (follower->on_change)
      follower->on_change(look);
  }
}

}  // namespace system_look
}  // namespace dzengine

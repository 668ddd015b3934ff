/*
 * Sends SetWindowPos calls through a detour that may change one argument and then passes them to
 * the trampoline. Installation resolves the address of the code that really runs and gives it to a
 * single static InlineHook. The detour reads its trampoline from that same object, and removal
 * restores the bytes through it. The thread test sits in an atomic, so it can be replaced while
 * other threads are inside the detour.
 */
#include "api/setwindowpos_hook.h"

#include <windows.h>

#include <atomic>

#include <fmt/format.h>

#include "api/hook/inline_hook.h"
#include "include/cef_task.h"
#include "log/logger.h"

namespace dz {

namespace {

using riveve::log::Logger;
using SetWindowPosFunction = BOOL(WINAPI*)(HWND, HWND, int, int, int, int, UINT);

// Lives until the library is unloaded; its destructor takes the hook out if it is still in.
inline_hook::InlineHook g_hook;
std::atomic<UiThreadPredicate> g_predicate{nullptr};

bool OnUiThread() {
  // Loaded once into a local: a concurrent reset to null cannot slip in between the test and the
  // call.
  const UiThreadPredicate predicate = g_predicate.load(std::memory_order_acquire);
  return predicate ? predicate() : CefCurrentlyOn(TID_UI);
}

BOOL WINAPI
SetWindowPosDetour(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  // The trampoline is published before the jump to this function is written.
  auto original = reinterpret_cast<SetWindowPosFunction>(g_hook.trampoline());
  // Without a trampoline the call fails the way the API itself does, with FALSE and a last-error
  // code.
  if (!original) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  // The cheap handle comparison comes first, so the thread test runs only for top-most requests.
  // Position, size and flags are passed on as they came.
  if (insert_after == HWND_TOPMOST && OnUiThread())
    insert_after = HWND_TOP;
  return original(hwnd, insert_after, x, y, cx, cy, flags);
}

void* ResolveSetWindowPos() {
  // GetModuleHandleW adds no reference to the module, so there is nothing to free on any path.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) {
    Logger::get("")->error("SetWindowPos hook: user32.dll is not loaded");
    return nullptr;
  }
  FARPROC exported = GetProcAddress(user32, "SetWindowPos");
  if (!exported) {
    Logger::get("")->error(
        fmt::format("SetWindowPos hook: SetWindowPos not found (error {})", GetLastError()));
    return nullptr;
  }
  // user32 may only forward to the real implementation (on Wine: win32u's system-call stub).
  return inline_hook::ResolveJumpThunks(reinterpret_cast<void*>(exported));
}

}  // namespace

bool InstallSetWindowPosHook() {
  // Must come before resolving: once patched, the function starts with a JMP rel32, which
  // ResolveJumpThunks would follow to the detour.
  if (g_hook.IsInstalled())
    return true;
  void* target = ResolveSetWindowPos();
  if (!target)
    return false;
  if (!g_hook.Install(target, reinterpret_cast<void*>(&SetWindowPosDetour))) {
    Logger::get("")->error("SetWindowPos hook not installed");
    return false;
  }
  Logger::get("")->info(fmt::format("SetWindowPos hook installed at {}", target));
  return true;
}

void RemoveSetWindowPosHook() {
  if (!g_hook.IsInstalled())
    return;
  if (g_hook.Remove())
    Logger::get("")->info("SetWindowPos hook removed");
}

bool IsSetWindowPosHookInstalled() {
  return g_hook.IsInstalled();
}

void SetSetWindowPosHookPredicate(UiThreadPredicate predicate) {
  g_predicate.store(predicate, std::memory_order_release);
}

}  // namespace dz

// The process-wide SetWindowPos hook: calls made on the engine's UI thread never make a window
// top-most (HWND_TOPMOST becomes HWND_TOP); every other call passes through unchanged.
#pragma once

namespace dz {

// Intercepts user32's SetWindowPos in place for every caller of the process. True when the hook
// is in place (also when it already was); a refusal is logged and leaves SetWindowPos as it is.
bool InstallSetWindowPosHook();

// Restores the original SetWindowPos. Harmless when the hook is not installed.
void RemoveSetWindowPosHook();

bool IsSetWindowPosHookInstalled();

// Decides whether the calling thread is the engine's UI thread. By default this is
// CefCurrentlyOn(TID_UI); null restores the default. The predicate runs on every thread that
// calls SetWindowPos, so it must be cheap, thread-safe and must not call SetWindowPos itself.
using UiThreadPredicate = bool (*)();
void SetSetWindowPosHookPredicate(UiThreadPredicate predicate);

}  // namespace dz

// Browsers in the host's window tree: the process-wide table of the host top-level windows that
// hold browsers, the window procedure that follows those windows, and the timer that shows a
// browser window that stayed hidden.
#pragma once

#include <windows.h>

#include <cstddef>

#include "include/cef_base.h"

namespace dz {

class BrowserInstance;

namespace windowintegration {

// Timer that shows a still hidden browser window 3000 ms after its first navigation began.
constexpr UINT_PTR kShowTimerId = 0x20170920;
constexpr UINT kShowTimerDelayMs = 3000;

// The top-level ancestor of `window`: climbs parents while the window has WS_CHILD; null for
// null.
HWND FindTopParent(HWND window);

// Adds `instance` to the browsers of `top` and, the first time `top` is seen (again, after its
// WM_NCDESTROY), replaces its window procedure with TopParentWndProc. Any thread; a null `top`
// records nothing.
void Attach(HWND top, CefRefPtr<BrowserInstance> instance);
// Removes every reference to `instance` from the browsers of `top`. The reference is released
// after the table's lock.
void Detach(HWND top, BrowserInstance* instance);

// Installed on host top-level windows: WM_MOVE tells every browser of the window that it
// moved, WM_SHOWWINDOW tells them whether they are shown, WM_NCDESTROY forgets the window's
// previous procedure; every message then goes to that previous procedure.
LRESULT CALLBACK TopParentWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Starts the show timer on a hidden browser window. The window belongs to the engine's UI
// thread; the timer is set there (posted when called on another thread).
void ArmShowTimer(HWND browser_window);
// Stops the show timer of a browser window (its own thread; posted when called elsewhere).
void CancelShowTimer(HWND browser_window);

// For tests and diagnostics.
size_t BrowserCount(HWND top);
bool IsFollowed(HWND top);
WNDPROC PreviousProcedure(HWND top);

}  // namespace windowintegration

}  // namespace dz

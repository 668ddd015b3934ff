// Window information of a browser: a child of a host window, or a top-level popup.
#pragma once

#include <windows.h>

#include "include/internal/cef_string.h"

struct CefWindowInfo {
  DWORD ex_style = 0;
  CefString window_name;
  DWORD style = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  HWND parent_window = nullptr;
  HMENU menu = nullptr;
  int windowless_rendering_enabled = 0;
  HWND window = nullptr;  // set by the engine once the browser window exists

  // A child window of `parent` at `rect` (parent coordinates).
  void SetAsChild(HWND parent, const RECT& rect) {
    style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE;
    parent_window = parent;
    x = rect.left;
    y = rect.top;
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
  }
  // A top-level window with its own frame, owned by `parent` (may be null).
  void SetAsPopup(HWND parent, const CefString& name) {
    style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
    parent_window = parent;
    x = CW_USEDEFAULT;
    y = CW_USEDEFAULT;
    width = CW_USEDEFAULT;
    height = CW_USEDEFAULT;
    window_name = name;
  }
};

// The crash page: covers a browser whose render process died, offers a reload button.
#pragma once

#include <windows.h>

#include <functional>

#include "include/cef_browser.h"
#include "ui/bitmap_button.h"
#include "ui/gdiplus_bitmap.h"
#include "ui/gdiplus_session.h"
#include "ui/window_base.h"

namespace dz {

// A child window (class "CrashUI") showing the crash picture centred on a light background and
// the reload button under it. Held by a shared owner; lives on the thread that creates it. The
// object may outlive its window (destroyed directly or with its parent); the window does not
// outlive the object.
class CCrashUI : public ui::WindowBase {
 public:
  static constexpr wchar_t kClassName[] = L"CrashUI";
  static constexpr UINT kReloadButtonId = 0x1000;
  // Used when Create is given no style.
  static constexpr DWORD kDefaultStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  // Background behind the picture: opaque ARGB.
  static constexpr DWORD kBackgroundArgb = 0xFFE7EFF4;
  // The button's top edge lies this far below the middle of the client area.
  static constexpr int kButtonOffsetBelowCentre = 50;

  // Keeps a reference to `browser` (may be null), starts GDI+ for this window and loads the
  // crash picture from the module's resources.
  explicit CCrashUI(CefRefPtr<CefBrowser> browser);
  ~CCrashUI() override;

  // Creates the window, `rect` in the parent's client coordinates. One window per object at a
  // time; after that window is gone another may be created. Null on failure, logged.
  HWND Create(HWND parent,
              const RECT& rect,
              const wchar_t* title,
              DWORD style,
              DWORD ex_style = 0,
              UINT id = 0);

  // The action of the reload button; may destroy this window and release this object.
  void SetReloadCallback(std::function<void()> callback);

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  static bool RegisterClassOnce();
  void LoadPicture();
  void OnCreate();
  void OnSize(int width, int height);
  void Paint(HDC dc);
  void OnReloadClicked();
  void OnDestroy();

  CefRefPtr<CefBrowser> browser_;
  ui::GdiplusSession gdiplus_;  // before picture_: outlives it
  CGdiPlusBitmapResource picture_;
  ui::BitmapButton reload_button_;
  std::function<void()> reload_callback_;
};

}  // namespace dz

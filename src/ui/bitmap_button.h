// A push button whose face is an image of an image list.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <type_traits>

#include "ui/window_base.h"

namespace dz {

namespace ui {

// A superclass of the system BUTTON (class "WTL_BitmapButton"): the system procedure keeps
// doing clicks, focus and BN_CLICKED; this class paints. Every state shows the normal image.
// Without an image list the button keeps the size it was given and paints a plain push button
// with its text.
class BitmapButton : public WindowBase {
 public:
  static constexpr wchar_t kClassName[] = L"WTL_BitmapButton";

  BitmapButton();
  ~BitmapButton() override;

  // Creates the button as a child of `parent` at `rect` (BS_OWNERDRAW is added to `style`, so
  // the system procedure draws nothing itself). Null on failure, logged.
  HWND Create(HWND parent, const wchar_t* text, DWORD style, UINT id, const RECT& rect);

  // Takes ownership of `images` (null drops the current list).
  void SetImageList(HIMAGELIST images);
  HIMAGELIST image_list() const { return images_.get(); }
  // Index of the image shown in every state.
  void SetNormalImage(int index) { normal_image_ = index; }
  // Resizes the window to the size of one image; false without images or window.
  bool SizeToImage();
  // Colour painted where the image is transparent.
  void SetBackgroundColor(COLORREF color) { background_ = color; }

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnFinalMessage(HWND destroyed) override;

 private:
  struct ImageListDeleter {
    void operator()(HIMAGELIST images) const { ImageList_Destroy(images); }
  };

  static LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static bool RegisterClassOnce();
  void Paint(HDC dc);

  std::unique_ptr<std::remove_pointer_t<HIMAGELIST>, ImageListDeleter> images_;
  int normal_image_ = 0;
  COLORREF background_;
};

}  // namespace ui

}  // namespace dz

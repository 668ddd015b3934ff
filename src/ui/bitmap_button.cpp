/*
 * Paints a push button from an image list while the system BUTTON procedure keeps handling input.
 * Create registers a copy of the system class with ButtonProc in front and keeps the original
 * procedure in g_button_proc. ButtonProc hands that procedure to Route with each message;
 * HandleMessage answers the painting messages itself and leaves the rest to CallDefault.
 */
#include "ui/bitmap_button.h"

#include <atomic>

#include "log/logger.h"
#include "ui/module_handle.h"
#include "ui/window_class.h"

namespace dz {

namespace ui {

namespace {

// The procedure of the system BUTTON class, below every bitmap button.
std::atomic<WNDPROC> g_button_proc{nullptr};

// Owns one GDI brush for a scope; a copy would delete the same handle twice, so copying is
// disabled.
class SolidBrush {
 public:
  explicit SolidBrush(COLORREF color) : brush_(::CreateSolidBrush(color)) {}
  ~SolidBrush() {
    if (brush_)
      ::DeleteObject(brush_);
  }
  SolidBrush(const SolidBrush&) = delete;
  SolidBrush& operator=(const SolidBrush&) = delete;
  HBRUSH get() const { return brush_; }

 private:
  HBRUSH brush_;
};

}  // namespace

BitmapButton::BitmapButton() : background_(::GetSysColor(COLOR_BTNFACE)) {}

BitmapButton::~BitmapButton() {
  // Done here rather than left to the base destructor, because by then the overrides of
  // HandleMessage and OnFinalMessage would no longer be reached.
  DestroyWindow();
}

bool BitmapButton::RegisterClassOnce() {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  if (!::GetClassInfoExW(nullptr, L"BUTTON", &window_class)) {
    riveve::log::Logger::get("")->error("BitmapButton: the system BUTTON class is missing");
    return false;
  }
  // Stored before registration, so ButtonProc has a procedure to pass on from the first message.
  g_button_proc.store(window_class.lpfnWndProc);
  window_class.lpfnWndProc = &BitmapButton::ButtonProc;
  window_class.hInstance = CurrentModule();
  window_class.lpszClassName = kClassName;
  window_class.style &= ~CS_GLOBALCLASS;
  return RegisterWindowClassOnce(window_class) != 0;
}

HWND BitmapButton::Create(HWND parent,
                          const wchar_t* text,
                          DWORD style,
                          UINT id,
                          const RECT& rect) {
  if (!RegisterClassOnce())
    return nullptr;
  // The type bits hold one number, not flags: BS_GROUPBOX (7) OR-ed with BS_OWNERDRAW (11) would
  // give 15, so the caller's type is cleared first.
  return CreateAttached(0, kClassName, text, (style & ~BS_TYPEMASK) | BS_OWNERDRAW, rect, parent,
                        id);
}

void BitmapButton::SetImageList(HIMAGELIST images) {
  images_.reset(images);
  if (hwnd())
    ::InvalidateRect(hwnd(), nullptr, TRUE);
}

bool BitmapButton::SizeToImage() {
  int cx = 0;
  int cy = 0;
  if (!hwnd() || !images_ || !ImageList_GetIconSize(images_.get(), &cx, &cy))
    return false;
  return ::SetWindowPos(hwnd(), nullptr, 0, 0, cx, cy,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

LRESULT CALLBACK BitmapButton::ButtonProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return Route(g_button_proc.load(), hwnd, message, wparam, lparam);
}

LRESULT BitmapButton::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // Paint covers every pixel
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint and EndPaint run even when nothing is drawn; without them the region stays
      // invalid and WM_PAINT keeps coming.
      HDC dc = ::BeginPaint(hwnd(), &paint);
      if (dc)
        Paint(dc);
      ::EndPaint(hwnd(), &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wparam));
      return 0;
    default:
      // Clicks end up here: BN_CLICKED may destroy this button and its owner, so nothing
      // follows the call.
      return CallDefault(message, wparam, lparam);
  }
}

void BitmapButton::OnFinalMessage(HWND destroyed) {
  // The images go with the window, so a button created again needs a new SetImageList call.
  images_.reset();
}

void BitmapButton::Paint(HDC dc) {
  RECT client;
  ::GetClientRect(hwnd(), &client);
  SolidBrush background(background_);
  ::FillRect(dc, &client, background.get());
  // An index outside the list falls through to the plain button, such as 1 in a list of one image.
  if (images_ && normal_image_ >= 0 && normal_image_ < ImageList_GetImageCount(images_.get())) {
    ImageList_Draw(images_.get(), normal_image_, dc, 0, 0, ILD_NORMAL);
    return;
  }
  // No face: a plain push button with the window text.
  UINT state = DFCS_BUTTONPUSH;
  if (::SendMessageW(hwnd(), BM_GETSTATE, 0, 0) & BST_PUSHED)
    state |= DFCS_PUSHED;
  ::DrawFrameControl(dc, &client, DFC_BUTTON, state);
  wchar_t text[64] = {};
  ::GetWindowTextW(hwnd(), text, static_cast<int>(sizeof(text) / sizeof(text[0])));
  // Mode and font are restored below because under WM_PRINTCLIENT the DC belongs to the sender.
  int old_mode = ::SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old_font = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
  ::DrawTextW(dc, text, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  ::SelectObject(dc, old_font);
  ::SetBkMode(dc, old_mode);
}

}  // namespace ui

}  // namespace dz

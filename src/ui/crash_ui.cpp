/*
 * Shows a page with a centred picture on a solid colour and a button that runs the reload
 * callback. WM_CREATE makes the button, WM_SIZE places it, painting draws the picture, and
 * WM_DESTROY releases the picture and GDI+. The picture is a GDI+ bitmap, so it is emptied before
 * GDI+ shuts down. Create loads both again when an earlier window's destruction has released them.
 */
#include "ui/crash_ui.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "log/logger.h"
#include "ui/module_handle.h"
#include "ui/resource.h"
#include "ui/window_class.h"

namespace dz {

namespace {

constexpr int kButtonImageWidth = 64;
// Size of the button when its face cannot be loaded.
constexpr SIZE kFallbackButtonSize = {64, 16};

COLORREF ToColorRef(DWORD argb) {
  // COLORREF keeps red in the low byte, the reverse of ARGB: 0xFF112233 becomes 0x00332211, and
  // the alpha is dropped.
  return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

}  // namespace

CCrashUI::CCrashUI(CefRefPtr<CefBrowser> browser) : browser_(std::move(browser)) {
  if (gdiplus_.active())
    LoadPicture();
}

CCrashUI::~CCrashUI() {
  DestroyWindow();  // its last messages still find a complete object
  // Needed even after DestroyWindow: if no window was ever created, OnDestroy has not run and the
  // constructor's picture is still loaded.
  picture_.Empty();
  gdiplus_.Shutdown();
}

bool CCrashUI::RegisterClassOnce() {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  // The redraw styles repaint the whole client area on a size change; otherwise parts of the
  // picture would stay at the old centre.
  window_class.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  window_class.lpfnWndProc = &WindowBase::WindowProc;
  window_class.hInstance = ui::CurrentModule();
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kClassName;
  return ui::RegisterWindowClassOnce(window_class) != 0;
}

HWND CCrashUI::Create(HWND parent,
                      const RECT& rect,
                      const wchar_t* title,
                      DWORD style,
                      DWORD ex_style,
                      UINT id) {
  // A second call leaves the existing window as it is and returns null, not the existing handle.
  if (hwnd()) {
    riveve::log::Logger::get("")->error("CCrashUI::Create: the crash window exists already");
    return nullptr;
  }
  // A window destroyed before took GDI+ and the picture with it.
  if (!gdiplus_.active() && gdiplus_.Start())
    LoadPicture();
  if (!RegisterClassOnce())
    return nullptr;
  // A style of 0 selects kDefaultStyle.
  return CreateAttached(ex_style, kClassName, title, style ? style : kDefaultStyle, rect, parent,
                        id);
}

void CCrashUI::SetReloadCallback(std::function<void()> callback) {
  reload_callback_ = std::move(callback);
}

void CCrashUI::LoadPicture() {
  if (!picture_.Load(IDR_CRASH_PICTURE, L"PNG", ui::CurrentModule()))
    riveve::log::Logger::get("")->error(
        "CCrashUI: no crash picture, the page shows the button only");
}

LRESULT CCrashUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      OnCreate();
      return 0;
    case WM_SIZE:
      OnSize(LOWORD(lparam), HIWORD(lparam));
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(hwnd(), &paint);
      if (dc)
        Paint(dc);
      ::EndPaint(hwnd(), &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_COMMAND:
      // The control id is in the low word and the notification code in the high word; other
      // commands go to the default procedure.
      if (LOWORD(wparam) == kReloadButtonId && HIWORD(wparam) == BN_CLICKED) {
        OnReloadClicked();  // may have destroyed this object
        return 0;
      }
      break;
    case WM_DESTROY:
      OnDestroy();
      break;
    default:
      break;
  }
  return CallDefault(message, wparam, lparam);
}

void CCrashUI::OnCreate() {
  // The bitmap is cut into images 64 pixels wide, so one 192 pixels wide would give three.
  // CLR_DEFAULT makes the colour of its top-left pixel transparent.
  HIMAGELIST images =
      ImageList_LoadImageW(ui::CurrentModule(), MAKEINTRESOURCEW(IDB_RELOAD_BUTTON),
                           kButtonImageWidth, 1, CLR_DEFAULT, IMAGE_BITMAP, LR_CREATEDIBSECTION);
  if (!images)
    riveve::log::Logger::get("")->error("CCrashUI: no reload button face, the button stays plain");
  // The button owns the list from here on. Null is accepted and leaves it with its plain face.
  reload_button_.SetImageList(images);
  reload_button_.SetNormalImage(0);
  // Matches the page colour, so the transparent parts of the face blend into the page.
  reload_button_.SetBackgroundColor(ToColorRef(kBackgroundArgb));

  const RECT origin = {0, 0, kFallbackButtonSize.cx, kFallbackButtonSize.cy};
  // On failure WM_CREATE still returns 0, so the page opens without a button.
  if (!reload_button_.Create(hwnd(), L"reload", WS_CHILD | WS_VISIBLE, kReloadButtonId, origin)) {
    riveve::log::Logger::get("")->error("CCrashUI: cannot create the reload button");
    return;
  }
  // Without a face this changes nothing and the button keeps its 64 by 16 size. Its position is
  // set later, by WM_SIZE.
  reload_button_.SizeToImage();
}

void CCrashUI::OnSize(int width, int height) {
  HWND button = reload_button_.hwnd();
  if (!button)
    return;
  RECT bounds;
  ::GetWindowRect(button, &bounds);
  // The rectangle is in screen coordinates, but only its width is used: a 64-pixel button in an
  // 800-pixel client area starts at 368.
  const int x = (width - (bounds.right - bounds.left)) / 2;
  const int y = height / 2 + kButtonOffsetBelowCentre;
  ::SetWindowPos(button, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(button, nullptr, TRUE);
}

void CCrashUI::Paint(HDC dc) {
  if (!picture_.IsLoaded())
    return;  // the class background stays
  namespace gp = Gdiplus::DllExports;
  Gdiplus::GpGraphics* graphics = nullptr;
  if (gp::GdipCreateFromHDC(dc, &graphics) != Gdiplus::Ok || !graphics)
    return;
  RECT client;
  ::GetClientRect(hwnd(), &client);
  const int width = static_cast<int>(picture_.width());
  const int height = static_cast<int>(picture_.height());

  Gdiplus::GpSolidFill* brush = nullptr;
  // If the brush cannot be made, the picture is still drawn, over the class background.
  if (gp::GdipCreateSolidFill(kBackgroundArgb, &brush) == Gdiplus::Ok && brush) {
    gp::GdipFillRectangleI(graphics, brush, client.left, client.top, client.right - client.left,
                           client.bottom - client.top);
    gp::GdipDeleteBrush(brush);
  }
  // Natural size, pixel for pixel.
  gp::GdipSetInterpolationMode(graphics, Gdiplus::InterpolationModeNearestNeighbor);
  const int centre_x = (client.left + client.right) / 2;
  const int centre_y = (client.top + client.bottom) / 2;
  // A 200 by 100 picture in an 800 by 600 client area is drawn at (300, 250); one larger than the
  // window gets a negative origin and is cut on both sides. Passing the size in pixels keeps the
  // image's own resolution from scaling it.
  gp::GdipDrawImageRectI(graphics, picture_.bitmap(), centre_x - width / 2, centre_y - height / 2,
                         width, height);
  // Released before the caller's EndPaint gives back the DC it draws on.
  gp::GdipDeleteGraphics(graphics);
}

void CCrashUI::OnReloadClicked() {
  HWND parent = ::GetParent(hwnd());
  if (parent) {
    LONG_PTR style = ::GetWindowLongPtrW(parent, GWL_STYLE);
    // With this style the parent's own drawing leaves out the area of its child windows, this page
    // among them.
    if (!(style & WS_CLIPCHILDREN))
      ::SetWindowLongPtrW(parent, GWL_STYLE, style | WS_CLIPCHILDREN);
  }
  // The action may destroy this window and release this object: run a copy, touch nothing after.
  std::function<void()> reload = reload_callback_;
  if (!reload)
    return;
  // An exception must not leave through the window procedure into the system code that called it.
  // The handlers use no members, since the object may be gone by then.
  try {
    reload();
  } catch (const std::exception& e) {
    riveve::log::Logger::get("")->error(
        fmt::format("CCrashUI: the reload action failed: {}", e.what()));
  } catch (...) {
    riveve::log::Logger::get("")->error("CCrashUI: the reload action failed");
  }
}

void CCrashUI::OnDestroy() {
  // Same order as in the destructor, which may repeat both calls afterwards.
  picture_.Empty();
  gdiplus_.Shutdown();
}

}  // namespace dz

/*
 * Creates real windows, lets them paint, and turns what they show into plain pixel arrays that
 * tests can measure or save. A TopWindow hosts the controls under test, and its constructor,
 * resize and destructor each pump messages so that the effects have settled before the test goes
 * on. CaptureClient forces a repaint and copies the client area into a Capture, which the bounding
 * box, counting and PNG functions then only read. Rectangles are half-open throughout: right and
 * bottom lie one past the last pixel.
 */
#include "ui_test_support.h"

#include <objidl.h>

#include <gdiplus.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "ui/gdiplus_session.h"

using namespace dz;

namespace uitest {

namespace {

constexpr wchar_t kTopWindowClass[] = L"DzUiTestTopWindow";

ATOM RegisterTopWindowClass() {
  // The initializer runs once per process, so constructing many TopWindows registers the class a
  // single time; later calls return the stored atom.
  static ATOM atom = [] {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A colour of its own, so that parts of the parent showing through are noticed.
    window_class.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    window_class.lpszClassName = kTopWindowClass;
    return ::RegisterClassExW(&window_class);
  }();
  return atom;
}

// Half-open test: {0,0,2,2} holds (1,1) but not (2,1), and an all-zero rectangle holds no point,
// which is how callers pass "nothing excluded".
bool Contains(const RECT& rect, int x, int y) {
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

}  // namespace

void PumpMessages(DWORD max_ms) {
  const DWORD start = ::GetTickCount();
  MSG message;
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it gives
  // 32 ms. The limit is checked between messages, so it ends an endless stream of them but cannot
  // interrupt a slow handler.
  while (::GetTickCount() - start < max_ms) {
    if (!::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      break;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

TopWindow::TopWindow(int client_width, int client_height) {
  RegisterTopWindowClass();
  // WS_POPUP without a border has no frame, so the window size passed here is also the client
  // size. SetClientSize relies on the same equality.
  hwnd_ = ::CreateWindowExW(WS_EX_NOACTIVATE, kTopWindowClass, L"crash page test", WS_POPUP, 0, 0,
                            client_width, client_height, nullptr, nullptr,
                            ::GetModuleHandleW(nullptr), nullptr);
  ::ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
  PumpMessages();
}

TopWindow::~TopWindow() {
  // The handle is null after Forget, and IsWindow covers a window that a test has already
  // destroyed.
  if (hwnd_ && ::IsWindow(hwnd_))
    ::DestroyWindow(hwnd_);
  PumpMessages();
}

RECT TopWindow::client() const {
  RECT rect = {};
  ::GetClientRect(hwnd_, &rect);
  return rect;
}

void TopWindow::SetClientSize(int width, int height) {
  ::SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  PumpMessages();
}

// RDW_UPDATENOW paints before RedrawWindow returns, and the pump then handles whatever that
// painting posted. Copying earlier could catch a half-drawn window.
Capture CaptureClient(HWND hwnd) {
  ::RedrawWindow(hwnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  PumpMessages();
  ::GdiFlush();

  Capture capture;
  RECT client;
  ::GetClientRect(hwnd, &client);
  // A client rectangle starts at (0,0), so right and bottom are the width and height.
  capture.width = client.right;
  capture.height = client.bottom;
  // A window without a client area yields a capture with no pixels, which SavePng refuses.
  if (capture.width <= 0 || capture.height <= 0)
    return capture;

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = capture.width;
  info.bmiHeader.biHeight = -capture.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  // At 32 bits per pixel the rows need no padding, so the whole image can be read as one array
  // with a stride of exactly `width` values.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP dib = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = ::CreateCompatibleDC(screen);
  HGDIOBJ old = ::SelectObject(memory, dib);
  // What the window shows, its children included.
  HDC window_dc = ::GetDC(hwnd);
  ::BitBlt(memory, 0, 0, capture.width, capture.height, window_dc, 0, 0, SRCCOPY);
  ::ReleaseDC(hwnd, window_dc);
  ::GdiFlush();
  capture.pixels.resize(static_cast<size_t>(capture.width) * capture.height);
  // The bits are read directly from memory, past GDI, so the batched BitBlt had to be flushed
  // first.
  const uint32_t* source = static_cast<const uint32_t*>(bits);
  for (size_t i = 0; i < capture.pixels.size(); ++i)
    capture.pixels[i] = source[i] & 0xFFFFFF;  // DIB order 0x00RRGGBB
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
  ::DeleteObject(dib);
  ::ReleaseDC(nullptr, screen);
  return capture;
}

RECT BoundingBoxOfOthers(const Capture& capture,
                         uint32_t background,
                         const RECT& area,
                         const RECT& excluded) {
  // Starts inside out, so that the first differing pixel sets all four sides: a lone pixel at
  // (3,5) gives (3,5)-(4,6). If none is found this inverted box must not escape, hence `any`.
  RECT box = {capture.width, capture.height, 0, 0};
  bool any = false;
  // Clamped to the capture because `at` does no bounds check; an area reaching from -5 to 500 on a
  // 160 wide capture scans columns 0 to 159.
  const int left = std::max<int>(area.left, 0);
  const int top = std::max<int>(area.top, 0);
  const int right = std::min<int>(area.right, capture.width);
  const int bottom = std::min<int>(area.bottom, capture.height);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (Contains(excluded, x, y) || capture.at(x, y) == background)
        continue;
      any = true;
      box.left = std::min<LONG>(box.left, x);
      box.top = std::min<LONG>(box.top, y);
      box.right = std::max<LONG>(box.right, x + 1);
      box.bottom = std::max<LONG>(box.bottom, y + 1);
    }
  }
  return any ? box : RECT{0, 0, 0, 0};
}

int CountOthersOutside(const Capture& capture,
                       uint32_t background,
                       const RECT& allowed1,
                       const RECT& allowed2) {
  int count = 0;
  // The two allowed rectangles may overlap or reach beyond the capture, since they are only tested
  // against and never indexed.
  for (int y = 0; y < capture.height; ++y) {
    for (int x = 0; x < capture.width; ++x) {
      if (!Contains(allowed1, x, y) && !Contains(allowed2, x, y) && capture.at(x, y) != background)
        ++count;
    }
  }
  return count;
}

bool SavePng(const Capture& capture, const std::wstring& path) {
  namespace gp = Gdiplus::DllExports;
  // Declared before the bitmap is created, so GDI+ stays up until the bitmap has been disposed of.
  ui::GdiplusSession session;
  if (!session.active() || capture.pixels.empty())
    return false;
  // Captured pixels have a zero top byte, which ARGB would read as fully transparent, so 0x102030
  // becomes 0xFF102030. The GDI+ bitmap uses this buffer in place, so it must outlive the bitmap.
  std::vector<uint32_t> argb(capture.pixels.size());
  for (size_t i = 0; i < argb.size(); ++i)
    argb[i] = 0xFF000000u | capture.pixels[i];
  Gdiplus::GpBitmap* bitmap = nullptr;
  if (gp::GdipCreateBitmapFromScan0(capture.width, capture.height, capture.width * 4,
                                    PixelFormat32bppARGB, reinterpret_cast<BYTE*>(argb.data()),
                                    &bitmap) != Gdiplus::Ok) {
    return false;
  }
  bool saved = false;
  UINT count = 0;
  UINT size = 0;
  if (gp::GdipGetImageEncodersSize(&count, &size) == Gdiplus::Ok && size > 0) {
    // `size` is in bytes and exceeds `count` structures, because the strings they point to are
    // stored in the same block; the buffer must live as long as the codecs are used.
    std::vector<BYTE> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (gp::GdipGetImageEncoders(count, size, codecs) == Gdiplus::Ok) {
      // The encoder is looked up by MIME type; if none matches or saving fails, `saved` stays
      // false and the bitmap is still disposed of.
      for (UINT i = 0; i < count && !saved; ++i) {
        if (codecs[i].MimeType && std::wcscmp(codecs[i].MimeType, L"image/png") == 0)
          saved = gp::GdipSaveImageToFile(bitmap, path.c_str(), &codecs[i].Clsid, nullptr) ==
                  Gdiplus::Ok;
      }
    }
  }
  gp::GdipDisposeImage(bitmap);
  return saved;
}

// Both corners are mapped from screen to parent coordinates: with the parent's client origin at
// (100,50), a child at (110,70)-(150,90) becomes (10,20)-(50,40).
RECT ChildRect(HWND child) {
  RECT rect = {};
  ::GetWindowRect(child, &rect);
  ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

std::string ToString(const RECT& rect) {
  std::ostringstream out;
  out << "(" << rect.left << "," << rect.top << ")-(" << rect.right << "," << rect.bottom << ")";
  return out.str();
}

}  // namespace uitest

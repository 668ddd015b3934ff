/*
 * Copies the window's rectangle off the screen into a memory bitmap, then has GDI+ encode that
 * bitmap as PNG. Because the pixels come from the screen, anything lying over the window is
 * captured too. GDI+ is started and stopped within each call.
 */
#include "screenshot.h"

#include <objidl.h>

#include <gdiplus.h>

#include <vector>

namespace {

bool PngEncoder(CLSID* clsid) {
  UINT count = 0, size = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0)
    return false;
  // size counts bytes, not entries: the strings the entries point to lie behind the array in this
  // same buffer.
  std::vector<unsigned char> buffer(size);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  Gdiplus::GetImageEncoders(count, size, codecs);
  for (UINT i = 0; i < count; ++i) {
    if (wcscmp(codecs[i].MimeType, L"image/png") == 0) {
      *clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int save_window_png(HWND window, const wchar_t* path) {
  RECT rect;
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // What the screen shows, child windows (the browser) included.
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // GDI+ requires that the bitmap is not selected into a device context.
  SelectObject(memory, old);

  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  int saved = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) {
    CLSID png;
    {
      // The inner braces destroy image before GdiplusShutdown, as GDI+ objects must not outlive
      // it.
      Gdiplus::Bitmap image(bitmap, nullptr);
      if (PngEncoder(&png))
        saved = image.Save(path, &png, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::GdiplusShutdown(token);
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return saved;
}

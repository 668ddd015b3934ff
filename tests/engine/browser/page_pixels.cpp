/*
 * Takes a picture of what the screen shows and one of what Chromium drew, brings both into the
 * same pixel format and measures how far apart they are. Either capture returns an empty picture
 * when it fails, and the comparison counts an empty picture as one of a different size, so a
 * failed capture can never pass as a match. The waiting function ties them together: it takes one
 * screenshot of the page, compares the live screen with it again and again for a while, then
 * starts over with a fresh screenshot until the match is good enough or time runs out.
 */
#include "page_pixels.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "browser_test_support.h"
#include "src/browser/browser_image_decoder.h"
#include "src/browser/page_feature.h"

namespace browser_test {

// Every fourth byte is alpha and set to 255, so the noise is opaque. The shift follows the frame's
// time and runs from 0 to 6 pixels: at t = 160 it is 10 % 7 = 3. The canvas must be positioned by
// the page's style, or setting left moves nothing.
const char kMovingNoiseScript[] = R"JS(
  var canvas = document.getElementById('noise');
  canvas.width = innerWidth;
  canvas.height = innerHeight;
  var context = canvas.getContext('2d');
  var pixels = context.createImageData(canvas.width, canvas.height);
  for (var i = 0; i < pixels.data.length; i++)
    pixels.data[i] = (i & 3) == 3 ? 255 : Math.random() * 256;
  context.putImageData(pixels, 0, 0);
  window.moving = false;
  window.move = function(ms) {
    moving = true;
    var start = performance.now();
    function step(t) {
      canvas.style.left = (Math.floor(t / 16) % 7) + 'px';
      if (t - start < ms) requestAnimationFrame(step); else moving = false;
    }
    requestAnimationFrame(step);
  };
)JS";

// Reads from the screen rather than from the window's own device context, so anything lying over
// the window is in the picture too.
Pixels ScreenPixels(HWND window) {
  Pixels pixels;
  RECT client = {};
  if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0)
    return pixels;
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = client.right;
  // A negative height asks for top-down rows; a positive one would put the bottom row first.
  info.bmiHeader.biHeight = -client.bottom;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, client.right, client.bottom, screen, origin.x, origin.y, SRCCOPY)) {
      // GDI may batch its calls, so the copy has to be finished before the bitmap's memory is read
      // directly.
      GdiFlush();
      pixels.width = client.right;
      pixels.height = client.bottom;
      const auto* rows = static_cast<const uint32_t*>(bits);
      // At 32 bits a pixel the rows have no padding, so the whole bitmap can be copied as one run.
      pixels.rgb.assign(rows, rows + static_cast<size_t>(pixels.width) * pixels.height);
      // GDI gives the top byte no defined meaning; cleared, it cannot make equal colours compare
      // as different.
      for (uint32_t& pixel : pixels.rgb)
        pixel &= 0xffffff;
    }
    // The bitmap has to leave the device context first, because DeleteObject fails on one that is
    // still selected.
    SelectObject(memory, old);
  }
  if (bitmap)
    DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

Pixels ChromiumScreenshot(CefRefPtr<CefBrowser> browser) {
  Pixels pixels;
  auto* page = browser ? dynamic_cast<dzengine::PageContext*>(browser.get()) : nullptr;
  if (!page || !page->connection())
    return pixels;
  dzengine::DevToolsResponse response = page->connection()->SendCommandSync(
      "Page.captureScreenshot", dzengine::Json{{"format", "png"}}, page->session_id(), 10000);
  if (!response.ok() || !response.result.contains("data") || !response.result["data"].is_string())
    return pixels;
  std::vector<uint8_t> png;
  dzengine::ImageDecoder decoder;
  dzengine::Picture picture;
  // The checks run in order and stop at the first failure. The copy below steps four bytes per
  // pixel, hence the demand for 32 bits.
  if (!dzengine::DecodeBase64(response.result["data"].get<std::string>(), &png) ||
      !decoder.Init() || !decoder.Decode(png.data(), png.size(), &picture) ||
      picture.bits_per_pixel != 32) {
    return pixels;
  }
  pixels.width = picture.width;
  pixels.height = picture.height;
  pixels.rgb.resize(static_cast<size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    // Rows are found by the stride, which may be larger than width * 4.
    const uint8_t* row = picture.bytes.data() + static_cast<size_t>(y) * picture.stride;
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* p = row + x * 4;
      // The bytes come as blue, green, red: a0 60 20 becomes 0x2060a0. The fourth is dropped,
      // which matches the masked screen pixels.
      pixels.rgb[static_cast<size_t>(y) * picture.width + x] =
          (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
  }
  return pixels;
}

std::string Difference::Describe() const {
  if (!same_size)
    return "pictures of different sizes";
  return fmt::format("PSNR {:.1f} dB, {} pixels differ", psnr_db, differ);
}

Difference Compare(const Pixels& a, const Pixels& b) {
  Difference result;
  result.same_size = a.width == b.width && a.height == b.height && a.width > 0 && a.height > 0;
  if (!result.same_size)
    return result;
  double squares = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    if (a.rgb[i] == b.rgb[i])
      continue;
    ++result.differ;
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = static_cast<int>((a.rgb[i] >> shift) & 0xff) -
                    static_cast<int>((b.rgb[i] >> shift) & 0xff);
      squares += d * d;
    }
  }
  // The mean runs over all three channels of all pixels. In a picture of 100 pixels where one
  // channel of one pixel is off by 10, it is 100 / 300 = 0.33, which gives about 52.9 dB.
  const double mse = squares / (3.0 * a.rgb.size());
  // Identical pictures would divide by zero; infinity instead satisfies any minimum.
  result.psnr_db =
      mse == 0 ? std::numeric_limits<double>::infinity() : 10.0 * std::log10(255.0 * 255.0 / mse);
  return result;
}

// Both the browser and the pointer for the last comparison must be non-null, as they are used
// without a check. The comparison is overwritten on every try, so after a timeout it describes the
// latest one.
bool WaitForScreenToMatchPage(CefRefPtr<CefBrowser> browser,
                              double min_psnr_db,
                              Difference* last,
                              DWORD timeout_ms) {
  HWND window = browser->GetHost()->GetWindowHandle();
  // A screenshot makes Chromium draw the page once more: taken only now and then, so that the
  // page comes to rest in between.
  constexpr DWORD kScreenshotEveryMs = 2000;
  return PumpUntil(
      [&] {
        // One screenshot serves a whole round. If it fails, the empty picture matches nothing and
        // the next round takes another.
        const Pixels page = ChromiumScreenshot(browser);
        return PumpUntil(
            [&] {
              *last = Compare(ScreenPixels(window), page);
              return last->same_size && last->psnr_db >= min_psnr_db;
            },
            kScreenshotEveryMs);
      },
      timeout_ms);
}

}  // namespace browser_test

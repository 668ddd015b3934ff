// Pixels of a page as a person sees them (the screen under a browser window) and as Chromium
// drew them (its own lossless screenshot of the page), and how far apart two pictures are.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "include/cef_browser.h"

namespace browser_test {

// Page script for a <canvas id='noise'> of the window's size filled with random pixels (as hard
// to compress as photographs), with move(ms): it moves by a few pixels every animation frame for
// that long, with |moving| true meanwhile. Large pictures in quick succession, which come lossy.
extern const char kMovingNoiseScript[];

// Top-down rows of 0x00RRGGBB pixels.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;
};

// What the screen shows of |window|'s client area now.
Pixels ScreenPixels(HWND window);
// Chromium's own screenshot of the page's viewport (Page.captureScreenshot, PNG). Empty when it
// could not be taken.
Pixels ChromiumScreenshot(CefRefPtr<CefBrowser> browser);

struct Difference {
  bool same_size = false;
  double psnr_db = 0;  // infinite when the pictures are identical
  int64_t differ = 0;  // pixels that differ at all
  std::string Describe() const;
};
Difference Compare(const Pixels& a, const Pixels& b);

// Waits (pumping) until the screen under the browser's window shows what Chromium's screenshot
// of the page shows, with a PSNR of at least |min_psnr_db|; the last comparison is returned
// through |last|.
bool WaitForScreenToMatchPage(CefRefPtr<CefBrowser> browser,
                              double min_psnr_db,
                              Difference* last,
                              DWORD timeout_ms = 15000);

}  // namespace browser_test

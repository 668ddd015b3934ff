// Where a popup goes. The page's coordinates are CSS pixels of its viewport; the view window's
// are device pixels: the one conversion between them is CssToWindow, with the browser's window
// pixels per CSS pixel.
#pragma once

#include <windows.h>

namespace dzengine {
namespace popups {

struct CssBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// |box| in the view window's client pixels.
RECT CssToWindow(const CssBox& box, double window_scale);

// A popup of |width| x |height| for an element at |anchor| (screen): below it when it fits in
// |work_area|, else on the side with more room and as tall as that room allows; kept inside
// the work area sideways, its start edge at the element's (the right edge for right-to-left).
RECT PlaceBeside(const RECT& anchor, int width, int height, const RECT& work_area, bool rtl);

// The work area of the monitor that shows most of |window| (the whole screen when there is no
// such monitor).
RECT WorkAreaOf(HWND window);

}  // namespace popups
}  // namespace dzengine

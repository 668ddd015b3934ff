/*
 * Turns an element's box from CSS pixels into window pixels and picks the screen rectangle of a
 * popup beside it. No state is kept between calls. CssToWindow answers in the view window's client
 * pixels, while PlaceBeside expects its anchor and work area in screen coordinates, so the caller
 * has to convert in between.
 */
#include "src/features/popups/popup_placement.h"

#include <algorithm>
#include <cmath>

namespace dzengine {
namespace popups {

RECT CssToWindow(const CssBox& box, double window_scale) {
  const double scale = std::isfinite(window_scale) && window_scale > 0 ? window_scale : 1.0;
  const auto pixel = [&](double css) {
    const double value = std::floor(css * scale + 0.5);
    // The limit keeps the cast to LONG within range; a value that is not finite becomes 0.
    return static_cast<LONG>(std::max(-1e8, std::min(1e8, std::isfinite(value) ? value : 0.0)));
  };
  RECT rect;
  rect.left = pixel(box.x);
  rect.top = pixel(box.y);
  // The far edges are rounded, not the sizes: x 10.4 and width 5.2 at scale 1.5 give 15.6 and
  // 23.4, so 16 to 23.
  rect.right = pixel(box.x + std::max(0.0, box.width));
  rect.bottom = pixel(box.y + std::max(0.0, box.height));
  return rect;
}

RECT PlaceBeside(const RECT& anchor, int width, int height, const RECT& work_area, bool rtl) {
  const int work_width = std::max<int>(1, work_area.right - work_area.left);
  width = std::max(1, std::min(width, work_width));
  height = std::max(1, height);
  RECT out;
  out.left = rtl ? anchor.right - width : anchor.left;
  out.left = std::max<LONG>(work_area.left, std::min<LONG>(out.left, work_area.right - width));
  out.right = out.left + width;
  const int below = std::max<int>(0, work_area.bottom - anchor.bottom);
  const int above = std::max<int>(0, anchor.top - work_area.top);
  // With 300 pixels below and 500 above, a height of 400 goes above whole and one of 600 is cut to
  // 500.
  if (height <= below || below >= above) {
    // An anchor lying under the work area still leaves a popup one pixel high at its bottom edge.
    out.top = std::min<LONG>(anchor.bottom, work_area.bottom - 1);
    out.bottom = out.top + std::max(1, std::min(height, below));
  } else {
    out.bottom = std::max<LONG>(anchor.top, work_area.top + 1);
    out.top = out.bottom - std::min(height, above);
  }
  return out;
}

RECT WorkAreaOf(HWND window) {
  RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info = {};
  info.cbSize = sizeof(info);
  if (monitor && GetMonitorInfoW(monitor, &info))
    area = info.rcWork;
  return area;
}

}  // namespace popups
}  // namespace dzengine

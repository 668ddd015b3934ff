/*
 * Holds one decoded picture and hands it from the thread that publishes to the one that paints.
 * Publish swaps a newer picture in under the mutex, and Paint draws it under the same mutex, so
 * the pixels cannot be exchanged in the middle of a draw. A sequence number that grows with each
 * change tells Paint whether it is showing something new, and only then are a timing and the
 * painted counters recorded. TakeTimings empties the list Paint fills.
 */
#include "src/browser/browser_frame_buffer.h"

#include <algorithm>
#include <cmath>

namespace dzengine {
namespace {

// An empty or inverted rectangle is skipped, so callers may pass strips that vanish.
void FillArea(HDC dc, int left, int top, int right, int bottom, HBRUSH brush) {
  if (right <= left || bottom <= top)
    return;
  const RECT rect = {left, top, right, bottom};
  FillRect(dc, &rect, brush);
}

}  // namespace

int64_t TicksNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

bool FrameBuffer::Publish(Picture* picture, uint64_t number, const PictureTiming& timing) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbers must start at 1, since number_ starts at 0 and an equal number is refused. If
    // picture 8 is in place, a late 7 returns false and stays with the caller.
    if (number <= number_)
      return false;
    std::swap(picture_, *picture);
    number_ = number;
    ++sequence_;
    timing_ = timing;
    timing_.lossless = picture_.lossless;
  }
  // Relaxed order is enough: the counters are independent statistics and no other data is
  // published through them.
  counters_.decoded.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// number_ is kept, so a picture older than the forgotten one is still refused afterwards.
void FrameBuffer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  picture_.bytes.clear();
  picture_.width = 0;
  picture_.height = 0;
  ++sequence_;
}

bool FrameBuffer::HasPicture() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return picture_.width > 0 && picture_.height > 0;
}

bool FrameBuffer::HasLosslessPicture() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return picture_.width > 0 && picture_.height > 0 && picture_.lossless;
}

std::vector<PictureTiming> FrameBuffer::TakeTimings() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PictureTiming> taken(timings_.begin(), timings_.end());
  timings_.clear();
  return taken;
}

bool FrameBuffer::Paint(HDC dc, const RECT& area, double scale, COLORREF background) {
  HBRUSH brush = CreateSolidBrush(background);
  bool fresh = false;
  bool lossless = false;
  int covered_right = area.left;
  int covered_bottom = area.top;
  // Taken before the lock, so the measured painting time includes waiting for a Publish in
  // progress.
  const int64_t paint_begin = TicksNow();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int width = picture_.width;
    const int height = picture_.height;
    // The size check keeps GDI from reading past the end of the pixel buffer.
    if (width > 0 && height > 0 &&
        picture_.bytes.size() >= static_cast<size_t>(picture_.stride) * height) {
      BITMAPINFO info = {};
      info.bmiHeader.biSize = sizeof(info.bmiHeader);
      info.bmiHeader.biWidth = width;
      info.bmiHeader.biHeight = -height;  // top-down rows
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = static_cast<WORD>(picture_.bits_per_pixel);
      info.bmiHeader.biCompression = BI_RGB;
      // An 800 x 600 picture at scale 1.25 covers 1000 x 750 device pixels. When rounding gives
      // the picture's own size, the pixels are copied without stretching.
      const int dest_width = static_cast<int>(std::lround(width * scale));
      const int dest_height = static_cast<int>(std::lround(height * scale));
      if (dest_width == width && dest_height == height) {
        SetDIBitsToDevice(dc, area.left, area.top, width, height, 0, 0, 0, height,
                          picture_.bytes.data(), &info, DIB_RGB_COLORS);
      } else {
        SetStretchBltMode(dc, HALFTONE);
        // Windows requires the brush origin to be set again after switching to HALFTONE, or the
        // brush may be misaligned.
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchDIBits(dc, area.left, area.top, dest_width, dest_height, 0, 0, width, height,
                      picture_.bytes.data(), &info, DIB_RGB_COLORS, SRCCOPY);
      }
      covered_right = area.left + dest_width;
      covered_bottom = area.top + dest_height;
      // Repainting an unchanged picture, after the window was uncovered for example, still draws
      // it but adds no timing and no count.
      fresh = painted_sequence_ != sequence_;
      painted_sequence_ = sequence_;
      lossless = picture_.lossless;
      if (fresh) {
        timing_.paint_begin = paint_begin;
        timing_.painted = TicksNow();
        timings_.push_back(timing_);
        if (timings_.size() > kTimingsKept)
          timings_.pop_front();
      }
    }
  }
  // The parts of the area the picture does not cover.
  FillArea(dc, std::max<int>(covered_right, area.left), area.top, area.right, area.bottom, brush);
  // The right strip took the full height, so this one stops at the picture's right edge. For a
  // 1000 x 800 area and an 800 x 600 picture they are 200 x 800 and 800 x 200. Without a picture
  // the first strip is the whole area and this one is empty.
  FillArea(dc, area.left, std::max<int>(covered_bottom, area.top),
           std::min<int>(covered_right, area.right), area.bottom, brush);
  DeleteObject(brush);
  if (fresh) {
    counters_.painted.fetch_add(1, std::memory_order_relaxed);
    if (lossless)
      counters_.lossless.fetch_add(1, std::memory_order_relaxed);
  }
  return fresh;
}

}  // namespace dzengine

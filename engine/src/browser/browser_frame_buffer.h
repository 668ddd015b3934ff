// The latest picture of a page: written by the screencast's decoder thread, painted by the
// browser window on the UI thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "src/browser/browser_image_decoder.h"

namespace dzengine {

// Counters of one browser's pictures (for diagnostics and the benchmarks).
struct FrameCounters {
  std::atomic<uint64_t> received{0};   // screencast frames that arrived
  std::atomic<uint64_t> decoded{0};    // ... decoded and published
  std::atomic<uint64_t> dropped{0};    // ... replaced by a newer one before decoding
  std::atomic<uint64_t> painted{0};    // distinct pictures painted into the window
  std::atomic<uint64_t> lossless{0};   // ... of them decoded from a lossless encoding
  std::atomic<uint64_t> decode_us{0};  // time spent decoding, in microseconds
  // The newest mouse or key message that reached the window, and when the window had handed
  // it to the page (performance-counter ticks).
  std::atomic<int64_t> input_ticks{0};
  std::atomic<int64_t> input_sent_ticks{0};
};

// Where one picture's time went, in performance-counter ticks (0: not known): the newest input
// of the window when the picture arrived (FrameCounters), the picture's arrival from Chromium,
// its decoding, the start of the window's painting and its end.
struct PictureTiming {
  int64_t input = 0;
  int64_t input_sent = 0;
  int64_t arrived = 0;
  int64_t decode_begin = 0;
  int64_t decoded = 0;
  int64_t paint_begin = 0;
  int64_t painted = 0;
  bool lossless = false;
};

// Performance-counter ticks now.
int64_t TicksNow();

class FrameBuffer {
 public:
  FrameBuffer() = default;
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // Any thread: makes |picture| (the |number|th picture, in arrival order) the current picture
  // and hands the previous one back through |picture| for its storage to be reused. False, and
  // nothing changed, when a later picture is shown already. |timing| is the picture's so far.
  bool Publish(Picture* picture, uint64_t number, const PictureTiming& timing = PictureTiming());
  // Forgets the picture (e.g. after the render process died).
  void Clear();

  // UI thread: paints the picture at the top left of |dc|, each picture pixel covering |scale|
  // device pixels, and |background| in the rest of |area|. True when this picture had not been
  // painted before.
  bool Paint(HDC dc, const RECT& area, double scale, COLORREF background);

  bool HasPicture() const;
  // Whether the current picture is exactly what Chromium drew (decoded from a lossless encoding).
  bool HasLosslessPicture() const;
  FrameCounters& counters() { return counters_; }
  // The timings of the newest pictures painted (at most kTimingsKept), oldest first; they are
  // forgotten here.
  std::vector<PictureTiming> TakeTimings();

 private:
  mutable std::mutex mutex_;
  Picture picture_;
  uint64_t number_ = 0;    // of the current picture
  uint64_t sequence_ = 0;  // changes of the current picture
  uint64_t painted_sequence_ = 0;
  PictureTiming timing_;  // of the current picture
  static constexpr size_t kTimingsKept = 256;
  std::deque<PictureTiming> timings_;
  FrameCounters counters_;
};

}  // namespace dzengine

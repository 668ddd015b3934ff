// The latest picture of a page: written by the screencast's decoder thread, painted by the
// browser window on the UI thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "src/browser/browser_image_decoder.h"

namespace dzengine {

// Counters of one browser's pictures (for diagnostics and the frame-rate benchmark).
struct FrameCounters {
  std::atomic<uint64_t> received{0};   // screencast frames that arrived
  std::atomic<uint64_t> decoded{0};    // ... decoded and published
  std::atomic<uint64_t> dropped{0};    // ... replaced by a newer one before decoding
  std::atomic<uint64_t> painted{0};    // distinct pictures painted into the window
  std::atomic<uint64_t> decode_us{0};  // time spent decoding, in microseconds
};

class FrameBuffer {
 public:
  FrameBuffer() = default;
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // Any thread: makes |picture| (the |number|th picture, in arrival order) the current picture
  // and hands the previous one back through |picture| for its storage to be reused. False, and
  // nothing changed, when a later picture is shown already.
  bool Publish(Picture* picture, uint64_t number);
  // Forgets the picture (e.g. after the render process died).
  void Clear();

  // UI thread: paints the picture at the top left of |dc|, each picture pixel covering |scale|
  // device pixels, and |background| in the rest of |area|. True when this picture had not been
  // painted before.
  bool Paint(HDC dc, const RECT& area, double scale, COLORREF background);

  bool HasPicture() const;
  FrameCounters& counters() { return counters_; }

 private:
  mutable std::mutex mutex_;
  Picture picture_;
  uint64_t number_ = 0;    // of the current picture
  uint64_t sequence_ = 0;  // changes of the current picture
  uint64_t painted_sequence_ = 0;
  FrameCounters counters_;
};

}  // namespace dzengine

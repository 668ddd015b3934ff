// The pictures of a page: Page.startScreencast frames, acknowledged as soon as a decoder takes
// them and decoded on threads of their own into the browser's FrameBuffer, newest first (a
// frame still waiting when a newer one arrives is dropped, and so is a decoded frame that a
// newer one overtook). Nothing here blocks the transport or the UI thread.
//
// Pictures come lossless (PNG), so that a still page shows exactly what Chromium drew. While a
// page moves with large pictures in quick succession (video, scrolling photographs), lossless
// frames would cost more than the motion is worth: the screencast switches to JPEG then, and
// back to PNG once the frames stop, which brings the exact picture of the page at rest.
// Chromium keeps the newest frame it could not send for want of an acknowledgement and sends it
// with the next one, so the last change of a burst is never lost.
//
// Chromium sends a frame only when the page's compositor produces one, and it loses some on its
// way (the first one after a resize, those of a start refused during a navigation, ...): a
// static page can then stay unpainted for good. So a fresh picture is kept "due" after every
// request, after each new document and while the newest picture is not of the viewport's size,
// and the screencast is started again when none came for a short while (at growing intervals,
// a bounded number of times per occasion).
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/browser/browser_frame_buffer.h"
#include "src/devtools/devtools_connection.h"
#include "src/platform/win32_thread.h"
#include "src/devtools/devtools_listeners.h"

namespace dzengine {

class ScreencastReceiver : public std::enable_shared_from_this<ScreencastReceiver> {
 public:
  ScreencastReceiver(std::shared_ptr<DevToolsConnection> connection,
                     std::string session_id,
                     std::shared_ptr<FrameBuffer> buffer);
  ~ScreencastReceiver();
  ScreencastReceiver(const ScreencastReceiver&) = delete;
  ScreencastReceiver& operator=(const ScreencastReceiver&) = delete;

  // Listens for frames and starts the decoder threads. Any thread; call once.
  bool Start();
  // Asks Chromium for frames (again): it answers with the current picture first. Any thread.
  void Request();
  // The size, in CSS pixels, of the viewport Chromium has applied: pictures of another size are
  // out of date. Any thread.
  void ExpectSize(int width, int height);
  // Stops listening and ends the decoder threads (bounded wait). Any thread but a decoder's.
  void Stop();

  // The window invalidated after each new picture. Any thread.
  void SetWindow(HWND window) { window_.store(window); }
  // While the window is hidden frames are acknowledged without being decoded; showing it again
  // asks for a fresh picture when one was skipped. Any thread.
  void SetVisible(bool visible);

 private:
  // What the watchdog restarts the screencast for: a lossless picture of the page at rest, a
  // picture that is overdue, or JPEG frames for motion.
  enum class Restart { kNone, kSettle, kRetry, kLossy };

  void OnFrame(const DevToolsEvent& event);      // transport thread
  void OnNavigated(const DevToolsEvent& event);  // transport thread
  void DecoderMain(bool watches);
  // Sends Page.stopScreencast and Page.startScreencast with PNG or JPEG frames. Any thread.
  void SendStart(bool lossless);
  // The restart the watchdog owes now, if any, and otherwise how long it may sleep (INFINITE
  // when nothing is pending). Under |mutex_|.
  Restart NextRestart(DWORD now, DWORD* sleep_ms);
  // A fresh picture is wanted from now on; |new_occasion| starts the count of restarts anew.
  // Under |mutex_|.
  void MarkDue(bool new_occasion);
  // Whether a picture of |width| x |height| is of the size wanted. Under |mutex_|.
  bool FitsViewport(int width, int height) const;
  // A decoder published picture |number| of |width| x |height|. Under |mutex_|.
  void OnPublished(uint64_t number, int width, int height);

  const std::shared_ptr<DevToolsConnection> connection_;
  const std::string session_id_;
  const std::shared_ptr<FrameBuffer> buffer_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> visible_{true};
  std::atomic<bool> skipped_{false};
  DevToolsListeners listeners_;  // frames and navigations of the session

  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  bool stopping_ = false;
  bool has_frame_ = false;
  std::string frame_data_;      // base64 picture waiting for a decoder
  uint64_t frame_number_ = 0;   // its place in arrival order
  PictureTiming frame_timing_;  // its arrival
  uint64_t arrived_ = 0;        // frames that arrived so far
  std::vector<int> acks_;       // Chromium's frame numbers to acknowledge
  // The format asked for at the next start: PNG unless the page is in motion with large frames.
  bool lossless_wanted_ = true;
  bool lossy_switch_due_ = false;
  // The newest frame is lossy: once frames stop, the screencast is started again for a lossless
  // picture of the page at rest (a bounded number of times until one comes).
  bool settle_armed_ = false;
  int settle_restarts_ = 0;
  bool answer_due_ = false;  // the next frame answers a start of ours, it shows no motion
  DWORD last_arrival_ = 0;
  // The watchdog: a fresh picture is wanted since |due_since_| (or the last restart); frames
  // that arrived up to |due_after_| do not count.
  bool due_ = false;
  uint64_t due_after_ = 0;
  DWORD due_since_ = 0;
  int restarts_ = 0;    // restarts of the watchdog on this occasion
  int want_width_ = 0;  // the viewport in CSS pixels (0: not known yet)
  int want_height_ = 0;
  uint64_t shown_number_ = 0;  // the newest picture published
  int shown_width_ = 0;
  int shown_height_ = 0;
  std::vector<std::unique_ptr<Win32Thread>> decoders_;
};

}  // namespace dzengine

// The pictures of a page: Page.startScreencast frames, acknowledged as soon as a decoder takes
// them and decoded on threads of their own into the browser's FrameBuffer, newest first (a
// frame still waiting when a newer one arrives is dropped, and so is a decoded frame that a
// newer one overtook). Nothing here blocks the transport or the UI thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/browser_frame_buffer.h"
#include "src/devtools_connection.h"
#include "src/win32_thread.h"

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
  // Stops listening and ends the decoder threads (bounded wait). Any thread but a decoder's.
  void Stop();

  // The window invalidated after each new picture. Any thread.
  void SetWindow(HWND window) { window_.store(window); }
  // While the window is hidden frames are acknowledged without being decoded; showing it again
  // asks for a fresh picture when one was skipped. Any thread.
  void SetVisible(bool visible);

 private:
  void OnFrame(const DevToolsEvent& event);  // transport thread
  void DecoderMain(bool settles);

  const std::shared_ptr<DevToolsConnection> connection_;
  const std::string session_id_;
  const std::shared_ptr<FrameBuffer> buffer_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> visible_{true};
  std::atomic<bool> skipped_{false};
  DevToolsConnection::ListenerId listener_ = 0;

  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  bool stopping_ = false;
  bool has_frame_ = false;
  std::string frame_data_;     // base64 picture waiting for a decoder
  uint64_t frame_number_ = 0;  // its place in arrival order
  uint64_t arrived_ = 0;       // frames that arrived so far
  std::vector<int> acks_;      // Chromium's frame numbers to acknowledge
  // Chromium skips a capture while frames are unacknowledged and captures again only on the
  // next change, so the last change of a burst can be lost: once frames stop coming, the
  // current picture is asked for again, once per burst.
  bool settle_armed_ = false;
  bool settle_frame_due_ = false;
  DWORD last_arrival_ = 0;
  std::vector<std::unique_ptr<Win32Thread>> decoders_;
};

}  // namespace dzengine

// Helpers for tests on real windows and message loops: pumping the test thread's queue, host
// windows that note the messages they get, and a capture of the library's log lines.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/wait.h"
#include "log/logger.h"

namespace testsupport {

using testwait::PumpFor;
using testwait::PumpUntil;
using testwait::WaitHandlingSentOnly;

struct WindowMessage {
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
};

// A host window on the creating thread: top-level (a visible pop-up) when `parent` is null,
// else a visible child at `rect`. Notes every message in [WM_KEYFIRST, WM_KEYLAST] and
// WM_SHOWWINDOW.
class HostWindow {
 public:
  explicit HostWindow(HWND parent = nullptr, RECT rect = {0, 0, 400, 300});
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  std::vector<WindowMessage> messages() const;
  void clear_messages();
  // Forgets the window without destroying it (it was destroyed elsewhere).
  void release() { hwnd_ = nullptr; }
  // Runs on the window's WM_DESTROY (its own thread).
  void set_on_destroy(std::function<void()> on_destroy) { on_destroy_ = std::move(on_destroy); }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  HWND hwnd_ = nullptr;
  std::function<void()> on_destroy_;
  mutable std::mutex lock_;
  std::vector<WindowMessage> messages_;
};

using LogCapture = testlog::LogCapture;

}  // namespace testsupport

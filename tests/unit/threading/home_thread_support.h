// Helpers for tests that drive real windows and message loops: pumping the test thread's queue,
// a window that notes the messages it gets, and a counted object whose references can be read.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

#include "include/cef_base.h"
#include "support/wait.h"

namespace testing_home {

using testwait::PumpFor;
using testwait::PumpUntil;
using testwait::WaitUntil;

// Waits, without dispatching anything, until another thread has sent a message to this thread.
inline bool WaitForIncomingSentMessage(DWORD timeout_ms) {
  return WaitUntil([] { return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; },
                   timeout_ms);
}

class ScopedEvent {
 public:
  ScopedEvent() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~ScopedEvent() { CloseHandle(handle_); }
  ScopedEvent(const ScopedEvent&) = delete;
  ScopedEvent& operator=(const ScopedEvent&) = delete;
  HANDLE get() const { return handle_; }
  void Set() { SetEvent(handle_); }
  bool Wait(DWORD ms) { return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
};

// A message-only window on the creating thread that counts the WM_APP messages it is given.
class CountingWindow {
 public:
  CountingWindow() {
    static const ATOM atom = [] {
      WNDCLASSEXW wc = {};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &CountingWindow::Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"DzThreadingTestCountingWindow";
      return RegisterClassExW(&wc);
    }();
    (void)atom;
    hwnd_ = CreateWindowExW(0, L"DzThreadingTestCountingWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~CountingWindow() { DestroyWindow(hwnd_); }
  CountingWindow(const CountingWindow&) = delete;
  CountingWindow& operator=(const CountingWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  int count() const { return count_.load(); }
  // Set once a WM_APP has been dispatched.
  HANDLE dispatched() const { return dispatched_.get(); }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<CountingWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == WM_APP) {
      ++self->count_;
      SetEvent(self->dispatched_.get());
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  HWND hwnd_ = nullptr;
  std::atomic<int> count_{0};
  ScopedEvent dispatched_;
};

// A counted object whose number of references the test can read.
class Probe : public CefBaseRefCounted {
 public:
  void AddRef() const override { ++refs_; }
  bool Release() const override {
    if (--refs_ == 0) {
      delete this;
      return true;
    }
    return false;
  }
  bool HasOneRef() const override { return refs_.load() == 1; }
  bool HasAtLeastOneRef() const override { return refs_.load() >= 1; }
  int refs() const { return refs_.load(); }

 private:
  ~Probe() override = default;
  mutable std::atomic<int> refs_{0};
};

}  // namespace testing_home

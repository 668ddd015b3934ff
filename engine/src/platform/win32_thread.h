// A Win32 thread running one callable, joined with a bound.
#pragma once

#include <windows.h>

#include <functional>

namespace dzengine {

class Win32Thread {
 public:
  Win32Thread() = default;
  Win32Thread(const Win32Thread&) = delete;
  Win32Thread& operator=(const Win32Thread&) = delete;
  // A thread still running is left to finish on its own (its handle is closed).
  ~Win32Thread();

  // Starts |body| on a new thread. False when the thread could not be created.
  bool Start(std::function<void()> body);
  // Waits up to |timeout_ms| for the thread to end. True when it has ended (or never ran); the
  // handle is closed then. False leaves the thread running and the handle open.
  bool Join(DWORD timeout_ms);
  // Closes the handle without waiting; the thread keeps running until its body returns.
  void Detach();

  bool running() const { return handle_ != nullptr; }
  HANDLE handle() const { return handle_; }
  DWORD id() const { return id_; }

 private:
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};

}  // namespace dzengine

// threadswitch::EnableThreadSwitch — mix-in that runs a callable synchronously on the thread that
// constructed the object (its home thread) and hands the text it produces back to the caller.
//
// Usage: derive from it next to CefBaseRefCounted, construct on the home thread, then from any
// thread:
//   std::string answer = SyncCall([&] { return AskTheHost(url); });
// The callable may capture the caller's locals by reference: it either runs while the caller
// waits, or never runs at all.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace dz {

namespace homewindow {
class Dispatcher;
}

namespace threadswitch {

// Length of one wait slice of a synchronous call, in milliseconds.
constexpr DWORD kWaitSliceMs = 50;

class EnableThreadSwitch {
 public:
  EnableThreadSwitch();
  EnableThreadSwitch(const EnableThreadSwitch&) = delete;
  EnableThreadSwitch& operator=(const EnableThreadSwitch&) = delete;
  // Closes the switch; may run on any thread.
  virtual ~EnableThreadSwitch();

  // Runs fn on the home thread and returns its text. On the home thread itself fn runs at once.
  // From another thread the caller waits in 50 ms slices and dispatches its own thread's messages
  // between them. Returns an empty text, and fn never runs, when the switch is closed (or the
  // home window is gone) before the home thread starts the call; a started call is always
  // waited for.
  std::string SyncCall(std::function<std::string()> fn);

  // Marks the switch closed and destroys its window on the home thread (at once when called
  // there). Waiting calls that have not started return empty. Idempotent; any thread.
  void CloseThreadSwitch();
  bool IsThreadSwitchClosed() const;

  // The hidden top-level window on the home thread (null if it could not be created).
  HWND thread_switch_window() const;

 private:
  const std::shared_ptr<homewindow::Dispatcher> switch_;
};

}  // namespace threadswitch

}  // namespace dz

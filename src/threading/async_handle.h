// asynchandle::EnableAsyncHandle — mix-in that queues closures for the thread that constructed
// the object (its home thread) and runs them there, one at a time, in posting order.
//
// Usage: derive from it next to CefBaseRefCounted, construct on the home thread, then from any
// thread post a closure together with a counted reference that keeps what it touches alive:
//   AsyncPost(CefRefPtr<BrowserInstance>(this), [request](BrowserInstance* self) {
//     self->CallRequestCallback(request);
//   });
// The closure may also take no argument. It holds the reference until it has run on the home
// thread (or has been dropped unrun because the handle closed) and is then destroyed, which
// releases the reference.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "include/internal/cef_ptr.h"

namespace dz {

namespace homewindow {
class Dispatcher;
}

namespace asynchandle {

class EnableAsyncHandle {
 public:
  EnableAsyncHandle();
  EnableAsyncHandle(const EnableAsyncHandle&) = delete;
  EnableAsyncHandle& operator=(const EnableAsyncHandle&) = delete;
  // Closes the handle; may run on any thread.
  virtual ~EnableAsyncHandle();

  // Queues f for the home thread. False (logged) when it could not be posted — the handle is
  // closed, its window is gone, PostMessageW failed, or keep_alive is null; f is then destroyed
  // at once on the calling thread and never runs.
  template <class Self, class F>
  bool AsyncPost(CefRefPtr<Self> keep_alive, F&& f) {
    using Fn = std::decay_t<F>;
    static_assert(std::is_invocable_v<Fn&, Self*> || std::is_invocable_v<Fn&>,
                  "the closure takes the posting object or nothing");
    if (!keep_alive) {
      RefuseUnowned();
      return false;
    }
    return PostClosure([self = std::move(keep_alive), fn = Fn(std::forward<F>(f))]() mutable {
      if constexpr (std::is_invocable_v<Fn&, Self*>)
        fn(self.get());
      else
        fn();
    });
  }

  // Destroys the window on the home thread (at once when called there); closures still queued
  // are dropped unrun, releasing their references. Idempotent; any thread.
  void CloseAsyncHandle();

  // The message-only window on the home thread (null if it could not be created).
  HWND async_handle_window() const;

 private:
  bool PostClosure(std::function<void()> closure);
  static void RefuseUnowned();

  const std::shared_ptr<homewindow::Dispatcher> handle_;
};

}  // namespace asynchandle

}  // namespace dz

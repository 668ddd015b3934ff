// A hidden window that belongs to the thread that created it (its home thread) and runs the
// closures other threads deliver to it. The two dispatch mix-ins are built on it.
//
// Closures are owned by the window's pending table, not by the messages: a message carries only
// a ticket. Whatever happens to a message (it runs, the window is destroyed while it is queued,
// the post fails), every closure is destroyed exactly once and never runs after the window died.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace dz {

namespace homewindow {

using Closure = std::function<void()>;
// Identifies one delivered closure; 0 is never a ticket.
using Ticket = WPARAM;

enum class Delivery {
  // PostMessageW: runs when the home thread's message loop reaches it, in posting order. Posts
  // that come while a message is on its way share the next one (each wake-up of a thread
  // costs, under Wine most of all): a message runs the closures posted up to the one that
  // queued it, and before each, while more wait, makes sure the next message is queued, so that
  // a closure that runs a message loop of its own (a dialog) still lets the later ones run.
  kPost,
  // SendNotifyMessageW: runs at once on the home thread; from another thread it runs when the
  // home thread next handles sent messages, ahead of its posted messages.
  kSendNotify,
};

// Registers a window class whose procedure is the home-window procedure, with the given class
// styles and the host executable's module handle (ui::RegisterWindowClassOnce). Any thread.
bool RegisterWindowClass(const wchar_t* class_name, UINT class_styles);

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
  struct Passkey {};

 public:
  // Creates the window on the calling thread, which becomes the home thread: a hidden top-level
  // window, or a message-only one. Null (logged) when the window cannot be created.
  static std::shared_ptr<Dispatcher> Create(const wchar_t* class_name,
                                            UINT message,
                                            bool message_only);

  Dispatcher(Passkey, UINT message);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  HWND window() const { return window_; }
  DWORD home_thread_id() const { return home_thread_id_; }

  // Hands the closure to the home thread. Returns its ticket, or 0 when it could not be delivered
  // (Close requested, window gone, or the message call failed); the closure is then destroyed.
  Ticket Deliver(Closure closure, Delivery how);
  // Takes back a delivered closure that has not started and destroys it on the calling thread.
  // False when it has started, finished or was already dropped.
  bool Withdraw(Ticket ticket);

  // Destroys the window on the home thread: at once when called there, otherwise through a
  // request the window owns. Closures still pending are dropped unrun. Runs once; any thread.
  void Close();
  // Close was requested, or the window no longer exists.
  bool closed() const;

 private:
  friend LRESULT CALLBACK HomeWindowProc(HWND, UINT, WPARAM, LPARAM);

  struct Pending {
    Closure closure;
    Delivery how;
  };

  // Deliver without the closed check: the destroy request itself goes this way.
  Ticket Enqueue(Closure closure, Delivery how);
  // Home thread: runs the closure behind the ticket, if still pending.
  void Run(Ticket ticket);
  // Home thread: runs the posted closures that were pending when it started, in order.
  void RunPosted();
  // Queues the message that runs posted closures up to |up_to|, unless one is on its way. False
  // when it could not be posted.
  bool WakeForPosted(Ticket up_to);
  // The window is gone: refuse new closures, drop pending ones, let go of the window's
  // reference to this object (which may be the last one).
  void OnWindowGone();

  const UINT message_;
  HWND window_ = nullptr;
  DWORD home_thread_id_ = 0;
  std::atomic<bool> close_requested_{false};
  std::atomic<bool> gone_{false};
  std::atomic<bool> posted_wake_queued_{false};
  std::atomic<Ticket> posted_up_to_{0};  // the last closure the queued message runs

  std::mutex mutex_;
  std::map<Ticket, Pending> pending_;
  // The window's own reference, held from creation until the window is gone.
  std::shared_ptr<Dispatcher> window_ref_;
};

}  // namespace homewindow

}  // namespace dz

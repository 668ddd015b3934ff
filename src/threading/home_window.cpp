#include "threading/home_window.h"

#include <fmt/format.h>

#include <exception>
#include <string>
#include <utility>

#include "log/logger.h"
#include "ui/window_class.h"

namespace dz {

namespace homewindow {

LRESULT CALLBACK HomeWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

namespace {

// Class names are plain ASCII; good enough for log lines.
std::string AsciiName(const wchar_t* name) {
  std::string out;
  for (; name && *name; ++name)
    out.push_back(*name < 0x80 ? static_cast<char>(*name) : '?');
  return out;
}

// The message parameter of the message that runs posted closures; never a ticket.
constexpr WPARAM kRunPosted = 0;

Ticket NextTicket() {
  static std::atomic<Ticket> next{0};
  Ticket ticket = 0;
  while (ticket == 0)
    ticket = ++next;
  return ticket;
}

// Runs one closure of the host thread's queue; what it throws is logged, not passed on.
void RunGuarded(const Closure& closure) {
  try {
    closure();
  } catch (const std::exception& e) {
    riveve::log::Logger::get("")->error(
        fmt::format("closure on the home thread threw: {}", e.what()));
  } catch (...) {
    riveve::log::Logger::get("")->error("closure on the home thread threw");
  }
}

}  // namespace

bool RegisterWindowClass(const wchar_t* class_name, UINT class_styles) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.style = class_styles;
  wc.lpfnWndProc = HomeWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = class_name;
  // Under the host executable, so the class outlives this library: a copy of the library
  // loaded earlier may have left it behind, which the registrar replaces.
  return ui::RegisterWindowClassOnce(wc) != 0;
}

std::shared_ptr<Dispatcher> Dispatcher::Create(const wchar_t* class_name,
                                               UINT message,
                                               bool message_only) {
  if (message == 0) {
    riveve::log::Logger::get("")->error(
        fmt::format("no registered message for window {}", AsciiName(class_name)));
    return nullptr;
  }
  auto dispatcher = std::make_shared<Dispatcher>(Passkey{}, message);
  dispatcher->home_thread_id_ = GetCurrentThreadId();
  dispatcher->window_ref_ = dispatcher;
  HWND hwnd =
      CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, message_only ? HWND_MESSAGE : nullptr,
                      nullptr, GetModuleHandleW(nullptr), dispatcher.get());
  if (!hwnd) {
    const DWORD error = GetLastError();
    dispatcher->OnWindowGone();
    riveve::log::Logger::get("")->error(
        fmt::format("CreateWindowExW({}) failed, error {}", AsciiName(class_name), error));
    return nullptr;
  }
  return dispatcher;
}

Dispatcher::Dispatcher(Passkey, UINT message) : message_(message) {}

Ticket Dispatcher::Deliver(Closure closure, Delivery how) {
  if (close_requested_.load())
    return 0;
  return Enqueue(std::move(closure), how);
}

Ticket Dispatcher::Enqueue(Closure closure, Delivery how) {
  if (!closure)
    return 0;
  // Running the closure here (home thread, sent message) may release the last outside owner.
  const auto keep = shared_from_this();
  Closure refused;
  Ticket ticket = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_.load()) {
      refused = std::move(closure);
    } else {
      ticket = NextTicket();
      pending_.emplace(ticket, Pending{std::move(closure), how});
    }
  }
  if (ticket == 0)
    return 0;
  const BOOL delivered = how == Delivery::kPost ? WakeForPosted(ticket)
                                                : SendNotifyMessageW(window_, message_, ticket, 0);
  if (delivered)
    return ticket;
  const DWORD error = GetLastError();
  Withdraw(ticket);
  riveve::log::Logger::get("")->error(
      fmt::format("{} to the home window failed, error {}",
                  how == Delivery::kPost ? "PostMessageW" : "SendNotifyMessageW", error));
  return 0;
}

bool Dispatcher::WakeForPosted(Ticket up_to) {
  if (posted_wake_queued_.exchange(true))
    return true;  // the message on its way, or the one its run queues, runs this one too
  posted_up_to_.store(up_to);
  if (PostMessageW(window_, message_, kRunPosted, 0))
    return true;
  posted_wake_queued_.store(false);
  return false;
}

bool Dispatcher::Withdraw(Ticket ticket) {
  Closure taken;  // destroyed after the lock is released
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = pending_.find(ticket);
  if (it == pending_.end())
    return false;
  taken = std::move(it->second.closure);
  pending_.erase(it);
  return true;
}

void Dispatcher::Close() {
  if (close_requested_.exchange(true))
    return;
  const auto keep = shared_from_this();
  const HWND hwnd = window_;
  if (Enqueue([hwnd] { DestroyWindow(hwnd); }, Delivery::kSendNotify))
    return;
  if (gone_.load())
    return;
  if (!IsWindow(hwnd)) {
    // The home thread ended without destroying its windows.
    OnWindowGone();
    return;
  }
  riveve::log::Logger::get("")->error("could not ask the home thread to destroy its window");
}

bool Dispatcher::closed() const {
  return close_requested_.load() || gone_.load() || !IsWindow(window_);
}

void Dispatcher::RunPosted() {
  const auto keep = shared_from_this();
  // The closures posted up to the one that queued this message; those that came while it
  // waited get a message of their own, queued before the first of them would run.
  const Ticket last = posted_up_to_.load();
  posted_wake_queued_.store(false);  // a post from now on queues a message of its own
  for (;;) {
    Closure closure;  // destroyed before the next one runs
    bool more = false;
    Ticket newest = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pending_.begin();
      while (it != pending_.end() && it->second.how != Delivery::kPost)
        ++it;
      if (it == pending_.end())
        return;
      newest = pending_.rbegin()->first;
      if (it->first <= last) {
        closure = std::move(it->second.closure);
        it = pending_.erase(it);
        while (it != pending_.end() && !more) {
          more = it->second.how == Delivery::kPost;
          ++it;
        }
      } else {
        more = true;
      }
    }
    // Before the closure runs: it may run a message loop of its own, inside which the rest
    // then run.
    if (more && !WakeForPosted(newest)) {
      riveve::log::Logger::get("")->error(
          fmt::format("PostMessageW to the home window failed, error {}", GetLastError()));
    }
    if (!closure)
      return;
    RunGuarded(closure);
  }
}

void Dispatcher::Run(Ticket ticket) {
  if (ticket == kRunPosted) {
    RunPosted();
    return;
  }
  const auto keep = shared_from_this();
  Closure closure;  // destroyed before keep
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(ticket);
    if (it == pending_.end())
      return;
    closure = std::move(it->second.closure);
    pending_.erase(it);
  }
  RunGuarded(closure);
}

void Dispatcher::OnWindowGone() {
  std::shared_ptr<Dispatcher> self;   // released last: it may be the final reference
  std::map<Ticket, Pending> dropped;  // released outside the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    close_requested_.store(true);
    gone_.store(true);
    dropped.swap(pending_);
    self.swap(window_ref_);
  }
  if (!dropped.empty()) {
    riveve::log::Logger::get("")->debug(
        fmt::format("home window closed, {} pending closures dropped", dropped.size()));
  }
  dropped.clear();
}

LRESULT CALLBACK HomeWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* created = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* dispatcher = static_cast<Dispatcher*>(created->lpCreateParams);
    dispatcher->window_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dispatcher));
  }
  // Valid while set: the window holds a reference until WM_NCDESTROY clears it.
  auto* dispatcher = reinterpret_cast<Dispatcher*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (dispatcher) {
    if (msg == dispatcher->message_) {
      dispatcher->Run(wparam);
      return 1;
    }
    if (msg == WM_NCDESTROY) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      dispatcher->OnWindowGone();
    }
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace homewindow

}  // namespace dz

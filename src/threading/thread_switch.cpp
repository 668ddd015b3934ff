#include "threading/thread_switch.h"

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "log/logger.h"
#include "threading/home_window.h"

namespace dz {

namespace threadswitch {
namespace {

// Both the window class and the registered message carry this name.
constexpr wchar_t kSwitchName[] = L"566CA4A7-9CF5-4B16-A529-AE566043236E";

UINT SwitchMessage() {
  static const UINT message = RegisterWindowMessageW(kSwitchName);
  return message;
}
// Obtained when the library is loaded.
[[maybe_unused]] const UINT g_switch_message = SwitchMessage();

std::shared_ptr<homewindow::Dispatcher> CreateSwitchWindow() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    registered = homewindow::RegisterWindowClass(kSwitchName, CS_OWNDC | CS_DBLCLKS);
  });
  if (!registered)
    return nullptr;
  return homewindow::Dispatcher::Create(kSwitchName, SwitchMessage(), /*message_only=*/false);
}

// One synchronous call, shared by the waiting caller and the home window's pending table, so
// neither side depends on the other's stack. Exactly one of "the home thread starts it" and "the
// caller gives it up" wins.
class CallRecord {
 public:
  explicit CallRecord(std::function<std::string()> fn)
      : fn_(std::move(fn)), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  CallRecord(const CallRecord&) = delete;
  CallRecord& operator=(const CallRecord&) = delete;
  ~CallRecord() {
    if (done_)
      CloseHandle(done_);
  }

  bool valid() const { return done_ != nullptr; }
  HANDLE done() const { return done_; }

  // Home thread.
  void Run() {
    int expected = kPending;
    if (!state_.compare_exchange_strong(expected, kStarted))
      return;
    try {
      result_ = fn_();
    } catch (const std::exception& e) {
      result_.clear();
      riveve::log::Logger::get("")->error(fmt::format("synchronous call threw: {}", e.what()));
    } catch (...) {
      result_.clear();
      riveve::log::Logger::get("")->error("synchronous call threw");
    }
    SetEvent(done_);
  }

  // Caller: gives the call up unless the home thread has already started it.
  bool Abandon() {
    int expected = kPending;
    if (!state_.compare_exchange_strong(expected, kAbandoned))
      return false;
    fn_ = nullptr;  // the home thread no longer touches it
    return true;
  }

  // Caller, after done() was signalled.
  std::string TakeResult() { return std::move(result_); }

 private:
  enum State : int { kPending, kStarted, kAbandoned };

  std::atomic<int> state_{kPending};
  std::function<std::string()> fn_;
  std::string result_;
  const HANDLE done_;
};

// Dispatches the calling thread's queued messages for at most one slice. A WM_QUIT met here
// belongs to the thread's own message loop: it is noted and posted again after the call.
void PumpOwnQueue(bool* quit_seen, int* quit_code) {
  const DWORD start = GetTickCount();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      *quit_seen = true;
      *quit_code = static_cast<int>(msg.wParam);
    } else {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (GetTickCount() - start > kWaitSliceMs)
      break;
  }
}

}  // namespace

EnableThreadSwitch::EnableThreadSwitch() : switch_(CreateSwitchWindow()) {}

EnableThreadSwitch::~EnableThreadSwitch() {
  CloseThreadSwitch();
}

std::string EnableThreadSwitch::SyncCall(std::function<std::string()> fn) {
  const auto home = switch_;  // the call may outlive this object's last reference
  if (!home) {
    riveve::log::Logger::get("")->error("synchronous call refused: no thread-switch window");
    return {};
  }
  if (!fn) {
    riveve::log::Logger::get("")->error("synchronous call refused: nothing to call");
    return {};
  }
  auto record = std::make_shared<CallRecord>(std::move(fn));
  if (!record->valid()) {
    riveve::log::Logger::get("")->error(
        fmt::format("synchronous call refused: CreateEventW failed, error {}", GetLastError()));
    return {};
  }
  const homewindow::Ticket ticket =
      home->Deliver([record] { record->Run(); }, homewindow::Delivery::kSendNotify);
  if (!ticket) {
    riveve::log::Logger::get("")->debug("synchronous call after the thread switch closed");
    return {};
  }

  std::string result;
  bool quit_seen = false;
  int quit_code = 0;
  for (;;) {
    if (home->closed() && record->Abandon()) {
      home->Withdraw(ticket);
      riveve::log::Logger::get("")->debug("synchronous call abandoned: thread switch closed");
      break;
    }
    if (WaitForSingleObject(record->done(), kWaitSliceMs) == WAIT_OBJECT_0) {
      result = record->TakeResult();
      break;
    }
    PumpOwnQueue(&quit_seen, &quit_code);
  }
  if (quit_seen)
    PostQuitMessage(quit_code);
  return result;
}

void EnableThreadSwitch::CloseThreadSwitch() {
  if (switch_)
    switch_->Close();
}

bool EnableThreadSwitch::IsThreadSwitchClosed() const {
  return !switch_ || switch_->closed();
}

HWND EnableThreadSwitch::thread_switch_window() const {
  return switch_ ? switch_->window() : nullptr;
}

}  // namespace threadswitch

}  // namespace dz

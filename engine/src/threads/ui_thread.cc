#include "src/threads/ui_thread.h"

#include <fmt/format.h>

#include <algorithm>

#include "src/base/engine_log.h"
#include "src/platform/win32_module.h"

namespace dzengine {
namespace {

constexpr wchar_t kWindowClass[] = L"DoZurEzuEngineTaskWindow";
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT kQuitMessage = WM_APP + 2;
constexpr UINT_PTR kTimerId = 1;
// Tasks run per wake-up before other messages get their turn again.
constexpr size_t kTasksPerBatch = 32;
// Wake-up messages in the window's queue at most. A second one lets the thread that posts
// several tasks at once (an event with several listeners) send the message that carries the
// rest through a nested loop, instead of the UI thread posting it to itself before it runs the
// first (a round trip to the Wine server on the UI thread's own path).
constexpr int kMaxQueuedWakes = 2;
constexpr DWORD kStartTimeoutMs = 10000;
constexpr DWORD kStopTimeoutMs = 10000;

bool RegisterWindowClass(WNDPROC proc) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.hInstance = EngineModule();
  wc.lpszClassName = kWindowClass;
  if (RegisterClassExW(&wc))
    return true;
  return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

UiThread::UiThread() : queue_([this] { Wake(); }) {}

bool UiThread::Start() {
  if (thread_.running())
    return false;
  if (!RegisterWindowClass(&UiThread::WindowProc)) {
    LogDebug(
        fmt::format("engine: cannot register the UI thread's window class ({})", GetLastError()));
    return false;
  }
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ready)
    return false;
  queue_.Open();
  if (!thread_.Start([this, ready] { ThreadMain(ready); })) {
    queue_.Close();
    CloseHandle(ready);
    LogDebug("engine: cannot create the UI thread");
    return false;
  }
  const DWORD wait = WaitForSingleObject(ready, kStartTimeoutMs);
  CloseHandle(ready);
  if (wait != WAIT_OBJECT_0 || !window_.load()) {
    LogDebug("engine: the UI thread did not come up");
    Stop();
    return false;
  }
  return true;
}

void UiThread::Stop() {
  if (!thread_.running())
    return;
  if (IsCurrent()) {
    LogDebug("engine: the UI thread cannot stop itself");
    return;
  }
  {
    TaskQueue::Tasks pending = queue_.Close();
    std::lock_guard<std::mutex> lock(leftovers_mutex_);
    for (auto& task : pending)
      leftovers_.push_back(std::move(task));
  }
  HWND window = window_.load();
  if (!window || !PostMessageW(window, kQuitMessage, 0, 0))
    PostThreadMessageW(thread_.id(), WM_QUIT, 0, 0);
  if (!thread_.Join(kStopTimeoutMs)) {
    LogDebug("engine: the UI thread did not end in time; left to finish on its own");
    thread_.Detach();
    return;
  }
  // Anything the thread could not release itself (it never ran its loop).
  TaskQueue::Tasks rest;
  {
    std::lock_guard<std::mutex> lock(leftovers_mutex_);
    rest.swap(leftovers_);
  }
}

bool UiThread::IsCurrent() const {
  const DWORD id = thread_id();
  return id != 0 && id == GetCurrentThreadId();
}

void UiThread::ThreadMain(HANDLE ready_event) {
  thread_id_.store(GetCurrentThreadId(), std::memory_order_release);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's message queue exists now
  HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                EngineModule(), this);
  if (!window) {
    LogDebug(fmt::format("engine: cannot create the UI thread's window ({})", GetLastError()));
    thread_id_.store(0, std::memory_order_release);
    SetEvent(ready_event);
    return;
  }
  window_.store(window);
  SetEvent(ready_event);
  LogDebug(fmt::format("engine: UI thread {} running", GetCurrentThreadId()));

  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  window_.store(nullptr);
  DestroyWindow(window);
  TaskQueue::Tasks leftovers;
  {
    std::lock_guard<std::mutex> lock(leftovers_mutex_);
    leftovers.swap(leftovers_);
  }
  if (!leftovers.empty())
    LogDebug(fmt::format("engine: {} UI task(s) dropped at shutdown", leftovers.size()));
  leftovers.clear();  // released here, on the UI thread
  LogDebug("engine: UI thread ended");
  thread_id_.store(0, std::memory_order_release);
}

LRESULT CALLBACK UiThread::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* self = reinterpret_cast<UiThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self) {
    switch (message) {
      case kWakeMessage:
        self->WakeArrived();
        self->RunTasks();
        return 0;
      case WM_TIMER:
        if (wparam == kTimerId) {
          self->DisarmTimer();
          // A wake-up message taken by someone else's loop without being handled would
          // otherwise stop every further one: the count starts again, at worst one too low,
          // which costs one message more.
          self->queued_wakes_.store(0);
          self->RunTasks();
          return 0;
        }
        break;
      case kQuitMessage:
        self->DisarmTimer();
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void UiThread::Wake() {
  // Counted before the message is posted, so that a count above zero always means a message
  // that is in the queue or on its way there.
  if (queued_wakes_.fetch_add(1) >= kMaxQueuedWakes) {
    queued_wakes_.fetch_sub(1);
    return;
  }
  HWND window = window_.load();
  if (!window || !PostMessageW(window, kWakeMessage, 0, 0))
    queued_wakes_.fetch_sub(1);
}

void UiThread::WakeArrived() {
  int queued = queued_wakes_.load();
  while (queued > 0 && !queued_wakes_.compare_exchange_weak(queued, queued - 1)) {
  }
}

void UiThread::WakeForRest() {
  if (queued_wakes_.load() == 0)
    Wake();
}

void UiThread::RunTasks() {
  // Arranged before running anything: a task may run a nested loop (a menu, a message box) for
  // long, and what is queued meanwhile must come through that loop - in order, which is why
  // tasks are taken one at a time. A wake-up message already queued does that too.
  ArmTimer();
  for (size_t i = 0; i < kTasksPerBatch; ++i) {
    TaskQueue::Tasks next = queue_.TakeReady(1);
    if (next.empty())
      break;
    if (queue_.TimeToNextTask().count() == 0)
      WakeForRest();
    if (!queue_.IsOpen())
      break;  // shutting down: released, not run
    try {
      next[0]->Execute();
    } catch (...) {
      LogDebug("engine: a UI task threw an exception");
    }
    next.clear();  // released right after it ran, on this thread
  }
  if (queue_.TimeToNextTask().count() == 0)
    WakeForRest();
  ArmTimer();
}

void UiThread::ArmTimer() {
  HWND window = window_.load();
  if (!window)
    return;
  // Timer calls are not free (under Wine each is a round trip to the server), and this runs on
  // every wake-up: the timer is only changed when it would fire later than needed.
  const auto next = queue_.TimeToNextTask();
  if (next.count() > 0) {
    const auto due = TaskQueue::Clock::now() + next;
    if (timer_armed_ && timer_due_ <= due)
      return;  // fires early enough; RunTasks arms it again for what remains then
    const auto ms = std::min<long long>(next.count(), 0x7FFFFFFF);
    if (SetTimer(window, kTimerId, static_cast<UINT>(ms), nullptr)) {
      timer_armed_ = true;
      timer_due_ = due;
    }
  } else if (next.count() < 0) {
    DisarmTimer();  // nothing delayed is left
  }
  // Tasks ready now: the wake-up message that was posted for them runs them.
}

void UiThread::DisarmTimer() {
  if (!timer_armed_)
    return;
  timer_armed_ = false;
  if (HWND window = window_.load())
    KillTimer(window, kTimerId);
}

}  // namespace dzengine

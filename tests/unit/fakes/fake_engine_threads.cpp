/*
 * Gives unit tests two real Win32 threads that run CEF tasks in posting order. Each TaskThread
 * owns a message-only window; a poster files the task in a map under a fresh ticket and sends just
 * that number to the window, whose procedure takes the task out and executes it on the engine
 * thread. The CEF entry points and the test helpers find their thread through ThreadFor, which
 * shares one lock with start and stop. Until StartEngineThreads has run, and again after
 * StopEngineThreads, posts are refused and CefCurrentlyOn answers false.
 */
#include "fake_engine_threads.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "include/wrapper/cef_closure_task.h"

namespace fakes {
namespace {

constexpr wchar_t kWindowClass[] = L"DzFakeEngineThread";
constexpr UINT kRunMessage = WM_APP + 1;
constexpr UINT kStopMessage = WM_APP + 2;

// One engine thread: a message-only window whose queue carries tickets of queued tasks.
class TaskThread {
 public:
  TaskThread() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Started in the body, not in the initializer list: thread_ is declared first, and Run must
    // not touch members that are not initialised yet.
    thread_ = std::thread([this, ready] { Run(ready); });
    // Run signals once window_ and thread_id_ are set, so a Post right after construction finds
    // its window.
    WaitForSingleObject(ready, 10000);
    CloseHandle(ready);
  }
  ~TaskThread() {
    if (window_)
      PostMessageW(window_, kStopMessage, 0, 0);
    if (thread_.joinable())
      thread_.join();
    // Declared before the guard and so destroyed after it: the leftover tasks are released with
    // lock_ already free. Immediate tasks posted ahead of the stop message were still run; what is
    // left here is, for example, a delayed task whose timer had not fired.
    std::map<UINT_PTR, CefRefPtr<CefTask>> dropped;
    std::lock_guard<std::mutex> guard(lock_);
    dropped.swap(tasks_);
  }

  DWORD thread_id() const { return thread_id_; }

  bool Post(CefRefPtr<CefTask> task, int64_t delay_ms) {
    if (!task || !window_)
      return false;
    UINT_PTR ticket = 0;
    {
      // The task is filed before its message is sent, because the engine thread may handle the
      // ticket at once and would find nothing to run.
      std::lock_guard<std::mutex> guard(lock_);
      // Pre-increment makes the first ticket 1. Tickets double as timer ids, which must be nonzero
      // and distinct, since a second timer with the same id on one window replaces the first.
      ticket = ++next_ticket_;
      tasks_[ticket] = task;
    }
    const bool posted = delay_ms > 0
                            ? SetTimer(window_, ticket, static_cast<UINT>(delay_ms), nullptr) != 0
                            : PostMessageW(window_, kRunMessage, ticket, 0) != FALSE;
    // No message will arrive for this ticket, so the entry is taken back and the caller's false
    // means the task will not run.
    if (!posted) {
      std::lock_guard<std::mutex> guard(lock_);
      tasks_.erase(ticket);
    }
    return posted;
  }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null for messages that arrive while CreateWindowExW is still running, before Run stores the
    // pointer; those go on to DefWindowProcW.
    auto* self = reinterpret_cast<TaskThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kRunMessage) {
      self->RunTicket(wparam);
      return 0;
    }
    if (self && message == WM_TIMER) {
      // Win32 timers repeat until killed; a delayed task must run once.
      KillTimer(window, wparam);
      self->RunTicket(wparam);
      return 0;
    }
    if (message == kStopMessage) {
      DestroyWindow(window);
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // Removes the task from the map before running it, so a ticket runs at most once, and executes
  // it outside lock_, so the task may itself post to this thread.
  void RunTicket(UINT_PTR ticket) {
    CefRefPtr<CefTask> task;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = tasks_.find(ticket);
      if (it == tasks_.end())
        return;
      task = it->second;
      tasks_.erase(it);
    }
    task->Execute();
  }

  void Run(HANDLE ready) {
    // Both threads use one window class, and a static initialiser runs once per process, so a
    // restart after StopEngineThreads does not register it again.
    static const ATOM atom = [] {
      WNDCLASSEXW wc = {};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &TaskThread::Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kWindowClass;
      return RegisterClassExW(&wc);
    }();
    (void)atom;
    thread_id_ = GetCurrentThreadId();
    HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = window;
    SetEvent(ready);
    MSG msg;
    // Ends on WM_QUIT (0) as well as on an error (-1).
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  std::thread thread_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<DWORD> thread_id_{0};
  std::mutex lock_;
  UINT_PTR next_ticket_ = 0;
  std::map<UINT_PTR, CefRefPtr<CefTask>> tasks_;
};

std::mutex& ThreadsLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<TaskThread>& UiThread() {
  static std::shared_ptr<TaskThread> thread;
  return thread;
}
std::shared_ptr<TaskThread>& IoThread() {
  static std::shared_ptr<TaskThread> thread;
  return thread;
}

// Only TID_UI and TID_IO are real; the file and launcher threads are served by the IO thread.
std::shared_ptr<TaskThread> ThreadFor(CefThreadId id) {
  std::lock_guard<std::mutex> guard(ThreadsLock());
  if (id == TID_UI)
    return UiThread();
  // No renderer thread exists here: null makes posts fail and EngineThreadId return 0.
  if (id == TID_RENDERER)
    return nullptr;
  return IoThread();
}

}  // namespace

void StartEngineThreads() {
  std::lock_guard<std::mutex> guard(ThreadsLock());
  if (!UiThread())
    UiThread() = std::make_shared<TaskThread>();
  if (!IoThread())
    IoThread() = std::make_shared<TaskThread>();
}

void StopEngineThreads() {
  // The swapped-out threads are joined when these locals go out of scope, after ThreadsLock is
  // released. A task still running may call ThreadFor, and joining it under that lock would
  // deadlock.
  std::shared_ptr<TaskThread> ui;
  std::shared_ptr<TaskThread> io;
  {
    std::lock_guard<std::mutex> guard(ThreadsLock());
    ui.swap(UiThread());
    io.swap(IoThread());
  }
}

DWORD EngineThreadId(CefThreadId thread) {
  auto task_thread = ThreadFor(thread);
  return task_thread ? task_thread->thread_id() : 0;
}

bool RunOnEngineThread(CefThreadId thread, std::function<void()> fn, DWORD timeout_ms) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Shared with the task, so the handle stays open if the wait times out and the task signals
  // later. For the same reason, whatever fn captures must outlive a timed-out call.
  auto shared_event = std::shared_ptr<void>(event, CloseHandle);
  if (!CefPostTask(thread, CefCreateClosureTask([fn, done, shared_event] {
                     fn();
                     *done = true;
                     SetEvent(shared_event.get());
                   })))
    return false;
  const DWORD start = GetTickCount();
  while (!*done) {
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    // The check below keeps timeout_ms - elapsed from going negative.
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed > timeout_ms)
      return false;
    MsgWaitForMultipleObjects(1, &event, FALSE, timeout_ms - elapsed, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

bool RunOnEngineThreadHoldingMessages(CefThreadId thread,
                                      std::function<void()> fn,
                                      DWORD timeout_ms) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto shared_event = std::shared_ptr<void>(event, CloseHandle);
  if (!CefPostTask(thread, CefCreateClosureTask([fn, shared_event] {
                     fn();
                     SetEvent(shared_event.get());
                   })))
    return false;
  // Nothing is dispatched here, so calling this from the target thread itself can only time out.
  return WaitForSingleObject(event, timeout_ms) == WAIT_OBJECT_0;
}

// The empty task queues behind the immediate ones; delayed tasks whose timers are still pending
// are not waited for.
bool FlushEngineThread(CefThreadId thread, DWORD timeout_ms) {
  return RunOnEngineThread(
      thread, [] {}, timeout_ms);
}

}  // namespace fakes

bool CefCurrentlyOn(CefThreadId thread_id) {
  const DWORD id = fakes::EngineThreadId(thread_id);
  // Id 0 means no such thread. Ids served by the IO thread all answer true on it.
  return id != 0 && id == GetCurrentThreadId();
}

bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task) {
  auto thread = fakes::ThreadFor(thread_id);
  return thread && thread->Post(task, 0);
}

bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, int64_t delay_ms) {
  auto thread = fakes::ThreadFor(thread_id);
  return thread && thread->Post(task, delay_ms);
}

// The engine's UI and IO threads: CefPostTask, CefPostDelayedTask, CefCurrentlyOn, shutdown.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/wait.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/threads/engine_threads.h"

namespace {

// A nested message loop, as a menu or a message box runs one, until |stop| holds (10 s at most).
void RunNestedLoopUntil(const std::atomic<bool>& stop) {
  // Handles the calling thread's messages while it waits, so work that reaches this thread as
  // messages can run inside the call.
  testwait::PumpUntil([&] { return stop.load(); }, 10000);
}

// Returns false when the time runs out first. The tests assert on the result before they read what
// the tasks wrote.
bool WaitFor(const std::function<bool()>& done, DWORD timeout_ms) {
  return testwait::WaitUntil(done, timeout_ms, 2);
}

// Notes whether it ran and on which thread it was released.
class ProbeTask : public CefTask {
 public:
  // Both pointers are borrowed: the atomics must outlive the task, which may be released long
  // after it was posted.
  ProbeTask(std::atomic<bool>* ran, std::atomic<DWORD>* released_on)
      : ran_(ran), released_on_(released_on) {}
  void Execute() override { ran_->store(true); }

 private:
  // Runs on whichever thread drops the last reference, so the id it stores is that of the
  // releasing thread. It is private because only the reference count may delete the task.
  ~ProbeTask() override { released_on_->store(GetCurrentThreadId()); }

  std::atomic<bool>* ran_;
  std::atomic<DWORD>* released_on_;

  IMPLEMENT_REFCOUNTING(ProbeTask);
};

TEST(TaskThreadsTest, PostingWhileStoppedFailsAndReleasesTheTask) {
  // This test uses no fixture, so no engine threads are running. Every id has to be refused,
  // including a file thread's.
  for (CefThreadId id : {TID_UI, TID_IO, TID_FILE_USER_BLOCKING}) {
    std::atomic<bool> ran{false};
    std::atomic<DWORD> released_on{0};
    // The call holds the only reference to the task, so a refused post destroys it before the next
    // line.
    EXPECT_FALSE(CefPostTask(id, new ProbeTask(&ran, &released_on)));
    EXPECT_FALSE(CefPostDelayedTask(id, nullptr, 5));
    // Zero would mean that the task leaked; another id, that it was released elsewhere.
    EXPECT_EQ(released_on.load(), GetCurrentThreadId());
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(CefCurrentlyOn(id));
  }
}

class RunningThreadsTest : public testing::Test {
 protected:
  // A fatal failure here skips the test body, so no test posts to threads that did not start.
  void SetUp() override { ASSERT_TRUE(dzengine::StartEngineThreads()); }
  void TearDown() override { dzengine::StopEngineThreads(); }
};

TEST_F(RunningThreadsTest, EachTaskRunsOnItsThreadAndKnowsIt) {
  // Only the counter is atomic. Each task writes its plain fields before it raises the counter, so
  // once the test has seen 2 it may read them all without a lock.
  struct Seen {
    std::atomic<int> done{0};
    bool ui_on_ui = false, ui_on_io = false, io_on_io = false, io_on_ui = false;
    bool file_on_io = false, launcher_on_io = false;
    DWORD ui_thread = 0, io_thread = 0;
  } seen;
  // The test's own thread is neither of the two, even while both are running.
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  EXPECT_FALSE(CefCurrentlyOn(TID_IO));
  ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&] {
                            seen.ui_on_ui = CefCurrentlyOn(TID_UI);
                            seen.ui_on_io = CefCurrentlyOn(TID_IO);
                            seen.ui_thread = GetCurrentThreadId();
                            ++seen.done;
                          })));
  ASSERT_TRUE(CefPostTask(TID_IO, CefCreateClosureTask([&] {
                            seen.io_on_io = CefCurrentlyOn(TID_IO);
                            seen.io_on_ui = CefCurrentlyOn(TID_UI);
                            // The file and launcher ids have no threads of their own: on the IO
                            // thread each of them answers true.
                            seen.file_on_io = CefCurrentlyOn(TID_FILE_BACKGROUND) &&
                                              CefCurrentlyOn(TID_FILE_USER_VISIBLE);
                            seen.launcher_on_io = CefCurrentlyOn(TID_PROCESS_LAUNCHER);
                            seen.io_thread = GetCurrentThreadId();
                            ++seen.done;
                          })));
  ASSERT_TRUE(WaitFor([&] { return seen.done == 2; }, 10000));
  EXPECT_TRUE(seen.ui_on_ui);
  EXPECT_FALSE(seen.ui_on_io);
  EXPECT_TRUE(seen.io_on_io);
  EXPECT_FALSE(seen.io_on_ui);
  EXPECT_TRUE(seen.file_on_io);
  EXPECT_TRUE(seen.launcher_on_io);
  EXPECT_EQ(seen.ui_thread, dzengine::UiThreadId());
  EXPECT_EQ(seen.io_thread, dzengine::IoThreadId());
  EXPECT_NE(seen.ui_thread, seen.io_thread);
  EXPECT_NE(seen.ui_thread, GetCurrentThreadId());

  // A file thread id lands on the IO thread; the renderer has no thread here.
  std::atomic<DWORD> file_thread{0};
  ASSERT_TRUE(CefPostTask(TID_FILE_USER_BLOCKING,
                          CefCreateClosureTask([&] { file_thread = GetCurrentThreadId(); })));
  ASSERT_TRUE(WaitFor([&] { return file_thread != 0; }, 10000));
  EXPECT_EQ(file_thread.load(), dzengine::IoThreadId());
  EXPECT_FALSE(CefPostTask(TID_RENDERER, CefCreateClosureTask([] {})));
}

TEST_F(RunningThreadsTest, DelayedTasksRunByDueTimeAfterReadyOnes) {
  for (CefThreadId id : {TID_UI, TID_IO}) {
    SCOPED_TRACE(id == TID_UI ? "UI" : "IO");
    std::mutex mutex;
    std::vector<int> order;
    std::vector<DWORD> ran_at;
    const DWORD start = GetTickCount();
    // The number is copied into the closure, since the parameter is gone by the time the task
    // runs. The rest is captured by reference and lives until the wait below has seen all six
    // tasks.
    auto note = [&](int n) {
      return CefCreateClosureTask([&, n] {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(n);
        ran_at.push_back(GetTickCount() - start);
      });
    };
    // Posted out of order; equal delays keep their posting order.
    ASSERT_TRUE(CefPostDelayedTask(id, note(4), 300));
    ASSERT_TRUE(CefPostDelayedTask(id, note(2), 100));
    ASSERT_TRUE(CefPostDelayedTask(id, note(3), 200));
    ASSERT_TRUE(CefPostDelayedTask(id, note(5), 300));
    // A delay of zero counts as ready, so this one and the plain post after it run in posting
    // order, ahead of those with a delay.
    ASSERT_TRUE(CefPostDelayedTask(id, note(0), 0));
    ASSERT_TRUE(CefPostTask(id, note(1)));
    // The condition takes the lock anew at each check. The test itself may lock only after the
    // wait, because a std::mutex cannot be locked twice by one thread.
    ASSERT_TRUE(WaitFor(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          return order.size() == 6;
        },
        10000));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // Never before its time (the clock may be a tick coarser than a millisecond).
    EXPECT_GE(ran_at[2] + 16, 100u);
    // The order was checked above, so index 4 is task 4 with its 300 ms delay. With the 16 ms
    // allowance, a reading of 284 or more passes.
    EXPECT_GE(ran_at[4] + 16, 300u);
  }
}

TEST_F(RunningThreadsTest, UiTasksKeepRunningInOrderInsideANestedMessageLoop) {
  // A UI task that runs its own loop, as a modal dialog or menu would: the tasks queued behind
  // it, and a delayed one that ends the loop, still run - in order.
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(what);
  };
  // Set by D and read by the loop inside A: the nested loop ends only if a delayed task can run
  // within it.
  std::atomic<bool> stop_nested{false};
  ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&] {
                            note("A");
                            RunNestedLoopUntil(stop_nested);
                            note("A-end");
                          })));
  // A still occupies the UI thread when B and C come up, so only its nested loop can run them.
  ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&] { note("B"); })));
  ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&] { note("C"); })));
  ASSERT_TRUE(CefPostDelayedTask(TID_UI, CefCreateClosureTask([&] {
                                   note("D");
                                   stop_nested = true;
                                 }),
                                 50));
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() == 5;
      },
      15000));
  std::lock_guard<std::mutex> lock(mutex);
  // "A-end" comes last because A goes on only after D has stopped its loop. Had the queue waited
  // for A, it would stand right after "A".
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "D", "A-end"}));
}

TEST_F(RunningThreadsTest, ABurstOfUiTasksKeepsRunningInsideANestedLoopPastOneBatch) {
  // Many tasks posted at once, more than one wake-up runs: the one that runs its own loop is
  // taken by a later wake-up, and the tasks behind it must still come through that loop.
  constexpr int kTasks = 40;
  // Task 35 runs the nested loop and task 40 ends it, so 36 to 40 have to run inside it.
  constexpr int kNested = 35;
  std::mutex mutex;
  std::vector<int> order;
  auto note = [&](int what) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(what);
  };
  std::atomic<bool> stop_nested{false};
  for (int i = 1; i <= kTasks; ++i) {
    // The index is copied, as the loop variable has moved on by the time the task runs.
    ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&, i] {
                              note(i);
                              if (i == kTasks)
                                stop_nested = true;
                              if (i != kNested)
                                return;
                              RunNestedLoopUntil(stop_nested);
                              // The negative number marks the end of the nested loop, apart from
                              // the 35 noted when the task began.
                              note(-kNested);
                            })));
  }
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        // One entry for each of the 40 tasks and one for the end of the nested loop.
        return order.size() == kTasks + 1;
      },
      15000));
  std::vector<int> expected;
  for (int i = 1; i <= kTasks; ++i)
    expected.push_back(i);
  // If the tasks behind 35 were held up, the loop would give up after its 10 s and -35 would stand
  // before 36.
  expected.push_back(-kNested);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(order, expected);
}

TEST_F(RunningThreadsTest, TheUiThreadPumpsMessagesOfItsWindows) {
  // A window made on the UI thread gets messages sent from elsewhere.
  std::atomic<HWND> window{nullptr};
  // A window belongs to the thread that creates it, and messages sent from other threads are
  // handled only while that thread pumps.
  ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&] {
                            window = CreateWindowExW(0, L"STATIC", L"probe", 0, 0, 0, 10, 10,
                                                     HWND_MESSAGE, nullptr, nullptr, nullptr);
                          })));
  ASSERT_TRUE(WaitFor([&] { return window.load() != nullptr; }, 10000));
  DWORD_PTR result = 0;
  // A result other than zero means that the window answered within 5 s; a UI thread that does not
  // pump would time out.
  EXPECT_NE(SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"changed"),
                                SMTO_NORMAL, 5000, &result),
            0);
  wchar_t text[32] = {};
  SendMessageTimeoutW(window, WM_GETTEXT, 32, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000,
                      &result);
  EXPECT_STREQ(text, L"changed");
  std::atomic<bool> destroyed{false};
  // Windows lets only the creating thread destroy a window, so this has to be posted as well.
  ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&] {
                            DestroyWindow(window);
                            destroyed = true;
                          })));
  // The task uses locals of this test by reference, so the test must not return before it is done.
  ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }, 10000));
}

TEST(TaskThreadsStopTest, QueuedTasksAreReleasedOnTheirThreadAndNeverRun) {
  ASSERT_TRUE(dzengine::StartEngineThreads());
  // Noted now, because the id reads as 0 once the threads have stopped.
  const DWORD ui = dzengine::UiThreadId();
  const DWORD io = dzengine::IoThreadId();
  std::atomic<bool> ui_ran{false}, io_ran{false};
  std::atomic<DWORD> ui_released{0}, io_released{0};
  // Due in a minute, so it is certain to be still queued when the threads stop.
  ASSERT_TRUE(CefPostDelayedTask(TID_UI, new ProbeTask(&ui_ran, &ui_released), 60000));
  // The largest delay there is has to count as far in the future; added carelessly to the current
  // time it would wrap round and be due at once.
  ASSERT_TRUE(CefPostDelayedTask(TID_IO, new ProbeTask(&io_ran, &io_released), INT64_MAX));

  // A UI task busy while shutdown starts: what it posts afterwards is refused.
  std::atomic<bool> busy{false}, post_after_stop{true};
  ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&] {
                            busy = true;
                            // Keeps the task running while the test thread calls
                            // StopEngineThreads, so the post on the next line falls after the stop
                            // has begun.
                            Sleep(300);
                            post_after_stop = CefPostTask(TID_UI, CefCreateClosureTask([] {}));
                          })));
  ASSERT_TRUE(WaitFor([&] { return busy.load(); }, 10000));
  const DWORD start = GetTickCount();
  dzengine::StopEngineThreads();
  // The stop waits for the running task but not for the queued ones, one of which is 60 s away.
  EXPECT_LT(GetTickCount() - start, 5000u);

  // Read without waiting: by the time the stop returns, both queued tasks must already have been
  // released, each on its own thread.
  EXPECT_FALSE(ui_ran.load());
  EXPECT_FALSE(io_ran.load());
  EXPECT_EQ(ui_released.load(), ui);
  EXPECT_EQ(io_released.load(), io);
  EXPECT_FALSE(post_after_stop.load());
  EXPECT_FALSE(CefPostTask(TID_UI, CefCreateClosureTask([] {})));
  EXPECT_FALSE(CefPostTask(TID_IO, CefCreateClosureTask([] {})));
  EXPECT_EQ(dzengine::UiThreadId(), 0u);

  // The threads start again afterwards (the engine may be started once more).
  ASSERT_TRUE(dzengine::StartEngineThreads());
  std::atomic<bool> ran{false};
  ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&] { ran = true; })));
  EXPECT_TRUE(WaitFor([&] { return ran.load(); }, 10000));
  // No fixture stops the threads here, so the test does it itself; threads left running would
  // break a later test that expects them stopped.
  dzengine::StopEngineThreads();
}

}  // namespace

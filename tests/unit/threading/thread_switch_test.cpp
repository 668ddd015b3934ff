// Synchronous calls onto the home thread through real windows and message loops.
#include "threading/thread_switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/home_queue_flush.h"
#include "unit/threading/home_thread_support.h"

using namespace dz;

namespace {

using testing_home::CountingWindow;
using testing_home::Probe;
using testing_home::PumpUntil;
using testing_home::ScopedEvent;
using testing_home::WaitUntil;

// Serves as the expected window class name and, in the last test, as the name of the registered
// message that is broadcast.
constexpr wchar_t kSwitchName[] = L"566CA4A7-9CF5-4B16-A529-AE566043236E";

class Switch : public threadswitch::EnableThreadSwitch {};

TEST(ThreadSwitch, WindowIsHiddenTopLevelOfTheFixedClass) {
  Switch sw;
  const HWND hwnd = sw.thread_switch_window();
  ASSERT_TRUE(IsWindow(hwnd));
  wchar_t class_name[64] = {};
  GetClassNameW(hwnd, class_name, 64);
  EXPECT_STREQ(class_name, kSwitchName);
  EXPECT_EQ(GetClassLongPtrW(hwnd, GCL_STYLE), static_cast<ULONG_PTR>(CS_OWNDC | CS_DBLCLKS));
  EXPECT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE)),
            GetModuleHandleW(nullptr));
  EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());
  // A desktop parent means a real top-level window instead of a message-only one, so broadcasts
  // reach it. The last test relies on that.
  EXPECT_EQ(GetAncestor(hwnd, GA_PARENT), GetDesktopWindow());
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetWindowTextLengthW(hwnd), 0);
}

TEST(ThreadSwitch, CallOnTheHomeThreadRunsAtOnceWithoutPumping) {
  Switch sw;
  CountingWindow own;
  // This message stays in the queue as a marker: if SyncCall pumped on the home thread, the window
  // would dispatch it and its count would become 1.
  PostMessageW(own.hwnd(), WM_APP, 0, 0);
  DWORD ran_on = 0;
  const std::string text = sw.SyncCall([&] {
    ran_on = GetCurrentThreadId();
    return std::string("at home");
  });
  EXPECT_EQ(text, "at home");
  EXPECT_EQ(ran_on, GetCurrentThreadId());
  EXPECT_EQ(own.count(), 0) << "a call on the home thread must not wait or pump";
}

TEST(ThreadSwitch, SlowCallFromAnotherThreadReturnsItsTextWhileTheCallerPumps) {
  Switch sw;
  std::atomic<bool> done{false};
  std::string result;
  DWORD ran_on = 0;
  bool caller_pumped = false;
  std::thread caller([&] {
    // Messages go to the queue of the thread that created the window, so a dispatch here proves
    // that the caller itself pumped.
    CountingWindow own;  // lives on the caller thread
    result = sw.SyncCall([&] {
      ran_on = GetCurrentThreadId();
      // The caller can only see this message while it waits if it pumps its own queue.
      PostMessageW(own.hwnd(), WM_APP, 0, 0);
      Sleep(120);
      // The home thread blocks here until the caller has dispatched the message. The limit of 5000
      // ms turns a caller that does not pump into a failed check instead of a deadlock.
      caller_pumped = WaitForSingleObject(own.dispatched(), 5000) == WAIT_OBJECT_0;
      return std::string("slow answer");
    });
    // Set after the result is stored, so the home thread stops pumping only when the answer has
    // been delivered.
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 20000));
  caller.join();
  EXPECT_EQ(result, "slow answer");
  EXPECT_EQ(ran_on, GetCurrentThreadId());
  EXPECT_TRUE(caller_pumped);
}

TEST(ThreadSwitch, CallerKeepsAQuitMessageForItsOwnLoop) {
  Switch sw;
  std::atomic<bool> done{false};
  bool quit_kept = false;
  std::thread caller([&] {
    // The quit request is pending before the call starts, so the caller's wait meets it while
    // pumping. The 120 ms sleep in the callable keeps that wait going long enough for this to
    // happen.
    PostQuitMessage(7);
    const std::string text = sw.SyncCall([] {
      Sleep(120);
      return std::string("x");
    });
    MSG msg;
    // The filter accepts only WM_QUIT, and its wParam carries the exit code given to
    // PostQuitMessage. Finding 7 shows that the request was neither swallowed nor replaced by
    // another.
    quit_kept =
        text == "x" && PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && msg.wParam == 7;
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 20000));
  caller.join();
  EXPECT_TRUE(quit_kept);
}

TEST(ThreadSwitch, CloseWhileTheCallIsQueuedAbandonsItForGood) {
  auto sw = std::make_unique<Switch>();
  const HWND window = sw->thread_switch_window();
  CefRefPtr<Probe> probe(new Probe);
  std::atomic<bool> ran{false};
  std::atomic<bool> done{false};
  std::atomic<DWORD> returned_at{0};
  std::string result = "unset";
  std::thread caller([&] {
    // `keep` adds a reference for as long as the callable exists, which lets the test see when an
    // abandoned callable is released.
    result = sw->SyncCall([&ran, keep = probe] {
      ran = true;
      return std::string("too late");
    });
    returned_at = GetTickCount();
    done = true;
  });
  // The call now waits in this thread's queue; this thread does not pump yet.
  ASSERT_TRUE(testing_home::WaitForIncomingSentMessage(10000));
  // Taken before the closer thread starts, so the measured time covers the whole close. The
  // unsigned difference stays right even if the tick counter wraps in between.
  const DWORD closed_at = GetTickCount();
  std::thread closer([&] { sw->CloseThreadSwitch(); });
  // The home thread is not pumping, so closing from another thread has to return without its help.
  closer.join();
  // Waits without dispatching: the caller must come back because of the close, while its call
  // still sits unhandled in this thread's queue.
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 10000));
  caller.join();
  EXPECT_EQ(result, "");
  EXPECT_LT(returned_at.load() - closed_at, 2000u);
  EXPECT_EQ(probe->refs(), 1) << "the abandoned callable must be released";

  // The home thread now handles the queued call and the destroy request.
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 10000));
  ASSERT_TRUE(testwait::FlushOwnQueue());
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(probe->refs(), 1);
}

TEST(ThreadSwitch, CloseWhileTheCallRunsWaitsForItsText) {
  auto sw = std::make_unique<Switch>();
  const HWND window = sw->thread_switch_window();
  ScopedEvent started;
  ScopedEvent closed;
  std::atomic<bool> done{false};
  std::string result;
  std::thread caller([&] {
    result = sw->SyncCall([&] {
      // The two events force the order: the callable starts, the other thread closes the switch,
      // and only then does the callable go on. The close thus always lands in the middle of a
      // running call, unless a wait times out.
      started.Set();
      closed.Wait(10000);
      // Leaves the caller time to give up wrongly after the close, which would show as an empty
      // result instead of "finished".
      Sleep(150);
      return std::string("finished");
    });
    done = true;
  });
  std::thread closer([&] {
    started.Wait(10000);
    sw->CloseThreadSwitch();
    closed.Set();
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 20000));
  caller.join();
  closer.join();
  EXPECT_EQ(result, "finished");
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 10000));
}

TEST(ThreadSwitch, CallsAfterCloseReturnEmptyWithoutRunning) {
  struct Case {
    bool close_from_other_thread;
    bool call_from_other_thread;
  };
  // Covers all four pairings of closing and calling on the home thread or elsewhere, because each
  // side takes a different path depending on its thread.
  for (const Case c :
       {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "closed elsewhere " << c.close_from_other_thread
                                    << ", called elsewhere " << c.call_from_other_thread);
    Switch sw;
    const HWND window = sw.thread_switch_window();
    if (c.close_from_other_thread)
      std::thread([&] { sw.CloseThreadSwitch(); }).join();
    else
      sw.CloseThreadSwitch();
    EXPECT_TRUE(sw.IsThreadSwitchClosed());
    bool ran = false;
    std::string result = "unset";
    auto call = [&] {
      result = sw.SyncCall([&] {
        ran = true;
        return std::string("ran");
      });
    };
    if (c.call_from_other_thread)
      std::thread(call).join();
    else
      call();
    EXPECT_EQ(result, "");
    // After a close from another thread the window still exists until the home thread handles the
    // destroy request, so it has to pump here.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 10000));
    EXPECT_FALSE(ran);
  }
}

TEST(ThreadSwitch, ConcurrentCallsAndCloseRunEachCallAtMostOnce) {
  constexpr int kCallers = 8;
  auto sw = std::make_unique<Switch>();
  const HWND window = sw->thread_switch_window();
  // The counters are atomic because the closer reads them while calls run. Each result string is
  // touched by one caller only and read after the join, so it needs no lock.
  std::atomic<int> runs[kCallers] = {};
  std::string results[kCallers];
  std::atomic<int> finished{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        const std::string text = sw->SyncCall([&, i] {
          ++runs[i];
          return std::string("r");
        });
        // Records each round as one character, "r" for an answer and "-" for an empty return,
        // giving 20 characters per caller.
        results[i] += text.empty() ? "-" : text;
      }
      ++finished;
    });
  }
  // Closed once calls are under way, so that some are answered and some refused.
  std::thread closer([&] {
    // With eight callers, the close waits for eight runs in total. They need not be spread evenly,
    // so one caller may have run several times and another not at all.
    WaitUntil(
        [&] {
          int total = 0;
          for (const auto& r : runs)
            total += r.load();
          return total >= kCallers;
        },
        10000);
    sw->CloseThreadSwitch();
  });
  EXPECT_TRUE(PumpUntil([&] { return finished.load() == kCallers; }, 30000));
  for (auto& t : callers)
    t.join();
  closer.join();
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 10000));
  ASSERT_TRUE(testwait::FlushOwnQueue());
  // A caller that was answered three times leaves "rrr" followed by 17 dashes, so its counter must
  // be 3. A higher counter would mean that a call ran although its caller was told it had not, and
  // "-r" would mean that the switch answered again after refusing.
  for (int i = 0; i < kCallers; ++i) {
    int answered = 0;
    for (char ch : results[i])
      answered += ch == 'r';
    EXPECT_EQ(runs[i].load(), answered) << "caller " << i << " results " << results[i];
    EXPECT_EQ(results[i].find("-r"), std::string::npos) << "a call answered after the close";
  }
}

TEST(ThreadSwitch, CallThatThrowsReturnsEmpty) {
  Switch sw;
  // The return type is written out because a lambda that only throws would otherwise be deduced as
  // returning void.
  EXPECT_EQ(sw.SyncCall([]() -> std::string { throw std::runtime_error("host failure"); }), "");
  std::atomic<bool> done{false};
  std::string result = "unset";
  std::thread caller([&] {
    // Throws an int, which a handler for std::exception alone would miss, and does so across
    // threads, where the exception must not leave the home thread's window procedure.
    result = sw.SyncCall([]() -> std::string { throw 42; });
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 20000));
  caller.join();
  EXPECT_EQ(result, "");
  EXPECT_EQ(sw.SyncCall([] { return std::string("still works"); }), "still works");
}

TEST(ThreadSwitch, CallEndsWhenTheHomeThreadIsGone) {
  std::unique_ptr<Switch> sw;
  // The switch outlives its home thread, whose window went with it, so no thread is left that
  // could run a call.
  std::thread([&] { sw = std::make_unique<Switch>(); }).join();  // home thread ends, no loop
  bool ran = false;
  std::string result = "unset";
  std::thread caller([&] {
    result = sw->SyncCall([&] {
      ran = true;
      return std::string("ran");
    });
  });
  // A plain join is enough because the test thread is not the home thread of this switch and has
  // nothing to pump for it.
  caller.join();
  EXPECT_EQ(result, "");
  EXPECT_FALSE(ran);
  sw.reset();  // closing with the window gone must not hang or crash
}

TEST(ThreadSwitch, ForeignMessagesGoToDefWindowProc) {
  Switch sw;
  const HWND hwnd = sw.thread_switch_window();
  EXPECT_TRUE(SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"probe")));
  wchar_t text[16] = {};
  GetWindowTextW(hwnd, text, 16);
  EXPECT_STREQ(text, L"probe");
  // A broadcast of the switch message that carries nothing it queued is ignored.
  EXPECT_TRUE(PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(kSwitchName), 0x7ffffff0, 0));
  ASSERT_TRUE(testwait::FlushOwnQueue());
  // The stray broadcast has been dispatched by now, so a normal answer shows that it did not
  // disturb the state of later calls.
  EXPECT_EQ(sw.SyncCall([] { return std::string("ok"); }), "ok");
}

}  // namespace

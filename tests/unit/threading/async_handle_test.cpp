// Closures posted to the home thread through real windows and message loops.
#include "threading/async_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/home_queue_flush.h"
#include "unit/threading/home_thread_support.h"

using namespace dz;

namespace {

using testing_home::Probe;
using testing_home::PumpUntil;
using testing_home::WaitUntil;

// The expected class name, which is both compared with what GetClassNameW reports and used to
// search for the window, so it must match the registered class name character for character.
constexpr wchar_t kAsyncName[] = L"98229BF1-8AC7-4BAD-BE02-7E3E9412472D";

// A counted object with an async handle, like the objects that use it.
class Poster : public CefBaseRefCounted, public asynchandle::EnableAsyncHandle {
 public:
  // Both pointers refer to atomics owned by the test body, which must outlive the object. They are
  // atomic because the last reference may be dropped on a worker thread while the test thread
  // polls.
  Poster(std::atomic<bool>* destroyed, std::atomic<DWORD>* destroyed_on)
      : destroyed_(destroyed), destroyed_on_(destroyed_on) {}
  // The thread id is stored before the flag, so a thread that sees `destroyed` become true can
  // already read the matching `destroyed_on`.
  ~Poster() override {
    *destroyed_on_ = GetCurrentThreadId();
    *destroyed_ = true;
  }

 private:
  std::atomic<bool>* destroyed_;
  std::atomic<DWORD>* destroyed_on_;
  IMPLEMENT_REFCOUNTING(Poster);
};

// Has no reference count, so a test owns it by value or through unique_ptr and decides exactly
// when the handle goes away.
class Handle : public asynchandle::EnableAsyncHandle {};

TEST(AsyncHandle, WindowIsMessageOnlyOfTheFixedClass) {
  Handle handle;
  const HWND hwnd = handle.async_handle_window();
  ASSERT_TRUE(IsWindow(hwnd));
  wchar_t class_name[64] = {};
  GetClassNameW(hwnd, class_name, 64);
  EXPECT_STREQ(class_name, kAsyncName);
  EXPECT_EQ(GetClassLongPtrW(hwnd, GCL_STYLE), static_cast<ULONG_PTR>(CS_OWNDC | CS_DBLCLKS));
  EXPECT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE)),
            GetModuleHandleW(nullptr));
  EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());
  // The search looks only among message-only windows and returns the first match. Equality
  // therefore shows that the window is message-only and that no other window of the class is found
  // ahead of it.
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, kAsyncName, nullptr), hwnd);
  EXPECT_EQ(GetWindowTextLengthW(hwnd), 0);
  // DefWindowProcW stores the text and returns TRUE for WM_SETTEXT. A window procedure that
  // swallowed unknown messages would fail here or leave the text empty.
  EXPECT_TRUE(SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"probe")));
  wchar_t text[16] = {};
  GetWindowTextW(hwnd, text, 16);
  EXPECT_STREQ(text, L"probe") << "other messages go to DefWindowProcW";
}

TEST(AsyncHandle, PostsRunOnTheHomeThreadInOrder) {
  std::atomic<bool> destroyed{false};
  std::atomic<DWORD> destroyed_on{0};
  CefRefPtr<Poster> poster(new Poster(&destroyed, &destroyed_on));
  std::vector<int> order;
  std::vector<DWORD> threads;
  // The index is captured by value because the closure runs long after the loop has moved on. The
  // two vectors need no lock as long as every closure runs on the home thread, which the thread
  // ids recorded here then confirm.
  auto post = [&](int i) {
    return poster->AsyncPost(poster, [i, &order, &threads](Poster*) {
      order.push_back(i);
      threads.push_back(GetCurrentThreadId());
    });
  };
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i)
      EXPECT_TRUE(post(i));
  });
  // Joining before the second batch fixes the order of posting: 0 to 49 come from the worker, then
  // 50 to 99 from the home thread. Without the join the two batches could interleave and the order
  // check would mean nothing.
  worker.join();
  for (int i = 50; i < 100; ++i)
    EXPECT_TRUE(post(i));
  EXPECT_TRUE(order.empty()) << "posts run from the message loop, never inline";
  EXPECT_TRUE(PumpUntil([&] { return order.size() == 100; }, 10000));
  for (int i = 0; i < static_cast<int>(order.size()); ++i)
    EXPECT_EQ(order[i], i);
  for (DWORD t : threads)
    EXPECT_EQ(t, GetCurrentThreadId());
  // Each post passed a reference to the object, so a count of one shows that all 100 closures have
  // let go of it.
  EXPECT_TRUE(poster->HasOneRef());
}

// Posts that come together share a wake-up of the home thread; a closure that runs a message
// loop of its own (a dialog) must still let the ones after it run inside that loop, in order.
TEST(AsyncHandle, LaterPostsRunInsideAMessageLoopOfAnEarlierClosure) {
  Handle handle;
  CefRefPtr<Probe> probe(new Probe());
  std::vector<int> order;
  bool inner_done = false;
  std::thread worker([&] {
    // The first closure adds 0 and then pumps until the later two have added 1 and 2, which makes
    // the size 3. Only then does it add 3, so the final order 0, 1, 2, 3 can arise only if the
    // others ran inside its loop.
    EXPECT_TRUE(handle.AsyncPost(probe, [&] {
      order.push_back(0);
      inner_done = PumpUntil([&] { return order.size() == 3; }, 10000);
      order.push_back(3);
    }));
    EXPECT_TRUE(handle.AsyncPost(probe, [&] { order.push_back(1); }));
    EXPECT_TRUE(handle.AsyncPost(probe, [&] { order.push_back(2); }));
  });
  // All three posts are queued before the home thread starts to pump, so the later two are already
  // waiting when the first closure opens its inner loop.
  worker.join();
  // The outer limit is longer than the inner 10000 ms, leaving room for a stuck inner loop to time
  // out first and be reported through `inner_done`.
  EXPECT_TRUE(PumpUntil([&] { return order.size() == 4; }, 15000));
  EXPECT_TRUE(inner_done) << "the later posts did not run inside the first one's loop";
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(probe->HasOneRef());
}

TEST(AsyncHandle, ClosureKeepsItsObjectAliveUntilItRanThenReleasesIt) {
  std::atomic<bool> destroyed{false};
  std::atomic<DWORD> destroyed_on{0};
  CefRefPtr<Poster> poster(new Poster(&destroyed, &destroyed_on));
  // Read before the reference moves into the worker, because the handle value is needed after the
  // object is gone.
  const HWND window = poster->async_handle_window();
  bool alive_when_run = false;
  // The move leaves the test without a reference of its own. The lambda is mutable so that it can
  // clear `last` itself, before the thread ends.
  std::thread worker([&, last = std::move(poster)]() mutable {
    EXPECT_TRUE(last->AsyncPost(last, [&] { alive_when_run = !destroyed.load(); }));
    last = nullptr;  // only the queued closure holds the object now
  });
  worker.join();
  EXPECT_FALSE(destroyed.load());
  // The closure's reference is the last one, so running and releasing it on the home thread also
  // runs the destructor there.
  EXPECT_TRUE(PumpUntil([&] { return destroyed.load(); }, 10000));
  EXPECT_TRUE(alive_when_run);
  EXPECT_EQ(destroyed_on.load(), GetCurrentThreadId());
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 10000));
}

TEST(AsyncHandle, LastReleaseOnAnotherThreadDestroysTheWindowOnTheHomeThread) {
  std::atomic<bool> destroyed{false};
  std::atomic<DWORD> destroyed_on{0};
  CefRefPtr<Poster> poster(new Poster(&destroyed, &destroyed_on));
  const HWND window = poster->async_handle_window();
  DWORD worker_id = 0;
  std::thread worker([&, last = std::move(poster)]() mutable {
    worker_id = GetCurrentThreadId();
    last = nullptr;
  });
  worker.join();
  EXPECT_TRUE(destroyed.load());
  // The object dies on the worker, but a window can be destroyed only by the thread that created
  // it. The window therefore outlives the object until the home thread pumps.
  EXPECT_EQ(destroyed_on.load(), worker_id);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 10000));
}

TEST(AsyncHandle, ClosingFromAnotherThreadReleasesQueuedClosures) {
  for (const bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "handle destroyed" : "handle closed, still alive");
    auto handle = std::make_unique<Handle>();
    const HWND window = handle->async_handle_window();
    CefRefPtr<Probe> probe(new Probe);
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i)
      EXPECT_TRUE(handle->AsyncPost(probe, [&ran] { ++ran; }));
    // One reference is held by the test and one by each of the 20 queued closures, which makes 21.
    EXPECT_EQ(probe->refs(), 21);
    // The home thread blocks in join without pumping, so neither closing nor destroying the handle
    // may wait for it; otherwise both threads would be stuck.
    std::thread([&] {
      if (destroy)
        handle.reset();
      else
        handle->CloseAsyncHandle();
    }).join();
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 10000));
    // Messages posted earlier may still be in the queue after the window has gone, so the queue is
    // flushed before the references are counted.
    ASSERT_TRUE(testwait::FlushOwnQueue());
    EXPECT_EQ(probe->refs(), 1) << "every queued closure must be released";
    EXPECT_EQ(ran.load(), 0) << "the destroy request is handled before posted messages";
    handle.reset();
  }
}

TEST(AsyncHandle, ClosingReleasesQueuedClosuresThatHoldTheObjectItself) {
  std::atomic<bool> destroyed{false};
  std::atomic<DWORD> destroyed_on{0};
  CefRefPtr<Poster> poster(new Poster(&destroyed, &destroyed_on));
  const HWND window = poster->async_handle_window();
  bool ran = false;
  // Each closure holds the object whose handle must deliver it. If closing did not release the
  // queued closures, these references would keep the object alive for good.
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(poster->AsyncPost(poster, [&ran] { ran = true; }));
  std::thread([&, last = std::move(poster)]() mutable {
    last->CloseAsyncHandle();
    last = nullptr;  // the queued closures still hold it
  }).join();
  EXPECT_FALSE(destroyed.load());
  EXPECT_TRUE(PumpUntil([&] { return destroyed.load(); }, 10000));
  // The worker gave up its reference while the closures were still queued, so the last release,
  // and with it the destructor, happens on the home thread.
  EXPECT_EQ(destroyed_on.load(), GetCurrentThreadId());
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(ran);
}

TEST(AsyncHandle, ConcurrentPostsAndCloseLeakNothing) {
  constexpr int kPosters = 4;
  constexpr int kPosts = 300;
  auto handle = std::make_unique<Handle>();
  const HWND window = handle->async_handle_window();
  CefRefPtr<Probe> probe(new Probe);
  std::atomic<int> ran{0};
  std::atomic<int> accepted{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    // The posters use `handle` by reference, so it may be closed while they run but must not be
    // reset until they have been joined.
    posters.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) {
        if (handle->AsyncPost(probe, [&ran] { ++ran; }))
          ++accepted;
      }
      ++finished;
    });
  }
  // Closed once posts are under way, so that some are queued and some refused.
  std::thread closer([&] {
    // Waits for four accepted posts out of a possible 1200, so the close lands early in the
    // stream.
    WaitUntil([&] { return accepted.load() >= kPosters; }, 10000);
    handle->CloseAsyncHandle();
  });
  EXPECT_TRUE(PumpUntil([&] { return finished.load() == kPosters && !IsWindow(window); }, 30000));
  for (auto& t : posters)
    t.join();
  closer.join();
  handle.reset();
  ASSERT_TRUE(testwait::FlushOwnQueue());
  // Accepting a post does not promise that it runs, since the close may drop it from the queue.
  // Only an upper bound holds here, while the reference count below must still return to exactly
  // one.
  EXPECT_LE(ran.load(), accepted.load());
  EXPECT_EQ(probe->refs(), 1);
}

TEST(AsyncHandle, PostReportsFalseAndReleasesTheClosureWhenItCannotBeQueued) {
  CefRefPtr<Probe> probe(new Probe);
  bool ran = false;

  Handle closed;
  // Closed on its own home thread, the window is gone at once, so the next line checks it without
  // pumping.
  closed.CloseAsyncHandle();
  EXPECT_FALSE(IsWindow(closed.async_handle_window()));
  EXPECT_FALSE(closed.AsyncPost(probe, [&] { ran = true; }));
  EXPECT_EQ(probe->refs(), 1);

  std::unique_ptr<Handle> orphan;
  // Windows destroys a thread's windows when the thread ends, so this handle has lost its window
  // although nobody closed it.
  std::thread([&] { orphan = std::make_unique<Handle>(); }).join();  // home thread has ended
  EXPECT_FALSE(orphan->AsyncPost(probe, [&] { ran = true; }));
  EXPECT_EQ(probe->refs(), 1);
  orphan.reset();

  Handle open;
  // The handle is open here, so the refusal comes from the null object reference alone.
  EXPECT_FALSE(open.AsyncPost(CefRefPtr<Probe>(), [&] { ran = true; }));
  ASSERT_TRUE(testwait::FlushOwnQueue());
  EXPECT_FALSE(ran);
}

TEST(AsyncHandle, ClosureThatThrowsDoesNotStopTheQueue) {
  Handle handle;
  CefRefPtr<Probe> probe(new Probe);
  bool later_ran = false;
  EXPECT_TRUE(handle.AsyncPost(probe, [] { throw std::runtime_error("host failure"); }));
  EXPECT_TRUE(handle.AsyncPost(probe, [&] { later_ran = true; }));
  // The throwing closure was queued first, so the second can run only if the exception was stopped
  // before it left the message loop. The count of one afterwards shows that the throwing closure
  // was released too.
  EXPECT_TRUE(PumpUntil([&] { return later_ran; }, 10000));
  EXPECT_EQ(probe->refs(), 1);
}

}  // namespace

// The SetWindowPos hook on real top-level windows.
#include "api/setwindowpos_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "api/hook/inline_hook.h"
#include "include/cef_task.h"

using namespace dz;

// The engine is not linked into this test: the hook's default UI-thread check lands here.
std::atomic<int> g_cef_currently_on_calls{0};
// Starts at -1 because the UI thread's id is itself 0; a start of 0 would look like a question
// already asked.
std::atomic<int> g_cef_currently_on_thread{-1};

// Satisfies the linker in place of the engine's function. It records which thread was asked about
// and answers no, so under the default check the hook treats every caller as being off the UI
// thread.
bool CefCurrentlyOn(CefThreadId thread_id) {
  ++g_cef_currently_on_calls;
  g_cef_currently_on_thread = thread_id;
  return false;
}

namespace {

// Process-wide switch: while it is true, every calling thread counts as the UI thread.
std::atomic<bool> g_ui_thread{false};
std::atomic<int> g_predicate_calls{0};
// Per-thread switch, used by the mover threads so that some count as the UI thread while others,
// running at the same time, do not.
thread_local bool t_ui_thread = false;

// The count is the tests' evidence that a call really passed through the hook, since a window's
// final state alone cannot always show it.
bool TestPredicate() {
  ++g_predicate_calls;
  return g_ui_thread.load() || t_ui_thread;
}

// The exported address may hold only a jump to the real code. The byte comparisons in these tests
// need the address behind such jumps, because that is where the patch goes.
void* ResolvedSetWindowPos() {
  void* exported =
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetWindowPos"));
  return inline_hook::ResolveJumpThunks(exported);
}

const wchar_t kClassName[] = L"DzSetWindowPosHookTest";

// Called for each window. Repeated registrations of the same class fail, and that result is
// ignored because the class from the first one stays usable.
void RegisterTestClass() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);
}

// A window that lives as long as the object. Without further calls it covers {100, 100, 300, 250},
// which the cases with SWP_NOMOVE or SWP_NOSIZE build on. Windows allows only the creating thread
// to destroy a window, so the object must be created and destroyed on the same thread.
struct TopLevelWindow {
  explicit TopLevelWindow(bool topmost = false) {
    RegisterTestClass();
    hwnd = CreateWindowExW(topmost ? WS_EX_TOPMOST : 0, kClassName, L"hook test", WS_POPUP, 100,
                           100, 200, 150, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Shown without activation, so the test does not take the focus.
    if (hwnd)
      ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  }
  ~TopLevelWindow() {
    if (hwnd)
      DestroyWindow(hwnd);
  }
  // A copy would destroy the same window twice.
  TopLevelWindow(const TopLevelWindow&) = delete;
  TopLevelWindow& operator=(const TopLevelWindow&) = delete;

  // Asks the system for the current style instead of remembering what was requested, so it shows
  // what SetWindowPos really did.
  bool topmost() const { return (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }
  RECT rect() const {
    RECT r = {};
    GetWindowRect(hwnd, &r);
    return r;
  }
  // Null if creation failed; callers check it before use and the destructor skips it.
  HWND hwnd = nullptr;
};

// Handles what is queued and returns as soon as the queue is empty; it does not wait for new
// messages.
void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Each test starts without the hook and with a copy of the function's first 16 bytes, and ends by
// comparing them again. The copy has to be taken before any install, or it would hold the patch
// instead of the original code.
class SetWindowPosHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSetWindowPosHookPredicate(&TestPredicate);
    g_ui_thread = false;
    g_predicate_calls = 0;
    target_ = static_cast<uint8_t*>(ResolvedSetWindowPos());
    ASSERT_NE(nullptr, target_);
    std::memcpy(before_, target_, sizeof(before_));
  }
  void TearDown() override {
    // The hook goes first, so the test predicate is still in place for as long as calls can pass
    // through the hook.
    RemoveSetWindowPosHook();
    SetSetWindowPosHookPredicate(nullptr);
    g_ui_thread = false;
    EXPECT_EQ(0, std::memcmp(before_, target_, sizeof(before_))) << "original bytes restored";
  }

  uint8_t* target_ = nullptr;
  // Must hold at least kPatchSize bytes, because one test compares that many from it.
  uint8_t before_[16] = {};
};

TEST_F(SetWindowPosHookTest, ReachesTheCodeBehindUser32sEntry) {
  auto* exported =
      reinterpret_cast<uint8_t*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetWindowPos"));
  ASSERT_NE(nullptr, exported);
  auto dump = [](const char* what, const uint8_t* p) {
    std::printf("%s at %p:", what, static_cast<const void*>(p));
    for (int i = 0; i < 16; ++i)
      std::printf(" %02x", p[i]);
    std::printf("\n");
  };
  dump("user32!SetWindowPos", exported);
  dump("resolved SetWindowPos", target_);
  // The bytes ff 25 encode an x86 jump through an address in memory. If the export starts with
  // them, the resolved address has to differ from the export.
  if (exported[0] == 0xff && exported[1] == 0x25) {
    EXPECT_NE(exported, target_) << "the import thunk is followed";
  }
  // Runs the relocation on the real first bytes of this system's function, with 0x20000000 as the
  // destination address. If some Windows build has a prologue that cannot be moved, this test
  // fails with the reason in error and the dump above shows the bytes.
  inline_hook::Relocation relocation;
  std::string error;
  EXPECT_TRUE(inline_hook::RelocatePrologue(target_, 16, reinterpret_cast<uintptr_t>(target_),
                                            0x20000000, inline_hook::kPatchSize, &relocation,
                                            &error))
      << error;
}

// One SetWindowPos call and the state expected after it. The rectangle holds edges, not a size:
// right is x + cx and bottom is y + cy.
struct PositionCase {
  const char* name;
  bool start_topmost;
  HWND insert_after;
  int x, y, cx, cy;
  UINT flags;
  bool ui_thread;
  bool expect_topmost;
  RECT expect_rect;
};

// Takes the byte snapshot and the clean-up from the fixture, so every case installs and removes
// the hook by itself.
class SetWindowPosCaseTest : public SetWindowPosHookTest,
                             public ::testing::WithParamInterface<PositionCase> {};

TEST_P(SetWindowPosCaseTest, ChangesOnlyTopMostOnTheUiThread) {
  const PositionCase& c = GetParam();
  TopLevelWindow window(c.start_topmost);
  ASSERT_NE(nullptr, window.hwnd);
  // Checks the starting state before the hook exists, so a wrong result later cannot come from the
  // window's creation.
  ASSERT_EQ(c.start_topmost, window.topmost());
  ASSERT_TRUE(InstallSetWindowPosHook());
  // True only around the one call under test, so nothing before or after it counts as coming from
  // the UI thread.
  g_ui_thread = c.ui_thread;
  EXPECT_TRUE(
      SetWindowPos(window.hwnd, c.insert_after, c.x, c.y, c.cx, c.cy, c.flags | SWP_NOACTIVATE));
  g_ui_thread = false;
  PumpMessages();
  EXPECT_EQ(c.expect_topmost, window.topmost());
  const RECT r = window.rect();
  EXPECT_EQ(c.expect_rect.left, r.left);
  EXPECT_EQ(c.expect_rect.top, r.top);
  EXPECT_EQ(c.expect_rect.right, r.right);
  EXPECT_EQ(c.expect_rect.bottom, r.bottom);
  // Only calls with HWND_TOPMOST are required to ask the predicate, and that includes the case
  // with SWP_NOZORDER. For other insert positions the count is left open.
  if (c.insert_after == HWND_TOPMOST) {
    EXPECT_GT(g_predicate_calls.load(), 0) << "the call went through the hook";
  }
}

const HWND kTopMost = HWND_TOPMOST;
const HWND kNoTopMost = HWND_NOTOPMOST;

// In the first two cases 10 + 300 and 20 + 200 give the edges 310 and 220. The 999 values sit
// where a flag tells the system to ignore them: with SWP_NOSIZE the 200 x 150 size stays, so 30
// and 40 lead to 230 and 190; with SWP_NOMOVE the origin stays at 100, 100, so 120 x 80 ends at
// 220, 180. In the last case SWP_NOZORDER makes the system ignore HWND_TOPMOST, so the window
// stays non-topmost even off the UI thread.
INSTANTIATE_TEST_SUITE_P(Calls,
                         SetWindowPosCaseTest,
                         ::testing::Values(PositionCase{"off_ui_thread_topmost",
                                                        false,
                                                        kTopMost,
                                                        10,
                                                        20,
                                                        300,
                                                        200,
                                                        0,
                                                        false,
                                                        true,
                                                        {10, 20, 310, 220}},
                                           PositionCase{"ui_thread_topmost_becomes_top",
                                                        false,
                                                        kTopMost,
                                                        10,
                                                        20,
                                                        300,
                                                        200,
                                                        0,
                                                        true,
                                                        false,
                                                        {10, 20, 310, 220}},
                                           PositionCase{"ui_thread_nosize",
                                                        false,
                                                        kTopMost,
                                                        30,
                                                        40,
                                                        999,
                                                        999,
                                                        SWP_NOSIZE,
                                                        true,
                                                        false,
                                                        {30, 40, 230, 190}},
                                           PositionCase{"ui_thread_nomove",
                                                        false,
                                                        kTopMost,
                                                        999,
                                                        999,
                                                        120,
                                                        80,
                                                        SWP_NOMOVE,
                                                        true,
                                                        false,
                                                        {100, 100, 220, 180}},
                                           PositionCase{"ui_thread_notopmost_passes",
                                                        true,
                                                        kNoTopMost,
                                                        0,
                                                        0,
                                                        0,
                                                        0,
                                                        SWP_NOMOVE | SWP_NOSIZE,
                                                        true,
                                                        false,
                                                        {100, 100, 300, 250}},
                                           PositionCase{"ui_thread_bottom_passes",
                                                        false,
                                                        HWND_BOTTOM,
                                                        5,
                                                        6,
                                                        70,
                                                        80,
                                                        0,
                                                        true,
                                                        false,
                                                        {5, 6, 75, 86}},
                                           PositionCase{"off_ui_thread_nozorder_passes",
                                                        false,
                                                        kTopMost,
                                                        1,
                                                        2,
                                                        30,
                                                        40,
                                                        SWP_NOZORDER,
                                                        false,
                                                        false,
                                                        {1, 2, 31, 42}}),
                         [](const ::testing::TestParamInfo<PositionCase>& info) {
                           // GoogleTest allows only letters, digits and underscores here, and the
                           // names must be unique within the suite.
                           return std::string(info.param.name);
                         });

// The same failing call is made without the hook and then with it, and both the result and the
// last error must match. The expected error is measured, not written down, so the test does not
// depend on which code the system picks.
TEST_F(SetWindowPosHookTest, ResultAndErrorPassThrough) {
  HWND bogus = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7ff0));
  // Cleared before both calls, so an old error value cannot pass for the result of either.
  SetLastError(0);
  const BOOL plain = SetWindowPos(bogus, HWND_TOPMOST, 0, 0, 10, 10, SWP_NOACTIVATE);
  const DWORD plain_error = GetLastError();
  ASSERT_TRUE(InstallSetWindowPosHook());
  // Together with HWND_TOPMOST this selects the path on which the hook changes the call, where the
  // error could most easily be lost.
  g_ui_thread = true;
  SetLastError(0);
  EXPECT_EQ(plain, SetWindowPos(bogus, HWND_TOPMOST, 0, 0, 10, 10, SWP_NOACTIVATE));
  EXPECT_EQ(plain_error, GetLastError());
  EXPECT_FALSE(plain);
  EXPECT_GT(g_predicate_calls.load(), 0);
}

TEST_F(SetWindowPosHookTest, AfterRemovalTopMostWorksAgainOnTheUiThread) {
  ASSERT_TRUE(InstallSetWindowPosHook());
  EXPECT_TRUE(IsSetWindowPosHookInstalled());
  // While installed, at least one of the patched bytes differs from the original.
  EXPECT_NE(0, std::memcmp(before_, target_, inline_hook::kPatchSize));
  RemoveSetWindowPosHook();
  EXPECT_FALSE(IsSetWindowPosHookInstalled());
  EXPECT_EQ(0, std::memcmp(before_, target_, sizeof(before_)));

  TopLevelWindow window;
  ASSERT_NE(nullptr, window.hwnd) << "no desktop to create windows on";
  // With the hook still active, this setting would keep the window from becoming topmost, so the
  // result below tells the two states apart.
  g_ui_thread = true;
  g_predicate_calls = 0;
  EXPECT_TRUE(SetWindowPos(window.hwnd, HWND_TOPMOST, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_TRUE(window.topmost());
  EXPECT_EQ(0, g_predicate_calls.load()) << "no hook in the way any more";
}

TEST_F(SetWindowPosHookTest, InstallingAndRemovingTwiceIsHarmless) {
  ASSERT_TRUE(InstallSetWindowPosHook());
  // Copy of the patched code. A second install must leave it as it is: patching again would take
  // the hook's own jump for the original code.
  std::vector<uint8_t> patched(target_, target_ + 16);
  EXPECT_TRUE(InstallSetWindowPosHook());
  EXPECT_EQ(0, std::memcmp(patched.data(), target_, patched.size()));
  RemoveSetWindowPosHook();
  // With nothing installed, removal must not write to the function again.
  RemoveSetWindowPosHook();
  EXPECT_EQ(0, std::memcmp(before_, target_, sizeof(before_)));
  ASSERT_TRUE(InstallSetWindowPosHook());
  // Installing after a removal gives the same bytes as the first time.
  EXPECT_EQ(0, std::memcmp(patched.data(), target_, patched.size()));

  TopLevelWindow window;
  ASSERT_NE(nullptr, window.hwnd) << "no desktop to create windows on";
  g_ui_thread = true;
  EXPECT_TRUE(SetWindowPos(window.hwnd, HWND_TOPMOST, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  // The hook still does its work after the repeated calls: topmost is suppressed on the UI thread.
  EXPECT_FALSE(window.topmost());
}

TEST_F(SetWindowPosHookTest, DefaultCheckAsksTheEngineAboutItsUiThread) {
  // Null selects the default check in place of the predicate that SetUp installed.
  SetSetWindowPosHookPredicate(nullptr);
  g_cef_currently_on_calls = 0;
  g_cef_currently_on_thread = -1;
  ASSERT_TRUE(InstallSetWindowPosHook());
  TopLevelWindow window;
  ASSERT_NE(nullptr, window.hwnd) << "no desktop to create windows on";
  EXPECT_TRUE(SetWindowPos(window.hwnd, HWND_TOPMOST, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_GT(g_cef_currently_on_calls.load(), 0);
  EXPECT_EQ(static_cast<int>(TID_UI), g_cef_currently_on_thread.load());
  EXPECT_TRUE(window.topmost()) << "the stand-in says: not the UI thread";
}

// One per mover thread. The first two fields are set before the thread starts and only read
// afterwards; the counters are atomic because the test reads them while the thread runs.
struct MoverState {
  bool ui_thread;
  std::atomic<bool>* stop;
  std::atomic<long> calls{0};
  std::atomic<long> failures{0};
};

DWORD WINAPI MoveRepeatedly(void* param) {
  auto* state = static_cast<MoverState*>(param);
  // Set on the thread itself, since a thread_local written by the creator would change only the
  // creator's copy.
  t_ui_thread = state->ui_thread;
  // Created, moved, pumped and destroyed on this thread, as window ownership requires.
  TopLevelWindow window;
  if (!window.hwnd) {
    ++state->failures;
    return 1;
  }
  // Odd rounds ask for topmost and even ones for non-topmost, while x runs from 0 to 49 and starts
  // over; round 51 asks for topmost at x = 1. Consecutive calls therefore always differ.
  for (long i = 0; !state->stop->load(); ++i) {
    const HWND order = (i & 1) ? HWND_TOPMOST : HWND_NOTOPMOST;
    if (!SetWindowPos(window.hwnd, order, static_cast<int>(i % 50), 0, 100, 100, SWP_NOACTIVATE))
      ++state->failures;
    // Counts failed calls too, so it shows progress and not success.
    ++state->calls;
    // Every 16th round, so the window's messages do not pile up unread.
    if ((i & 15) == 0)
      PumpMessages();
  }
  return 0;
}

// Closes the handle even when an ASSERT leaves the test early. Closing it does not stop the
// thread.
struct OwnedHandle {
  explicit OwnedHandle(HANDLE h) : handle(h) {}
  ~OwnedHandle() {
    if (handle)
      CloseHandle(handle);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE handle;
};

TEST_F(SetWindowPosHookTest, ManyThreadsCallWhileTheHookComesAndGoes) {
  // The threads hold pointers to this flag and to the states below, so both must outlive them.
  std::atomic<bool> stop{false};
  constexpr int kThreads = 4;
  MoverState states[kThreads];
  std::vector<std::unique_ptr<OwnedHandle>> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Movers 1 and 3 count as the UI thread, 0 and 2 do not, so both paths of the hook are in use
    // at once.
    states[i].ui_thread = (i % 2) == 1;
    states[i].stop = &stop;
    threads.push_back(std::make_unique<OwnedHandle>(
        CreateThread(nullptr, 0, &MoveRepeatedly, &states[i], 0, nullptr)));
    ASSERT_NE(nullptr, threads.back()->handle);
  }
  // Waits up to 1000 x 10 ms, about ten seconds, until each mover has made a call or failed.
  // Otherwise the install rounds could be over before any thread calls the function.
  for (int i = 0; i < 1000; ++i) {
    bool all = true;
    for (const MoverState& state : states)
      all = all && (state.calls.load() > 0 || state.failures.load() > 0);
    if (all)
      break;
    Sleep(10);
  }
  int hook_failures = 0;
  // Patches and restores the code while other threads may be running it or be inside the hook. A
  // torn patch or a hook removed too early would show up as a crash or a failed call.
  for (int round = 0; round < 100; ++round) {
    if (!InstallSetWindowPosHook())
      ++hook_failures;
    RemoveSetWindowPosHook();
    if (IsSetWindowPosHookInstalled())
      ++hook_failures;
  }
  stop = true;
  std::vector<HANDLE> handles;
  for (const auto& t : threads)
    handles.push_back(t->handle);
  // Waits for all of them, because the final counters are read next and the threads must be done
  // before the locals they point to go away.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                  handles.data(), TRUE, 60000));
  EXPECT_EQ(0, hook_failures);
  for (const MoverState& state : states) {
    // No call may fail, whichever moment of installing or removing it met.
    EXPECT_EQ(0, state.failures.load());
    EXPECT_GT(state.calls.load(), 0);
  }
}

}  // namespace

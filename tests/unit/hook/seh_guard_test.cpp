// The structured-exception guard: faults, raised exceptions, C++ exceptions, nesting.
#include "common/seh_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace {

// Head of the thread's exception handler chain (fs:[0]).
void* ExceptionChainHead() {
  // The asm is marked volatile so the compiler has to read fs:0 afresh on each call. Without that
  // it could reuse an earlier value, and the before and after comparisons in the tests would hold
  // trivially.
  void* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

// The pointer itself is volatile, not the int it points to. The compiler must load it at each use
// and cannot know that it is null, so the faulting store stays in the program instead of being
// removed as undefined behaviour.
int* volatile g_null_pointer = nullptr;
// Read at run time for the same reason: a constant zero divisor could be folded away and no divide
// fault would happen.
volatile int g_zero = 0;
volatile int g_sink = 0;

// The flag protocol shared by the functions that fault or raise: set the bool before the fault
// and, where code can follow, clear it afterwards. A true flag in the test therefore proves both
// that the body was entered and that it did not resume past the fault. The volatile stores keep
// the compiler from merging the two writes.
void WriteToNull(void* reached) {
  *static_cast<volatile bool*>(reached) = true;
  *g_null_pointer = 1;
  *static_cast<volatile bool*>(reached) = false;  // never gets here
}

void DivideByZero(void* reached) {
  *static_cast<volatile bool*>(reached) = true;
  // Storing the quotient in a volatile keeps the division from being dropped as unused.
  g_sink = 10 / g_zero;
  *static_cast<volatile bool*>(reached) = false;
}

void IllegalInstruction(void* reached) {
  *static_cast<volatile bool*>(reached) = true;
  // On x86 this becomes an undefined instruction. The compiler treats it as not returning, so
  // there is no store after it to clear the flag.
  __builtin_trap();
}

void RaiseCustom(void* reached) {
  *static_cast<volatile bool*>(reached) = true;
  // With flags of 0 the exception is continuable. If a handler chose to resume, RaiseException
  // would return and the next line would clear the flag, which the test would notice.
  RaiseException(0xE0001234, 0, 0, nullptr);
  *static_cast<volatile bool*>(reached) = false;
}

void RaiseNonContinuable(void* reached) {
  *static_cast<volatile bool*>(reached) = true;
  // Resuming from a noncontinuable exception makes the system raise a different one, so seeing
  // this exact code shows that the guard unwound and did not try to continue.
  RaiseException(0xE0005678, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  *static_cast<volatile bool*>(reached) = false;
}

void ThrowCpp(void* reached) {
  *static_cast<volatile bool*>(reached) = true;
  // A C++ exception must stop at the guard too. It is reported as kGuardCppExceptionCode, and the
  // message text is not passed on.
  throw std::runtime_error("not for the host");
}

void ReturnNormally(void* reached) {
  *static_cast<volatile bool*>(reached) = true;
}

struct GuardCase {
  const char* name;
  void (*fn)(void*);
  // Expected result of RunGuarded: true if fn came back by itself, false if something escaped from
  // it.
  bool returns;
  DWORD code;
};

class SehGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(SehGuardTest, ReportsWhatEscaped) {
  const GuardCase& c = GetParam();
  void* chain = ExceptionChainHead();
  bool reached = false;
  // Starts with a value that no case expects, so even the 0 of the "returns" case must have been
  // written by RunGuarded.
  DWORD code = 0xdeadbeef;
  EXPECT_EQ(c.returns, RunGuarded(c.fn, &reached, &code));
  EXPECT_EQ(c.code, code);
  EXPECT_TRUE(reached);
  EXPECT_EQ(chain, ExceptionChainHead()) << "the guard's record is unlinked";
  // The thread goes on normally, and so does the next guard.
  bool again = false;
  // The code pointer is optional; null means the caller does not want the code.
  EXPECT_TRUE(RunGuarded(&ReturnNormally, &again, nullptr));
  EXPECT_TRUE(again);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes,
    SehGuardTest,
    ::testing::Values(
        GuardCase{"returns", &ReturnNormally, true, 0},
        GuardCase{"write_to_null", &WriteToNull, false, EXCEPTION_ACCESS_VIOLATION},
        GuardCase{"divide_by_zero", &DivideByZero, false, EXCEPTION_INT_DIVIDE_BY_ZERO},
        GuardCase{"illegal_instruction", &IllegalInstruction, false, EXCEPTION_ILLEGAL_INSTRUCTION},
        GuardCase{"raise_exception", &RaiseCustom, false, 0xE0001234},
        GuardCase{"raise_noncontinuable", &RaiseNonContinuable, false, 0xE0005678},
        GuardCase{"cpp_exception", &ThrowCpp, false, kGuardCppExceptionCode}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

// The inner guard takes the null write, then the same lambda raises 0xE0001234 outside the inner
// guard. Each code must end up with its own guard, and the first fault must not use up the outer
// one.
TEST(SehGuardNestingTest, InnerGuardCatchesFirstAndOuterStillGuards) {
  void* chain = ExceptionChainHead();
  struct Outer {
    bool inner_result = true;
    DWORD inner_code = 0;
    bool after_inner = false;
    void* chain_inside = nullptr;
  } outer;
  DWORD outer_code = 0;
  const bool outer_result = RunGuarded(
      [](void* p) {
        auto* o = static_cast<Outer*>(p);
        // Taken inside the outer guard, so this is the head that the inner guard has to put back.
        o->chain_inside = ExceptionChainHead();
        bool reached = false;
        o->inner_result = RunGuarded(&WriteToNull, &reached, &o->inner_code);
        // The outer record is at the head again once the inner guard is done.
        o->after_inner = ExceptionChainHead() == o->chain_inside;
        RaiseCustom(&reached);
      },
      &outer, &outer_code);
  EXPECT_FALSE(outer.inner_result);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), outer.inner_code);
  EXPECT_TRUE(outer.after_inner);
  EXPECT_FALSE(outer_result);
  EXPECT_EQ(0xE0001234u, outer_code);
  EXPECT_EQ(chain, ExceptionChainHead());
}

TEST(SehGuardNestingTest, FaultDeepInsideNestedGuardsIsCaughtByTheInnermost) {
  void* chain = ExceptionChainHead();
  struct Level {
    int depth;
    DWORD codes[4];
    bool results[4];
  } level = {0, {}, {}};
  // Four guards are stacked. The call below fills slot 0, then depths 0, 1 and 2 fill slots 1, 2
  // and 3, and the function at depth 3 faults. Only slot 3 reports false; the guards around it see
  // a normal return.
  void (*descend)(void*) = nullptr;
  // Static, so that the lambda can call itself without a capture. A lambda with captures would not
  // convert to a plain function pointer.
  static void (*s_descend)(void*);
  s_descend = [](void* p) {
    auto* l = static_cast<Level*>(p);
    const int here = l->depth++;
    if (here == 3) {
      *g_null_pointer = 3;
      return;
    }
    l->results[here + 1] = RunGuarded(s_descend, l, &l->codes[here + 1]);
  };
  descend = s_descend;
  level.results[0] = RunGuarded(descend, &level, &level.codes[0]);
  EXPECT_TRUE(level.results[0]);
  EXPECT_TRUE(level.results[1]);
  EXPECT_TRUE(level.results[2]);
  EXPECT_FALSE(level.results[3]);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), level.codes[3]);
  EXPECT_EQ(chain, ExceptionChainHead());
}

TEST(SehGuardRepeatTest, ThousandFaultsInARow) {
  void* chain = ExceptionChainHead();
  int caught = 0;
  // Even rounds divide by zero and odd rounds write to null, 500 of each, so two kinds of fault
  // alternate on one thread.
  for (int i = 0; i < 1000; ++i) {
    bool reached = false;
    DWORD code = 0;
    if (!RunGuarded(i % 2 ? &WriteToNull : &DivideByZero, &reached, &code) && reached && code != 0)
      ++caught;
  }
  EXPECT_EQ(1000, caught);
  EXPECT_EQ(chain, ExceptionChainHead());
  bool reached = false;
  EXPECT_TRUE(RunGuarded(&ReturnNormally, &reached, nullptr));
}

// Thread body. The handler chain belongs to the thread, so the only thing shared with the other
// threads is the atomic counter.
DWORD WINAPI FaultManyTimes(void* param) {
  auto* caught = static_cast<std::atomic<int>*>(param);
  for (int i = 0; i < 200; ++i) {
    bool reached = false;
    DWORD code = 0;
    if (!RunGuarded(&WriteToNull, &reached, &code) && code == EXCEPTION_ACCESS_VIOLATION)
      ++*caught;
  }
  return 0;
}

TEST(SehGuardRepeatTest, ThreadsGuardThemselvesIndependently) {
  std::atomic<int> caught{0};
  HANDLE threads[3];
  for (HANDLE& t : threads) {
    t = CreateThread(nullptr, 0, &FaultManyTimes, &caught, 0, nullptr);
    ASSERT_NE(nullptr, t);
  }
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, threads, TRUE, 60000));
  for (HANDLE t : threads)
    CloseHandle(t);
  // Three threads with 200 faults each.
  EXPECT_EQ(600, caught.load());
}

TEST(SehGuardCallableTest, RunsLambdasWithCaptures) {
  int value = 0;
  DWORD code = 1;
  EXPECT_TRUE(RunGuardedCall([&] { value = 41 + 1; }, &code));
  EXPECT_EQ(42, value);
  EXPECT_EQ(0u, code);

  EXPECT_FALSE(RunGuardedCall(
      [&] {
        // What the callable did before the fault is kept: value stays 7, nothing is rolled back.
        value = 7;
        *g_null_pointer = value;
      },
      &code));
  EXPECT_EQ(7, value);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), code);

  // Throws an int, so the guard cannot rely on the exception being derived from std::exception.
  const auto throwing = [] { throw 5; };
  EXPECT_FALSE(RunGuardedCall(throwing, &code));
  EXPECT_EQ(kGuardCppExceptionCode, code);
  EXPECT_FALSE(RunGuardedCall([] { RaiseException(0xE0000042, 0, 0, nullptr); }));
}

// Debugger output is raised as an exception and handled inside the system: it must not count.
TEST(SehGuardCallableTest, ExceptionsHandledInsideAreNotReported) {
  // Starts at 1, so the 0 checked below has to be written by the guard.
  DWORD code = 1;
  EXPECT_TRUE(RunGuardedCall(
      [] {
        OutputDebugStringA("seh guard test: narrow debugger output\n");
        OutputDebugStringW(L"seh guard test: wide debugger output\n");
      },
      &code));
  EXPECT_EQ(0u, code);
  // A guard inside a guard that handles its own fault.
  EXPECT_TRUE(
      RunGuardedCall([] { EXPECT_FALSE(RunGuardedCall([] { *g_null_pointer = 1; })); }, &code));
  EXPECT_EQ(0u, code);
}

TEST(SehGuardCallableTest, NothingToRunIsRefused) {
  DWORD code = 0;
  // A missing function is a refusal with its own code, not a call through null, and it works
  // without a code pointer as well.
  EXPECT_FALSE(RunGuarded(nullptr, nullptr, &code));
  EXPECT_EQ(kGuardNoFunctionCode, code);
  EXPECT_FALSE(RunGuarded(nullptr, nullptr, nullptr));
}

LRESULT CALLBACK FaultingWindowProcedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Only WM_APP faults. Creation, WM_NULL and destruction go to the default procedure, so the
  // window stays usable around the fault.
  if (msg == WM_APP)
    *g_null_pointer = 9;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// A fault in a callback called by system code: the system frames in between are unwound.
TEST(SehGuardCallableTest, FaultInsideAWindowProcedureCalledBySendMessage) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = &FaultingWindowProcedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"DzSehGuardTest";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
  ASSERT_NE(nullptr, hwnd);
  void* chain = ExceptionChainHead();
  DWORD code = 0;
  // The window belongs to this thread, so SendMessageW calls the procedure directly on this stack,
  // below the guard.
  EXPECT_FALSE(RunGuardedCall([&] { SendMessageW(hwnd, WM_APP, 0, 0); }, &code));
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), code);
  EXPECT_EQ(chain, ExceptionChainHead());
  // The window and the message machinery still work.
  EXPECT_EQ(0, SendMessageW(hwnd, WM_NULL, 0, 0));
  EXPECT_TRUE(DestroyWindow(hwnd));
}

}  // namespace

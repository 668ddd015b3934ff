// The host's response function: a plain __stdcall pointer per route that reaches its target
// while the route lives and stays harmless to call after it is gone.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "bridge/response_route.h"
#include "support/log_capture.h"

using namespace dz;

namespace {

using bridge::ResponseRoute;

// One call as Record saw it. The default values are placeholders; Record overwrites all four
// fields before it stores the entry.
struct Received {
  void* context = nullptr;
  long long query_id = 0;
  int code = 0;
  // The bare pointer is kept, so comparisons are by address and the text must outlive the entry;
  // the tests pass string literals or null.
  const wchar_t* response = nullptr;
};

// Shared by the tests that use Record, so each of them clears it first.
std::vector<Received> g_received;

void __cdecl Record(void* context, uint32_t low, uint32_t high, int code, const wchar_t* response) {
  Received r;
  r.context = context;
  // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
  // undefined. For example, high 0x12345678 and low 0x9ABCDEF0 join to 0x123456789ABCDEF0, and two
  // halves of 0xFFFFFFFF and 0xFFFFFFFE give -2.
  r.query_id = static_cast<long long>((static_cast<uint64_t>(high) << 32) | low);
  r.code = code;
  r.response = response;
  g_received.push_back(r);
}

// Calls `function` as any __stdcall caller does and notes the stack pointer before the
// arguments are pushed and after the call returned; the stack pointer is then put back anyway.
struct MeasuredCall {
  uint32_t id_low;
  uint32_t id_high;
  int32_t code;
  const wchar_t* response;
  DZ_ResponseFunction function;
  // Written by the assembly before the first push, at offset 20; esp_after follows at offset 24.
  uint32_t esp_before;
  uint32_t esp_after;
};
// Seven fields of four bytes, which holds only with 32-bit pointers. The assembly hard-codes the
// offsets 0 to 24, and this check does not notice two fields of equal size changing places.
static_assert(sizeof(MeasuredCall) == 28, "offsets used below");

void CallMeasured(MeasuredCall* call) {
  // The arguments go on the stack from right to left: response, code, high half, low half. The
  // struct's address sits in ESI, which a __stdcall function preserves, so it can still be used
  // after the call. Reloading ESP from the struct keeps this function intact even if the callee
  // removed the wrong number of bytes.
  asm volatile(
      "movl %%esp, 20(%0)\n\t"
      "pushl 12(%0)\n\t"
      "pushl 8(%0)\n\t"
      "pushl 4(%0)\n\t"
      "pushl 0(%0)\n\t"
      "call *16(%0)\n\t"
      "movl %%esp, 24(%0)\n\t"
      "movl 20(%0), %%esp\n\t"
      :
      : "S"(call)
      : "eax", "ecx", "edx", "memory", "cc");
}

TEST(ResponseRouteTest, EachFunctionReachesItsOwnTargetWithTheWholeQueryId) {
  g_received.clear();
  int first_object = 0, second_object = 0, other_object = 0;
  ResponseRoute first, second;
  // Both routes share Record, so the context pointer alone tells which route a call went through.
  DZ_ResponseFunction one = first.Function(&first_object, &Record);
  DZ_ResponseFunction two = second.Function(&second_object, &Record);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one, two);
  // The first binding stays.
  EXPECT_EQ(first.Function(&other_object, &Record), one);

  static const wchar_t kText[] = L"answer";
  struct Case {
    long long query_id;
    int code;
    const wchar_t* response;
  };
  // The ids would expose a lost or sign-extended half: -2 has its top bit set and
  // 0x7FFFFFFF00000000 has an empty low half. Null and the empty text must stay distinct.
  const Case cases[] = {
      {1, 0, kText},
      {0x123456789ABCDEF0LL, -3, nullptr},
      {-2, 1, kText},
      {0x7FFFFFFF00000000LL, -9999, L""},
  };
  for (const Case& c : cases) {
    one(c.query_id, c.code, c.response);
    // Stops before back() is used on an empty vector, which would be undefined.
    ASSERT_FALSE(g_received.empty());
    EXPECT_EQ(g_received.back().context, &first_object);
    EXPECT_EQ(g_received.back().query_id, c.query_id);
    EXPECT_EQ(g_received.back().code, c.code);
    EXPECT_EQ(g_received.back().response, c.response);
  }
  two(77, 2, kText);
  EXPECT_EQ(g_received.back().context, &second_object);
  EXPECT_EQ(g_received.back().query_id, 77);
}

TEST(ResponseRouteTest, TheFunctionRemovesExactlyItsFourArguments) {
  g_received.clear();
  int object = 0;
  ResponseRoute route;
  DZ_ResponseFunction function = route.Function(&object, &Record);
  for (int i = 0; i < 3; ++i) {
    // The id's high half is 0x80000000, so the round with i = 2 must deliver 0x8000000000000002
    // and the code -2.
    MeasuredCall call = {static_cast<uint32_t>(i), 0x80000000u, -i, L"x", function, 0, 0};
    CallMeasured(&call);
    EXPECT_EQ(call.esp_after, call.esp_before);
    // The size grows by exactly one per round, so a call delivered twice fails as well as a lost
    // one.
    ASSERT_EQ(g_received.size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(g_received.back().query_id,
              static_cast<long long>(0x8000000000000000ULL | static_cast<uint64_t>(i)));
  }
  // Also once the route is gone.
  std::unique_ptr<ResponseRoute> gone = std::make_unique<ResponseRoute>();
  // Taken while the route lives and called after reset(). The function must still remove its 16
  // bytes of arguments, or the caller's stack would be off.
  DZ_ResponseFunction stale = gone->Function(&object, &Record);
  gone.reset();
  MeasuredCall call = {5, 0, 0, L"x", stale, 0, 0};
  CallMeasured(&call);
  EXPECT_EQ(call.esp_after, call.esp_before);
}

TEST(ResponseRouteTest, AFunctionOfARouteThatIsGoneDoesNothingAndIsNeverHandedOutAgain) {
  g_received.clear();
  testlog::LogCapture log;
  int object = 0;
  std::set<DZ_ResponseFunction> seen;
  std::vector<DZ_ResponseFunction> stale;
  // More routes than one page of functions holds.
  for (int i = 0; i < 300; ++i) {
    // The route dies at the end of each round, while its function pointer stays in both
    // containers.
    ResponseRoute route;
    DZ_ResponseFunction function = route.Function(&object, &Record);
    ASSERT_NE(function, nullptr);
    // insert() reports false for an address already in the set, which is how a reused function
    // would show.
    EXPECT_TRUE(seen.insert(function).second) << "handed out twice: route " << i;
    stale.push_back(function);
  }
  for (size_t i = 0; i < stale.size(); ++i)
    stale[i](static_cast<long long>(i) + 1, 0, L"late");
  EXPECT_TRUE(g_received.empty());
  // The late calls use the ids 1 to 300, so this line belongs to the last of them.
  EXPECT_TRUE(log.Contains("onQueryReturn after the browser was released, dropped: query_id=300"));

  MEMORY_BASIC_INFORMATION info = {};
  // Asks for the protection of the page that holds the first function; exactly PAGE_EXECUTE_READ
  // means it is not writable.
  ASSERT_NE(VirtualQuery(reinterpret_cast<void*>(stale[0]), &info, sizeof(info)), 0u);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
}

// Atomic because the target sets both flags on the caller thread while the test thread reads them.
std::atomic<bool> g_inside{false};
std::atomic<bool> g_finished{false};

void __cdecl SlowTarget(void*, uint32_t, uint32_t, int, const wchar_t*) {
  // Set before the sleep, so the test can begin destroying the route while about 200 ms of the
  // call remain.
  g_inside = true;
  Sleep(200);
  g_finished = true;
}

TEST(ResponseRouteTest, DestroyingTheRouteWaitsForACallInFlight) {
  g_inside = false;
  g_finished = false;
  int object = 0;
  auto route = std::make_unique<ResponseRoute>();
  DZ_ResponseFunction function = route->Function(&object, &SlowTarget);
  std::thread caller([function] { function(1, 0, L"slow"); });
  // Without this wait the route could be gone before the call started, and the target would never
  // run.
  while (!g_inside)
    Sleep(1);
  // Must not return before SlowTarget does; the flag checked next is set at the end of that
  // function.
  route.reset();
  EXPECT_TRUE(g_finished) << "the route went away while its target still ran";
  // A joinable thread must be joined before its destructor runs, or the program terminates. The
  // check above is an EXPECT, so a failure still gets here.
  caller.join();
}

}  // namespace

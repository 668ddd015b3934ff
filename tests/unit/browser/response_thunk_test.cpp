// The per-object response function: a plain __stdcall pointer that reaches its own object.
#include <gtest/gtest.h>

#include <vector>

#include "browser/response_thunk.h"

namespace {

struct Received {
  void* context = nullptr;
  long long query_id = 0;
  int code = 0;
  const wchar_t* response = nullptr;
};

std::vector<Received> g_received;

// Joins the two halves of the query id, which arrive as separate 32-bit arguments: 0x12345678 and
// 0x9ABCDEF0 give 0x123456789ABCDEF0. The high half is widened first, because shifting a 32-bit
// value by 32 is undefined.
void __cdecl Record(void* context, uint32_t low, uint32_t high, int code, const wchar_t* response) {
  Received r;
  r.context = context;
  r.query_id = static_cast<long long>((static_cast<uint64_t>(high) << 32) | low);
  r.code = code;
  r.response = response;
  g_received.push_back(r);
}

struct CallCase {
  long long query_id;
  int code;
  const wchar_t* response;
};

TEST(ResponseThunkTest, EachThunkReachesItsOwnContextWithTheWholeQueryId) {
  g_received.clear();
  int first_object = 0;
  int second_object = 0;
  ResponseThunk first(&first_object, &Record);
  ResponseThunk second(&second_object, &Record);
  ASSERT_NE(first.function(), nullptr);
  ASSERT_NE(second.function(), nullptr);
  EXPECT_NE(first.function(), second.function());

  static const wchar_t kText[] = L"answer";
  // The ids cover a small value, bits in both halves, a negative number and an empty low half.
  // Responses are compared as addresses, so the pointer must arrive unchanged, null included.
  const CallCase cases[] = {
      {1, 0, kText},
      {0x123456789ABCDEF0LL, -3, nullptr},
      {-2, 1, kText},
      {0x7FFFFFFF00000000LL, -9999, L""},
  };
  for (const auto& c : cases) {
    DZ_ResponseFunction respond = first.function();
    respond(c.query_id, c.code, c.response);
    ASSERT_FALSE(g_received.empty());
    EXPECT_EQ(g_received.back().context, &first_object);
    EXPECT_EQ(g_received.back().query_id, c.query_id);
    EXPECT_EQ(g_received.back().code, c.code);
    EXPECT_EQ(g_received.back().response, c.response);
  }
  second.function()(77, 2, kText);
  EXPECT_EQ(g_received.back().context, &second_object);
  EXPECT_EQ(g_received.back().query_id, 77);
}

// Calls `fn` the way any __stdcall caller does and notes the stack pointer before the arguments
// are pushed and after the call returned; the stack pointer is then put back in any case.
struct MeasuredCall {
  uint32_t id_low;
  uint32_t id_high;
  int32_t code;
  const wchar_t* response;
  DZ_ResponseFunction function;
  uint32_t esp_before;
  uint32_t esp_after;
};
// Seven fields of four bytes each, which holds only for 32-bit pointers; the assembly addresses
// them by fixed offsets from 0 to 24.
static_assert(sizeof(MeasuredCall) == 28, "offsets used below");

void CallMeasured(MeasuredCall* call) {
  // Pushes the arguments from last to first, 16 bytes in all. A callee that did not remove them
  // would leave esp_after 16 below esp_before. The struct's address sits in esi, which a called
  // function must preserve, so it is still valid after the call.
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

TEST(ResponseThunkTest, TheThunkRemovesExactlyItsFourArguments) {
  g_received.clear();
  int object = 0;
  ResponseThunk thunk(&object, &Record);
  for (int i = 0; i < 3; ++i) {
    // The high half sets the sign bit, so a lost or swapped half would show in the id.
    MeasuredCall call = {static_cast<uint32_t>(i), 0x80000000u, -i, L"x", thunk.function(), 0, 0};
    CallMeasured(&call);
    EXPECT_EQ(call.esp_after, call.esp_before);
    ASSERT_EQ(g_received.size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(g_received.back().query_id,
              static_cast<long long>(0x8000000000000000ULL | static_cast<uint64_t>(i)));
    EXPECT_EQ(g_received.back().code, -i);
  }
}

TEST(ResponseThunkTest, TheCodePageIsExecuteOnly) {
  int object = 0;
  ResponseThunk thunk(&object, &Record);
  MEMORY_BASIC_INFORMATION info = {};
  ASSERT_NE(VirtualQuery(reinterpret_cast<void*>(thunk.function()), &info, sizeof(info)), 0u);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
}

TEST(ResponseThunkTest, TheCodePageIsReleasedWithTheThunk) {
  int object = 0;
  void* page = nullptr;
  {
    ResponseThunk thunk(&object, &Record);
    // Only the address is kept; it is queried after the thunk is gone but never called.
    page = reinterpret_cast<void*>(thunk.function());
  }
  MEMORY_BASIC_INFORMATION info = {};
  // VirtualQuery also succeeds for an address without memory behind it and then reports the region
  // as free.
  ASSERT_NE(VirtualQuery(page, &info, sizeof(info)), 0u);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
}

}  // namespace

#include "bridge/response_route.h"

#include <windows.h>

#include <array>
#include <cstring>
#include <deque>
#include <shared_mutex>

#include "log/logger.h"

#include <fmt/format.h>

namespace dz {

namespace bridge {

struct ResponseSlot {
  // Shared while a call runs the target; exclusive to bind and to unbind.
  std::shared_mutex lock;
  void* context = nullptr;                 // guarded by lock
  ResponseRoute::Target target = nullptr;  // guarded by lock; null: unbound, or the route is gone
  DZ_ResponseFunction function = nullptr;  // constant once its page is written
};

namespace {

using riveve::log::Logger;

// The code of one slot, with its slot and the forwarder patched in:
//   push dword [esp+16]   ; response   (each push moves the next argument to [esp+16])
//   push dword [esp+16]   ; code
//   push dword [esp+16]   ; id high half
//   push dword [esp+16]   ; id low half
//   push imm32            ; the slot
//   mov  eax, imm32       ; Forward
//   call eax
//   add  esp, 20          ; Forward is __cdecl
//   ret  16               ; the host's four slots
constexpr uint8_t kCode[] = {
    0xFF, 0x74, 0x24, 0x10,        //
    0xFF, 0x74, 0x24, 0x10,        //
    0xFF, 0x74, 0x24, 0x10,        //
    0xFF, 0x74, 0x24, 0x10,        //
    0x68, 0x00, 0x00, 0x00, 0x00,  // the slot at offset 17
    0xB8, 0x00, 0x00, 0x00, 0x00,  // Forward at offset 22
    0xFF, 0xD0,                    //
    0x83, 0xC4, 0x14,              //
    0xC2, 0x10, 0x00,              //
};
constexpr size_t kSlotOffset = 17;
constexpr size_t kForwardOffset = 22;
constexpr size_t kSlotBytes = 36;  // the code, rounded up to 4 bytes
constexpr size_t kPageBytes = 4096;
constexpr size_t kSlotsPerPage = kPageBytes / kSlotBytes;

static_assert(sizeof(void*) == 4, "the response functions are 32-bit x86 code");
static_assert(sizeof(kCode) <= kSlotBytes, "slot size");

// Entered straight from the host's call; its stack may be aligned to 4 bytes only. No exception
// leaves it.
__attribute__((force_align_arg_pointer)) void __cdecl Forward(void* slot_pointer,
                                                              uint32_t id_low,
                                                              uint32_t id_high,
                                                              int code,
                                                              const wchar_t* response) {
  auto* slot = static_cast<ResponseSlot*>(slot_pointer);
  try {
    std::shared_lock<std::shared_mutex> guard(slot->lock);
    if (!slot->target) {
      const auto query_id = static_cast<long long>((static_cast<uint64_t>(id_high) << 32) |
                                                   static_cast<uint64_t>(id_low));
      Logger::get("")->debug(
          fmt::format("onQueryReturn after the browser was released, dropped: query_id={}, ret={}",
                      query_id, code));
      return;
    }
    slot->target(slot->context, id_low, id_high, code, response);
  } catch (const std::exception& e) {
    Logger::get("")->error(fmt::format("onQueryReturn failed: {}", e.what()));
  } catch (...) {
    Logger::get("")->error("onQueryReturn failed");
  }
}

// Slots are made a page at a time, every slot of a page written before the page becomes
// executable, and never freed or handed out twice.
class SlotPool {
 public:
  static SlotPool& Get() {
    static SlotPool pool;
    return pool;
  }

  ResponseSlot* Take() {
    std::lock_guard<std::mutex> guard(lock_);
    if (next_ == kSlotsPerPage) {
      if (!AddPage())
        return nullptr;
      next_ = 0;
    }
    return &pages_.back()[next_++];
  }

 private:
  using Page = std::array<ResponseSlot, kSlotsPerPage>;

  bool AddPage() {
    void* memory = VirtualAlloc(nullptr, kPageBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!memory) {
      Logger::get("")->error(
          fmt::format("response function: VirtualAlloc failed, error={}", GetLastError()));
      return false;
    }
    pages_.emplace_back();
    Page& page = pages_.back();
    auto* code = static_cast<uint8_t*>(memory);
    const uint32_t forward = reinterpret_cast<uint32_t>(&Forward);
    for (size_t i = 0; i < kSlotsPerPage; ++i) {
      uint8_t* at = code + i * kSlotBytes;
      const uint32_t slot = reinterpret_cast<uint32_t>(&page[i]);
      std::memcpy(at, kCode, sizeof(kCode));
      std::memcpy(at + kSlotOffset, &slot, sizeof(slot));
      std::memcpy(at + kForwardOffset, &forward, sizeof(forward));
      page[i].function = reinterpret_cast<DZ_ResponseFunction>(at);
    }
    DWORD previous = 0;
    if (!VirtualProtect(memory, kPageBytes, PAGE_EXECUTE_READ, &previous)) {
      Logger::get("")->error(
          fmt::format("response function: VirtualProtect failed, error={}", GetLastError()));
      pages_.pop_back();
      VirtualFree(memory, 0, MEM_RELEASE);
      return false;
    }
    FlushInstructionCache(GetCurrentProcess(), memory, kPageBytes);
    return true;
  }

  std::mutex lock_;
  std::deque<Page> pages_;       // never shrinks once a page is executable
  size_t next_ = kSlotsPerPage;  // the next free slot of the last page
};

}  // namespace

ResponseRoute::~ResponseRoute() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!slot_)
    return;
  std::unique_lock<std::shared_mutex> unbind(slot_->lock);  // waits for calls in flight
  slot_->target = nullptr;
  slot_->context = nullptr;
}

DZ_ResponseFunction ResponseRoute::Function(void* context, Target target) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!slot_) {
    ResponseSlot* slot = SlotPool::Get().Take();
    if (!slot)
      return nullptr;
    std::unique_lock<std::shared_mutex> bind(slot->lock);
    slot->context = context;
    slot->target = target;
    slot_ = slot;
  }
  return slot_->function;
}

}  // namespace bridge

}  // namespace dz

#include "api/hook/inline_hook.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "log/logger.h"

namespace dz {

namespace inline_hook {

using riveve::log::Logger;

InlineHook::~InlineHook() {
  bool removed = false;
  {
    // Quietly: when the library is unloaded the logger may already be gone.
    PatchLock lock(true);
    std::string error;
    removed = RemoveLocked(&error);
  }
  // A hook left in place (someone patched over it) still leads callers through the trampoline.
  if (removed)
    FreeTrampoline(trampoline_.exchange(nullptr));
}

bool InlineHook::IsInstalled() const {
  PatchLock lock(false);
  return installed_;
}

bool InlineHook::BuildTrampoline(uint8_t* code, std::string* error) {
  std::vector<Relocation::Boundary> boundaries;
  void* memory = CreateTrampoline(code, kPatchSize, &boundaries, error);
  if (!memory)
    return false;
  std::memcpy(original_, code, kPatchSize);
  boundaries_ = std::move(boundaries);
  target_ = code;
  trampoline_.store(memory, std::memory_order_release);
  return true;
}

bool InlineHook::InstallLocked(void* target, void* detour, std::string* error) {
  if (!target || !detour) {
    *error = "no function or no detour given";
    return false;
  }
  if (installed_) {
    if (target == target_ && detour == detour_)
      return true;
    *error = fmt::format("already installed on {} with another detour", target_);
    return false;
  }
  if (target_ && target_ != target) {
    *error = fmt::format("this hook belongs to the function at {}", target_);
    return false;
  }
  auto* code = static_cast<uint8_t*>(target);
  if (!trampoline_.load(std::memory_order_relaxed)) {
    if (!BuildTrampoline(code, error))
      return false;
  } else if (ReadableBytes(code, kPatchSize) != kPatchSize ||
             std::memcmp(code, original_, kPatchSize) != 0) {
    *error = "the function changed since its trampoline was built";
    return false;
  }

  const uintptr_t at = reinterpret_cast<uintptr_t>(code);
  const uintptr_t trampoline = reinterpret_cast<uintptr_t>(trampoline_.load());
  patch_[0] = 0xe9;
  const uint32_t rel = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(detour) - (at + 5));
  std::memcpy(patch_ + 1, &rel, 4);
  const std::vector<Relocation::Boundary>& boundaries = boundaries_;
  // A thread stopped between instructions of the replaced bytes continues at the same
  // instruction in the trampoline.
  auto to_trampoline = [&boundaries, trampoline](size_t offset, uintptr_t* moved) {
    for (const Relocation::Boundary& b : boundaries) {
      if (b.source_offset == offset) {
        *moved = trampoline + b.relocated_offset;
        return true;
      }
    }
    return false;  // not an instruction start: no stopped thread can be there
  };
  if (!WriteCode(code, original_, patch_, to_trampoline, error))
    return false;
  detour_ = detour;
  installed_ = true;
  return true;
}

bool InlineHook::Install(void* target, void* detour) {
  std::string error;
  bool done = false;
  bool already = false;
  {
    PatchLock lock(true);
    already = installed_;
    done = InstallLocked(target, detour, &error);
  }
  if (done) {
    if (!already)
      Logger::get("")->debug(fmt::format("inline hook installed at {} -> {}", target, detour));
    return true;
  }
  Logger::get("")->error(fmt::format("inline hook at {} refused: {}", target, error));
  return false;
}

bool InlineHook::RemoveLocked(std::string* error) {
  if (!installed_)
    return true;
  if (std::memcmp(target_, patch_, kPatchSize) != 0) {
    *error = "the patched bytes were changed by someone else; left as they are";
    return false;
  }
  // A thread stopped in the trampoline simply runs on there: the trampoline stays. Inside the
  // jump no thread can stand but at its first byte, which is a valid entry either way.
  auto nowhere = [](size_t, uintptr_t*) { return false; };
  if (!WriteCode(static_cast<uint8_t*>(target_), patch_, original_, nowhere, error))
    return false;
  installed_ = false;
  return true;
}

bool InlineHook::Remove() {
  std::string error;
  bool was_installed = false;
  bool removed = false;
  void* target = nullptr;
  {
    PatchLock lock(true);
    was_installed = installed_;
    target = target_;
    removed = RemoveLocked(&error);
  }
  if (removed) {
    if (was_installed)
      Logger::get("")->debug(fmt::format("inline hook removed from {}", target));
    return true;
  }
  Logger::get("")->error(fmt::format("inline hook at {} not removed: {}", target, error));
  return false;
}

}  // namespace inline_hook

}  // namespace dz

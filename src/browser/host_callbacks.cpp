/*
 * Stores the host's callbacks for one browser and hands out copies of them. Setters and getters
 * take the same lock for just the length of one assignment or copy, and the caller invokes the
 * copied function afterwards with the lock free. A host callback can therefore register or reset
 * callbacks from inside its own call without deadlocking. A copy taken before a change still calls
 * the old function with the old user data, so the host must keep both valid until such calls are
 * over.
 */
#include "browser/host_callbacks.h"

#include <fmt/format.h>

#include "log/logger.h"

namespace dz {

namespace {

// Callback and user data are set as a pair; a null callback also drops the user data, so an
// emptied slot keeps no stale pointer.
template <class Function>
HostCallbacks::Slot<Function> MakeSlot(Function callback, void* user_data) {
  HostCallbacks::Slot<Function> slot;
  slot.callback = callback;
  slot.user_data = callback ? user_data : nullptr;
  return slot;
}

}  // namespace

// Formatting and logging can throw themselves. That is swallowed, because this runs while a host
// failure is being contained and must not raise a new one. The code is padded to eight hex digits:
// 5 is logged as 0x00000005.
void ReportHostCallbackFailure(const char* what, DWORD code) {
  try {
    riveve::log::Logger::get("")->error(
        fmt::format("the host's {} callback failed (exception 0x{:08X}); carrying on", what,
                    static_cast<unsigned>(code)));
  } catch (...) {
  }
}

void HostCallbacks::SetCreated(DZ_CreatedCallback callback, void* user_data) {
  std::lock_guard<std::mutex> guard(lock_);
  on_created_ = MakeSlot(callback, user_data);
}

void HostCallbacks::SetLoadEnd(DZ_LoadEndCallback callback, void* user_data) {
  std::lock_guard<std::mutex> guard(lock_);
  on_load_end_ = MakeSlot(callback, user_data);
}

void HostCallbacks::SetTitleChanged(DZ_TitleChangedCallback callback, void* user_data) {
  std::lock_guard<std::mutex> guard(lock_);
  on_title_changed_ = MakeSlot(callback, user_data);
}

void HostCallbacks::SetCrashed(DZ_CrashedCallback callback) {
  std::lock_guard<std::mutex> guard(lock_);
  on_crashed_ = MakeSlot(callback, nullptr);
}

void HostCallbacks::SetReload(DZ_ReloadCallback callback) {
  std::lock_guard<std::mutex> guard(lock_);
  on_reload_ = MakeSlot(callback, nullptr);
}

void HostCallbacks::SetSessionReleased(DZ_SessionReleasedCallback callback, void* user_data) {
  std::lock_guard<std::mutex> guard(lock_);
  on_session_released_ = MakeSlot(callback, user_data);
}

void HostCallbacks::SetRequest(DZ_RequestCallback callback, void* user_data) {
  std::lock_guard<std::mutex> guard(lock_);
  on_request_ = MakeSlot(callback, user_data);
}

// The user value is an integer, not a pointer, so this slot has its own type and does not go
// through MakeSlot.
void HostCallbacks::SetResIntercept(DZ_ResInterceptCallback callback, int user_value) {
  std::lock_guard<std::mutex> guard(lock_);
  res_intercept_.callback = callback;
  res_intercept_.user_value = callback ? user_value : 0;
}

// Unlike the single-purpose setters, this one neither replaces nor clears: a second registration
// for index 2 returns 0 and the first stays. Only ResetEventsAndInterception makes the index free
// again.
int HostCallbacks::SetEventNotify(unsigned index,
                                  DZ_EventNotifyCallback callback,
                                  void* user_data) {
  if (index >= kEventCount || !callback)
    return 0;
  std::lock_guard<std::mutex> guard(lock_);
  EventSlot& slot = events_[index];
  if (slot.callback)
    return 0;
  slot.callback = callback;
  slot.index = static_cast<int>(index);
  slot.user_data = user_data;
  return 1;
}

// The seven single-purpose slots keep their registrations.
void HostCallbacks::ResetEventsAndInterception() {
  std::lock_guard<std::mutex> guard(lock_);
  events_.fill(EventSlot());
  res_intercept_ = InterceptSlot();
}

HostCallbacks::Slot<DZ_CreatedCallback> HostCallbacks::created() const {
  std::lock_guard<std::mutex> guard(lock_);
  return on_created_;
}

HostCallbacks::Slot<DZ_LoadEndCallback> HostCallbacks::load_end() const {
  std::lock_guard<std::mutex> guard(lock_);
  return on_load_end_;
}

HostCallbacks::Slot<DZ_TitleChangedCallback> HostCallbacks::title_changed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return on_title_changed_;
}

HostCallbacks::Slot<DZ_CrashedCallback> HostCallbacks::crashed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return on_crashed_;
}

HostCallbacks::Slot<DZ_ReloadCallback> HostCallbacks::reload() const {
  std::lock_guard<std::mutex> guard(lock_);
  return on_reload_;
}

HostCallbacks::Slot<DZ_SessionReleasedCallback> HostCallbacks::session_released() const {
  std::lock_guard<std::mutex> guard(lock_);
  return on_session_released_;
}

HostCallbacks::Slot<DZ_RequestCallback> HostCallbacks::request() const {
  std::lock_guard<std::mutex> guard(lock_);
  return on_request_;
}

HostCallbacks::InterceptSlot HostCallbacks::res_intercept() const {
  std::lock_guard<std::mutex> guard(lock_);
  return res_intercept_;
}

HostCallbacks::EventSlot HostCallbacks::event(unsigned index) const {
  // The index is checked before the array is touched. The empty slot tests false, so a caller sees
  // a bad index just as it sees an unregistered event.
  if (index >= kEventCount)
    return EventSlot();
  std::lock_guard<std::mutex> guard(lock_);
  return events_[index];
}

}  // namespace dz

// The host's callback registrations of one browser. Registrations come from any host thread
// while events fire on the home thread, so every slot is read and written under one lock;
// callers take a copy of a slot and call the host without holding it.
#pragma once

#include <array>
#include <mutex>

#include "DoZurEzu.h"
#include "common/seh_guard.h"

namespace dz {

// Runs call(), which calls one host function. A C++ or structured exception leaving the host's
// code is stopped here and logged at error level with `what`, so a faulty callback cannot end
// the thread that delivers it.
template <class Call>
void CallHost(const char* what, Call&& call);
void ReportHostCallbackFailure(const char* what, DWORD code);

template <class Call>
void CallHost(const char* what, Call&& call) {
  DWORD code = 0;
  if (!RunGuardedCall(call, &code))
    ReportHostCallbackFailure(what, code);
}

class HostCallbacks {
 public:
  static constexpr unsigned kEventCount = 9;

  template <class Function>
  struct Slot {
    Function callback = nullptr;
    void* user_data = nullptr;
    explicit operator bool() const { return callback != nullptr; }
  };
  struct EventSlot {
    DZ_EventNotifyCallback callback = nullptr;
    int index = 0;
    void* user_data = nullptr;
    explicit operator bool() const { return callback != nullptr; }
  };
  struct InterceptSlot {
    DZ_ResInterceptCallback callback = nullptr;
    int user_value = 0;
    explicit operator bool() const { return callback != nullptr; }
  };

  // Single-purpose callbacks: a registration replaces the slot, a null callback empties it.
  void SetCreated(DZ_CreatedCallback callback, void* user_data);
  void SetLoadEnd(DZ_LoadEndCallback callback, void* user_data);
  void SetTitleChanged(DZ_TitleChangedCallback callback, void* user_data);
  void SetCrashed(DZ_CrashedCallback callback);
  void SetReload(DZ_ReloadCallback callback);
  void SetSessionReleased(DZ_SessionReleasedCallback callback, void* user_data);
  void SetRequest(DZ_RequestCallback callback, void* user_data);
  void SetResIntercept(DZ_ResInterceptCallback callback, int user_value);

  // Event-notify callbacks: 1 when stored; 0 for an index above 8, a slot already filled (the
  // first registration stays) or a null callback.
  int SetEventNotify(unsigned index, DZ_EventNotifyCallback callback, void* user_data);
  // Empties the nine event slots and the interception registration.
  void ResetEventsAndInterception();

  Slot<DZ_CreatedCallback> created() const;
  Slot<DZ_LoadEndCallback> load_end() const;
  Slot<DZ_TitleChangedCallback> title_changed() const;
  Slot<DZ_CrashedCallback> crashed() const;
  Slot<DZ_ReloadCallback> reload() const;
  Slot<DZ_SessionReleasedCallback> session_released() const;
  Slot<DZ_RequestCallback> request() const;
  InterceptSlot res_intercept() const;
  // An empty slot for an index above 8.
  EventSlot event(unsigned index) const;

 private:
  mutable std::mutex lock_;
  Slot<DZ_CreatedCallback> on_created_;
  Slot<DZ_LoadEndCallback> on_load_end_;
  Slot<DZ_TitleChangedCallback> on_title_changed_;
  Slot<DZ_CrashedCallback> on_crashed_;
  Slot<DZ_ReloadCallback> on_reload_;
  Slot<DZ_SessionReleasedCallback> on_session_released_;
  Slot<DZ_RequestCallback> on_request_;
  InterceptSlot res_intercept_;
  std::array<EventSlot, kEventCount> events_;
};

}  // namespace dz

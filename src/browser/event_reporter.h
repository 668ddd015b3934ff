// The host callbacks of one browser's events. One table says, for every event, what the
// event-notify callback receives, which single-purpose callback stands in when no event-notify
// callback is registered for it, and whether it is heard while the browser is closing. The rule
// is the same for all events: the event-notify callback wins, else the single-purpose callback.
//
// Threads: only on the browser's home thread (asserted), like every host callback of a browser.
#pragma once

#include <windows.h>

#include <string>

#include "browser/event_documents.h"
#include "browser/host_callbacks.h"

namespace dz {

// The event-notify indexes (0-8) of a browser's events.
enum class HostEvent : unsigned {
  kLoadError = 0,
  kLoadEnd = 1,
  kTitleChanged = 2,
  kCreated = 3,
  kRenderTerminated = 4,
  kCrashReload = 5,
  kNotifyMessage = 6,
  kResourceLoadError = 7,
  kAddressChanged = 8,
};

// What one event says. Each event reads the fields its table row names.
struct EventDetails {
  std::wstring url;            // load end, load error, address change; the resource's for event 7
  std::wstring text;           // title, error text, notify message
  std::wstring frame_url;      // event 7
  int code = 0;                // network error code, termination status
  int http_status = 0;         // load end, event 7
  eventdocs::LoadTimes times;  // load end
};

class EventReporter {
 public:
  enum class Outcome {
    kEventNotify,    // the event-notify callback was called
    kSinglePurpose,  // the single-purpose callback was called
    kNobody,         // nothing registered, or the single-purpose one keeps quiet while closing
    kSuppressed,     // an event-notify callback is registered but keeps quiet while closing
  };

  EventReporter(const HostCallbacks& callbacks, int browser_handle, DWORD home_thread_id)
      : callbacks_(callbacks), browser_handle_(browser_handle), home_thread_id_(home_thread_id) {}
  EventReporter(const EventReporter&) = delete;
  EventReporter& operator=(const EventReporter&) = delete;

  // Tells the host of `event`. `closing`: the browser is closing, which silences every event but
  // the event-notify callback of event 3.
  Outcome Report(HostEvent event, const EventDetails& details, bool closing) const;

 private:
  const HostCallbacks& callbacks_;
  const int browser_handle_;
  const DWORD home_thread_id_;
};

}  // namespace dz

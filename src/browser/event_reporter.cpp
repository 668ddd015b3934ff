/*
 * Turns one browser event into at most one call to the host. Report finds the event's row in
 * kRules, takes a copy of the registered event-notify slot, has the row's document function build
 * the JSON from EventDetails, and makes the call through CallHost. With no such slot, the row's
 * fallback looks up the older-style callback for the same event and calls that instead. The small
 * functions above the table only adapt EventDetails to one shared signature, so that a table row
 * can point at them.
 */
#include "browser/event_reporter.h"

#include <iterator>

#include "common/string_convert.h"
#include "threading/thread_checks.h"

namespace dz {

namespace {

using Document = std::string (*)(const EventDetails&);
// Calls the single-purpose callback when it is registered; false when it is not.
using SinglePurpose = bool (*)(const HostCallbacks&, int browser_handle, const EventDetails&);

struct EventRule {
  HostEvent event;
  // The event-notify callback also hears it while the browser is closing.
  bool while_closing;
  Document document;       // null: the event-notify callback gets no document
  SinglePurpose fallback;  // null: the event has only the event-notify callback
};

// The code field is the network error here; TerminatedDocument reads the same field as the
// termination status.
std::string LoadErrorDocument(const EventDetails& d) {
  return eventdocs::LoadError(d.code, d.text, d.url);
}
std::string LoadEndDocument(const EventDetails& d) {
  return eventdocs::LoadEnd(d.times, d.http_status, d.url);
}
std::string TitleDocument(const EventDetails& d) {
  return eventdocs::TitleChanged(d.text);
}
std::string TerminatedDocument(const EventDetails& d) {
  return eventdocs::RenderProcessTerminated(d.code);
}
std::string NotifyDocument(const EventDetails& d) {
  return eventdocs::NotifyMessage(d.text);
}
// The frame's address goes before the resource's. Both are wide strings, so the compiler would not
// notice a swap.
std::string ResourceErrorDocument(const EventDetails& d) {
  return eventdocs::ResourceLoadError(d.code, d.frame_url, d.url, d.http_status);
}
std::string AddressDocument(const EventDetails& d) {
  return eventdocs::AddressChanged(d.url);
}

// The result says whether a callback was registered, not whether it succeeded: one that throws is
// logged by CallHost and still counts as called.
bool CallCreated(const HostCallbacks& callbacks, int, const EventDetails&) {
  const auto slot = callbacks.created();
  if (slot)
    CallHost("browser-created", [&] { slot.callback(slot.user_data); });
  return static_cast<bool>(slot);
}
bool CallLoadEnd(const HostCallbacks& callbacks, int, const EventDetails& d) {
  const auto slot = callbacks.load_end();
  if (slot) {
    // The converted text is a local that outlives the call, so the host's pointer is good only
    // until its callback returns.
    const std::string text = WideToAnsi(d.url);
    CallHost("load-end", [&] { slot.callback(text.c_str(), slot.user_data); });
  }
  return static_cast<bool>(slot);
}
bool CallTitleChanged(const HostCallbacks& callbacks, int, const EventDetails& d) {
  const auto slot = callbacks.title_changed();
  if (slot) {
    const std::string text = WideToAnsi(d.text);
    CallHost("title-changed", [&] { slot.callback(text.c_str(), slot.user_data); });
  }
  return static_cast<bool>(slot);
}
// This callback has no user data and is not told the termination status; the browser handle is all
// it gets.
bool CallCrashed(const HostCallbacks& callbacks, int browser_handle, const EventDetails&) {
  const auto slot = callbacks.crashed();
  if (slot)
    CallHost("crash", [&] { slot.callback(browser_handle); });
  return static_cast<bool>(slot);
}
bool CallReload(const HostCallbacks& callbacks, int browser_handle, const EventDetails&) {
  const auto slot = callbacks.reload();
  if (slot)
    CallHost("reload", [&] { slot.callback(browser_handle); });
  return static_cast<bool>(slot);
}

// Indexed by the event's number.
constexpr EventRule kRules[] = {
    {HostEvent::kLoadError, false, &LoadErrorDocument, nullptr},
    {HostEvent::kLoadEnd, false, &LoadEndDocument, &CallLoadEnd},
    {HostEvent::kTitleChanged, false, &TitleDocument, &CallTitleChanged},
    {HostEvent::kCreated, true, nullptr, &CallCreated},
    {HostEvent::kRenderTerminated, false, &TerminatedDocument, &CallCrashed},
    {HostEvent::kCrashReload, false, nullptr, &CallReload},
    {HostEvent::kNotifyMessage, false, &NotifyDocument, nullptr},
    {HostEvent::kResourceLoadError, false, &ResourceErrorDocument, nullptr},
    {HostEvent::kAddressChanged, false, &AddressDocument, nullptr},
};
static_assert(std::size(kRules) == HostCallbacks::kEventCount, "one rule per event");

// Runs at compile time. If the load-end row stood first, its number 1 would differ from position 0
// and the build would stop, instead of Report using the wrong row.
constexpr bool RulesInOrder() {
  for (unsigned i = 0; i < std::size(kRules); ++i) {
    if (static_cast<unsigned>(kRules[i].event) != i)
      return false;
  }
  return true;
}
static_assert(RulesInOrder(), "the rules are indexed by event number");

}  // namespace

EventReporter::Outcome EventReporter::Report(HostEvent event,
                                             const EventDetails& details,
                                             bool closing) const {
  DZ_DCHECK_ON_HOME_THREAD(home_thread_id_);
  const EventRule& rule = kRules[static_cast<unsigned>(event)];
  if (const HostCallbacks::EventSlot slot = callbacks_.event(static_cast<unsigned>(event))) {
    // A registered but silenced slot ends here and does not fall through to the single-purpose
    // callback. A load error while closing gives kSuppressed; the created event goes on.
    if (closing && !rule.while_closing)
      return Outcome::kSuppressed;
    const std::string document = rule.document ? rule.document(details) : std::string();
    // The length is in UTF-8 bytes without the terminating null. Events without a document pass a
    // null pointer and 0, not an empty string.
    CallHost("event-notify", [&] {
      slot.callback(slot.index, browser_handle_, slot.user_data,
                    rule.document ? document.c_str() : nullptr,
                    rule.document ? static_cast<int>(document.size()) : 0);
    });
    return Outcome::kEventNotify;
  }
  // Closing silences every fallback, even that of the created event, whose while_closing flag
  // counts only for the event-notify callback.
  if (!rule.fallback || closing)
    return Outcome::kNobody;
  return rule.fallback(callbacks_, browser_handle_, details) ? Outcome::kSinglePurpose
                                                             : Outcome::kNobody;
}

}  // namespace dz

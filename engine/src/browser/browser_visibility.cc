/*
 * Turns a wish to show or hide a page into DevTools commands that switch its focus emulation and
 * minimise or restore its window. PageVisibility::Set records the wanted state, and Core::Send
 * compares it with the state last sent, looks up the window on first need and issues the commands.
 * The reply to the last command leads through Finish back to Send, which picks up a wish that
 * changed meanwhile. A process-wide count of hidden pages per window decides when the window
 * itself must change.
 */
#include "src/browser/browser_visibility.h"

#include <map>
#include <mutex>

#include "src/base/engine_log.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace {

// Hidden pages per headless window: the window is minimised while it has any.
struct HiddenPages {
  std::mutex mutex;
  // Holds only windows with at least one hidden page; a missing entry means zero.
  std::map<int64_t, int> by_window;
};

HiddenPages& TheHiddenPages() {
  static HiddenPages* pages = new HiddenPages();  // used until the process ends
  return *pages;
}

// Counts a page of |window| hidden (+1) or shown (-1); true when the window's state changes
// with it (its first hidden page, or its last one shown).
bool CountHidden(int64_t window, int change) {
  HiddenPages& pages = TheHiddenPages();
  std::lock_guard<std::mutex> lock(pages.mutex);
  int& count = pages.by_window[window];
  const int before = count;
  // Clamped at zero, so an unmatched -1 changes nothing. With two pages hidden in turn the count
  // goes 0, 1, 2 and only the first step returns true; shown again it goes 2, 1, 0 and only the
  // last does.
  count = count + change < 0 ? 0 : count + change;
  const bool changed = (before == 0) != (count == 0);
  // |count| refers into the map, so it must not be read once the entry is erased.
  if (count == 0)
    pages.by_window.erase(window);
  return changed;
}

// The callback keeps the bare pointer, so |method| must outlive the reply; the callers pass string
// literals.
DevToolsConnection::ResponseCallback Logged(const char* method) {
  return [method](DevToolsResponse response) {
    if (!response.ok())
      LogDebug(response.Describe(method));
  };
}

}  // namespace

// Held by a shared_ptr so that reply callbacks can keep weak references: a reply that comes after
// the PageVisibility is gone finds no Core and does nothing.
struct PageVisibility::Core : std::enable_shared_from_this<Core> {
  std::shared_ptr<DevToolsConnection> connection;
  std::string target_id;
  std::string session_id;
  bool wanted = true;
  bool page_visible = true;  // pages start visible
  bool in_flight = false;
  int64_t window_id = 0;  // the target's window (0: not known yet)

  void Send();
  void SendWindowState(bool minimised, DevToolsConnection::ResponseCallback done);
  void Finish() {
    // Cleared before Send, which sets it again if it has another change to make. If the page was
    // hidden and then shown and hidden again while waiting, the states match and nothing is sent.
    in_flight = false;
    Send();
  }
};

PageVisibility::PageVisibility(std::shared_ptr<DevToolsConnection> connection,
                               std::string target_id,
                               std::string session_id)
    : core_(std::make_shared<Core>()) {
  core_->connection = std::move(connection);
  core_->target_id = std::move(target_id);
  core_->session_id = std::move(session_id);
}

// Send updates |page_visible| and the window's count together, so the flag tells whether this page
// is still counted, even with replies outstanding.
PageVisibility::~PageVisibility() {
  // A hidden page that goes no longer keeps its window minimised.
  if (!core_->page_visible && core_->window_id != 0 && CountHidden(core_->window_id, -1))
    core_->SendWindowState(false, Logged("Browser.setWindowBounds"));
}

void PageVisibility::Set(bool visible) {
  core_->wanted = visible;
  if (!core_->in_flight)
    core_->Send();
}

void PageVisibility::Core::SendWindowState(bool minimised,
                                           DevToolsConnection::ResponseCallback done) {
  connection->SendCommand("Browser.setWindowBounds",
                          Json{{"windowId", window_id},
                               {"bounds", {{"windowState", minimised ? "minimized" : "normal"}}}},
                          "", CallbackThread::kUI, std::move(done));
}

void PageVisibility::Core::Send() {
  if (wanted == page_visible)
    return;
  in_flight = true;
  std::weak_ptr<Core> weak = shared_from_this();
  if (window_id == 0) {
    connection->SendCommand("Browser.getWindowForTarget", Json{{"targetId", target_id}}, "",
                            CallbackThread::kUI, [weak](DevToolsResponse response) {
                              std::shared_ptr<Core> self = weak.lock();
                              if (!self)
                                return;
                              self->window_id = json_read::Int(response.result, "windowId");
                              if (!response.ok() || self->window_id == 0) {
                                LogDebug(response.Describe("Browser.getWindowForTarget"));
                                self->window_id = 0;
                                // The page keeps its state; the next change tries again.
                                self->in_flight = false;
                                return;
                              }
                              self->Send();
                            });
    return;
  }
  const bool visible = wanted;
  // Recorded when sent, not when confirmed: a refused command is logged and not repeated.
  page_visible = visible;
  const bool window_changes = CountHidden(window_id, visible ? -1 : 1);
  const auto finish = [weak](DevToolsResponse response) {
    Logged("Emulation.setFocusEmulationEnabled")(response);
    if (std::shared_ptr<Core> self = weak.lock())
      self->Finish();
  };
  if (!visible) {
    // No focus first (which stops keeping the page visible), then the window.
    connection->SendCommand("Emulation.setFocusEmulationEnabled", Json{{"enabled", false}},
                            session_id, CallbackThread::kUI,
                            window_changes ? Logged("Emulation.setFocusEmulationEnabled") : finish);
    if (window_changes) {
      SendWindowState(true, [weak](DevToolsResponse response) {
        Logged("Browser.setWindowBounds")(response);
        if (std::shared_ptr<Core> self = weak.lock())
          self->Finish();
      });
    }
    return;
  }
  if (window_changes)
    SendWindowState(false, Logged("Browser.setWindowBounds"));
  connection->SendCommand("Emulation.setFocusEmulationEnabled", Json{{"enabled", true}}, session_id,
                          CallbackThread::kUI, finish);
}

}  // namespace dzengine

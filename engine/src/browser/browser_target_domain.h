// The Target domain as the browser core drives it, once per connection to Chromium:
//   - every new target is attached automatically with a flat session and paused before it runs
//     (Target.setAutoAttach with waitForDebuggerOnStart), so that a browser's features are in
//     place before its first navigation;
//   - page targets the core creates are claimed by their creator; popups of a browser's page go
//     to its OnBeforePopup; any other target is resumed and let go;
//   - crashes and closed targets are routed to their browsers, and a lost
//     connection closes every browser.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "include/internal/cef_ptr.h"
#include "src/devtools/devtools_connection.h"

namespace dzengine {

class BrowserImpl;

// A target as Target.attachedToTarget announced it.
struct AttachedTarget {
  std::string target_id;
  std::string session_id;
  std::string type;
  std::string url;
  std::string opener_id;
  std::string opener_frame_id;
  bool waiting = false;  // paused until Runtime.runIfWaitingForDebugger
};

// Setup thread (SendCommandSync allowed): installs the browser-level listeners and automatic
// attaching on |connection| unless done already. False when Chromium refused.
bool EnsureTargetDomain(const std::shared_ptr<DevToolsConnection>& connection);

// Setup thread: creates a page target (about:blank, paused) in a window of its own and returns
// its id and the session attached to it. False (logged) on failure.
bool CreatePageTarget(const std::shared_ptr<DevToolsConnection>& connection,
                      std::string* target_id,
                      std::string* session_id);

// Any thread: resumes a paused target and detaches from it (it runs on without the engine).
void ReleaseTarget(const std::shared_ptr<DevToolsConnection>& connection,
                   const AttachedTarget& target);
// Any thread: closes a paused target without letting it load anything. |expects_request|: the
// page was to load something over the network, so it is closed only once that request has
// been failed.
void DiscardTarget(const std::shared_ptr<DevToolsConnection>& connection,
                   const AttachedTarget& target,
                   bool expects_request);

// Runs |body| on a thread of its own (not waited for). False when no thread could be started.
bool RunOnSetupThread(std::function<void()> body);

// Creation of |browser|: its window on the UI thread, then its session on a setup thread,
// then OnSessionReady. |existing| names an attached target to use (a popup); with an empty
// target id a new page target is created. Call on the UI thread.
void StartBrowserCreation(CefRefPtr<BrowserImpl> browser, const AttachedTarget& existing);

// UI thread: a paused page target opened by |opener|'s page (browser_popups.cc).
void HandlePopupTarget(CefRefPtr<BrowserImpl> opener, const AttachedTarget& target);

}  // namespace dzengine

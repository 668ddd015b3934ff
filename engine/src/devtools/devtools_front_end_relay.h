// The developer tools without a TCP port: Chromium's bundled front end runs in a browser of its
// own, and its protocol traffic goes over the engine's private pipe.
//
//   front end page --binding--> relay --pipe--> a session of its own on the inspected page
//   front end page <--Runtime.evaluate-- relay <--pipe-- replies and events of that session
//
// The front end's host object (InspectorFrontendHost) is adopted by a script that runs before
// the front end's own: its messages to the backend call a page binding, and the relay delivers
// Chromium's answers through InspectorFrontendAPI.dispatchMessage. Every front-end document
// (the first, and one after a reload of the tools) gets a fresh flat session on the inspected
// target, attached from the inspected browser's own session so that the engine's target
// bookkeeping never mistakes it for a new page. The front end reaches that session and the
// sessions it attaches through it, nothing else: a message naming another session is refused.
// Binding calls from a document that is not the bundled front end are refused and logged.
//
// Threads: Start, Stop and everything the relay does on its own run on the UI thread; events
// are sorted on the transport thread (so that a session the front end attaches misses none of
// its first events) and handed to the UI thread in the order Chromium sent them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "src/devtools/devtools_connection.h"
#include "src/devtools/devtools_listeners.h"

namespace dzengine {

class FrontEndRelay : public std::enable_shared_from_this<FrontEndRelay> {
 public:
  // The front end the developer tools browser loads.
  static const char kFrontEndUrl[];

  struct Ends {
    std::shared_ptr<DevToolsConnection> connection;
    std::string inspected_target;   // the page the tools inspect
    std::string inspected_session;  // the inspected browser's own session on it
    std::string front_end_session;  // the session of the browser that shows the front end
    // The address of the front end browser's main document (UTF-8).
    std::function<std::string()> front_end_url;
    std::string log_name;  // "browser 3" or the like, for the log
  };

  explicit FrontEndRelay(Ends ends);
  ~FrontEndRelay();
  FrontEndRelay(const FrontEndRelay&) = delete;
  FrontEndRelay& operator=(const FrontEndRelay&) = delete;

  // UI thread, before the front end loads: installs the binding and the host script, then runs
  // |ready| on the UI thread (also when Chromium refused them; that is logged). The front end
  // must be loaded only then: a document that starts in a new render process before Chromium
  // has taken both would run without them.
  void Start(std::function<void()> ready);
  // UI thread: detaches from the inspected page and stops relaying.
  void Stop();

 private:
  // The script the front end's documents run first.
  static std::string HostScript();

  struct Outgoing {
    int64_t id = 0;       // the front end's id
    std::string session;  // the front end's session id, empty for the inspected page
    std::string method;
    Json params;
  };

  void OnBindingCalled(const DevToolsEvent& event);
  void Attach();
  void OnAttached(uint64_t generation, DevToolsResponse response);
  void FromFrontEnd(const std::string& payload);
  void Forward(const Outgoing& message);
  void Answer(int64_t id, const std::string& session, DevToolsResponse response);
  void Refuse(int64_t id, const std::string& session, int code, const std::string& text);
  // Transport thread.
  void OnTransportEvent(const DevToolsEvent& event);
  // Queues |message| for the front end; a posted flush delivers what gathered meanwhile.
  void Deliver(const Json& message);
  void Flush();
  void Detach();

  const Ends ends_;
  DevToolsListeners listeners_;

  // UI thread only.
  bool started_ = false;
  bool stopped_ = false;
  bool attaching_ = false;
  bool flush_posted_ = false;
  std::string session_;              // the relay's session on the inspected page
  std::vector<Outgoing> waiting_;    // from the front end while the session attaches
  std::vector<std::string> outbox_;  // for the front end, not yet delivered
  size_t outbox_bytes_ = 0;

  std::mutex mutex_;                // guards the three below (transport and UI thread)
  uint64_t generation_ = 0;         // one per front-end document
  std::string main_session_;        // session_, once attached
  std::set<std::string> sessions_;  // the front end's sessions: session_ and its children
};

}  // namespace dzengine

// The targets a page brings along: its out-of-process frames and its workers.
//
// Chromium attaches them automatically (Target.setAutoAttach in the page's session and in every
// frame session) and holds each one before it runs, so that it can be prepared first:
//   - a cross-site frame (type "iframe") becomes a frame session of the page: it is attached in
//     the same way further down, the owner is told (OnAttached, with a FrameSessionSetup for
//     the commands that prepare it), and it runs once those have been answered;
//   - a target of any other kind (a dedicated worker, nested or not, a worklet, a service
//     worker...) needs nothing of its own (its requests pause in its frame's session, its user
//     agent is its frame's): when held, it is let run at once and let go.
// Nothing Chromium holds stays held: a frame whose set-up goes unanswered runs after a while
// all the same, and a target that comes after Close is let run and let go.
//
// Threads: Start on a thread where SendCommandSync is allowed; the owner's callbacks run on the
// UI thread; Close on the UI thread (no callback after it); the rest on any thread.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/browser/frame_session_setup.h"
#include "src/devtools/devtools_connection.h"
#include "src/devtools/devtools_listeners.h"

namespace dzengine {

class ChildTargets : public std::enable_shared_from_this<ChildTargets> {
 public:
  // A frame whose set-up is still unanswered after this long runs all the same.
  static constexpr DWORD kSetupWaitMs = 10000;

  struct Callbacks {
    // UI thread: a frame session before its frame runs.
    std::function<void(FrameSessionSetup& setup)> attached;
    // UI thread: a frame session has ended (its frame went, or moved back into its parent's
    // process).
    std::function<void(const std::string& session_id)> detached;
  };

  ChildTargets(std::shared_ptr<DevToolsConnection> connection,
               std::string page_session,
               Callbacks callbacks);
  ~ChildTargets();
  ChildTargets(const ChildTargets&) = delete;
  ChildTargets& operator=(const ChildTargets&) = delete;

  // Listens and turns automatic attaching on in the page's session, before the page runs.
  // False (logged) when Chromium refused.
  bool Start(DWORD timeout_ms);
  // UI thread: no callback afterwards.
  void Close();

  // The frame sessions that exist now.
  std::vector<std::string> FrameSessions() const;
  // True for the page's session and its frame sessions.
  bool OwnsSession(const std::string& session_id) const;

  // The command that turns automatic attaching on in a session.
  static Json AutoAttachParams();

 private:
  struct Frame {
    std::string parent_session;
    std::string frame_id;
  };
  class Setup;

  // UI thread.
  void OnAttachedToTarget(const DevToolsEvent& event);
  void OnDetachedFromTarget(const DevToolsEvent& event);
  // Lets a held target run and detaches from it.
  void Release(const std::string& session_id, const std::string& parent_session);

  const std::shared_ptr<DevToolsConnection> connection_;
  const std::string page_session_;
  DevToolsListeners listeners_;

  mutable std::mutex mutex_;  // guards everything below
  bool closed_ = false;
  Callbacks callbacks_;
  std::map<std::string, Frame> frames_;  // by session id
};

}  // namespace dzengine

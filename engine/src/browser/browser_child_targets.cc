/*
 * Tracks the sessions Chromium attaches below a page and decides when each held target may run.
 * Attach events arrive on the UI thread; an iframe is recorded, handed to the owner through a
 * Setup, and resumed after its commands are answered or a time limit passes, while other held
 * targets are released straight away. A detach event removes a frame together with the frames
 * below it and tells the owner about each. The mutex guards the frame map, the callbacks and the
 * closed flag, and the owner's callbacks are copied out and run without it. Start has to register
 * the listeners before it turns attaching on.
 */
#include "src/browser/browser_child_targets.h"

#include <atomic>

#include <fmt/format.h>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/engine_log.h"
#include "src/base/json_read.h"

namespace dzengine {

// One frame's set-up: counts the commands still unanswered and lets the frame run once none is
// left after the last one was queued (or once the set-up has waited too long).
class ChildTargets::Setup : public FrameSessionSetup {
 public:
  // The counters live in a shared State because this object is a local of OnAttachedToTarget,
  // while replies and the delayed task arrive after it is gone.
  Setup(std::shared_ptr<DevToolsConnection> connection,
        std::string session,
        std::string parent_session,
        std::string frame_id)
      : state_(std::make_shared<State>()),
        parent_session_(std::move(parent_session)),
        frame_id_(std::move(frame_id)) {
    state_->connection = std::move(connection);
    state_->session = std::move(session);
  }

  // FrameSessionSetup methods:
  const std::string& session_id() const override { return state_->session; }
  const std::string& parent_session_id() const override { return parent_session_; }
  const std::string& frame_id() const override { return frame_id_; }
  void Send(const std::string& method,
            Json params,
            DevToolsConnection::ResponseCallback on_reply) override {
    // Counted before sending, so that a quick reply cannot take the count below the number of
    // commands still out.
    state_->pending.fetch_add(1);
    std::shared_ptr<State> state = state_;
    state->connection->SendCommand(
        method, std::move(params), state->session, CallbackThread::kUI,
        [state, method, on_reply](DevToolsResponse response) {
          // A caller that passes on_reply gets failures too and has to deal with them; without
          // one, a failure is logged here. An exception is caught so that Answered is still
          // reached, otherwise the frame would wait for the time limit.
          if (on_reply) {
            try {
              on_reply(std::move(response));
            } catch (...) {
              LogDebug(fmt::format("frame session: the answer to {} was not taken", method));
            }
          } else if (!response.ok()) {
            LogDebug(fmt::format("frame session: {}", response.Describe(method)));
          }
          state->Answered();
        });
  }

  // Everything is queued: the frame runs once it has been answered, at the latest after
  // kSetupWaitMs.
  void Seal() {
    std::shared_ptr<State> state = state_;
    // sealed is set before pending is read, while Answered lowers pending before it reads sealed.
    // Whichever side comes second therefore sees the other's change, and the last reply cannot
    // slip by unnoticed.
    state->sealed.store(true);
    if (state->pending.load() == 0) {
      state->Resume();
      return;
    }
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([state] {
                         if (!state->resumed.load())
                           LogDebug(
                               fmt::format("frame session {}: its set-up went unanswered; "
                                           "it runs all the same",
                                           state->session));
                         state->Resume();
                       }),
                       kSetupWaitMs);
  }

 private:
  struct State {
    std::shared_ptr<DevToolsConnection> connection;
    std::string session;
    std::atomic<int> pending{0};
    std::atomic<bool> sealed{false};
    std::atomic<bool> resumed{false};

    void Answered() {
      // fetch_sub returns the old value, so 1 means this was the last open command. Before Seal
      // the count may touch zero between two Sends, which must not let the frame run yet.
      if (pending.fetch_sub(1) == 1 && sealed.load())
        Resume();
    }
    void Resume() {
      // Seal, the last reply and the delayed task can each get here; the exchange lets the first
      // one through, so the command is sent once.
      if (resumed.exchange(true))
        return;
      connection->SendCommand(
          "Runtime.runIfWaitingForDebugger", Json::object(), session, CallbackThread::kUI,
          [](DevToolsResponse response) {
            if (!response.ok())
              LogDebug(fmt::format("frame session: {}",
                                   response.Describe("Runtime.runIfWaitingForDebugger")));
          });
    }
  };

  const std::shared_ptr<State> state_;
  const std::string parent_session_;
  const std::string frame_id_;
};

ChildTargets::ChildTargets(std::shared_ptr<DevToolsConnection> connection,
                           std::string page_session,
                           Callbacks callbacks)
    : connection_(std::move(connection)),
      page_session_(std::move(page_session)),
      callbacks_(std::move(callbacks)) {}

ChildTargets::~ChildTargets() = default;

// With flatten, child sessions share this connection and are addressed by session id, which is how
// Setup and Release reach them.
Json ChildTargets::AutoAttachParams() {
  // Every kind of target, each held until it is told to run.
  return Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
}

bool ChildTargets::Start(DWORD timeout_ms) {
  if (!connection_)
    return false;
  // The object must already be owned by a shared_ptr, so Start cannot be called from the
  // constructor. The listeners hold a weak pointer and do not keep the object alive.
  std::weak_ptr<ChildTargets> weak = shared_from_this();
  auto listen = [&](const char* method, void (ChildTargets::*handler)(const DevToolsEvent&)) {
    EventFilter filter;
    filter.method = method;
    // Events about nested targets arrive in the session of the frame above them, so the filter
    // takes any session and the handlers sort out foreign ones with OwnsSession.
    filter.any_session = true;
    listeners_.Add(connection_,
                   connection_->AddEventListener(
                       filter, CallbackThread::kUI, [weak, handler](const DevToolsEvent& event) {
                         if (std::shared_ptr<ChildTargets> self = weak.lock())
                           ((*self).*handler)(event);
                       }));
  };
  listen("Target.attachedToTarget", &ChildTargets::OnAttachedToTarget);
  listen("Target.detachedFromTarget", &ChildTargets::OnDetachedFromTarget);
  // Sent after both listeners are in place, because attach events can come before the reply to
  // this command.
  DevToolsResponse response = connection_->SendCommandSync(
      "Target.setAutoAttach", AutoAttachParams(), page_session_, timeout_ms);
  if (!response.ok()) {
    LogDebug(fmt::format("browser: {}; frames and workers of the page would stay held",
                         response.Describe("Target.setAutoAttach")));
    return false;
  }
  return true;
}

void ChildTargets::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
      return;
    closed_ = true;
    callbacks_ = Callbacks();
    frames_.clear();
  }
  // Targets that come from now on are still let run: the listeners stay until this goes.
}

// A snapshot taken under the lock; a frame may come or go as soon as it returns.
std::vector<std::string> ChildTargets::FrameSessions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> sessions;
  for (const auto& frame : frames_)
    sessions.push_back(frame.first);
  return sessions;
}

bool ChildTargets::OwnsSession(const std::string& session_id) const {
  if (session_id.empty())
    return false;
  if (session_id == page_session_)
    return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.count(session_id) != 0;
}

void ChildTargets::Release(const std::string& session_id, const std::string& parent_session) {
  std::weak_ptr<DevToolsConnection> weak = connection_;
  // A session attached in another one is detached there.
  auto detach = [weak, session_id, parent_session](DevToolsResponse) {
    if (auto connection = weak.lock()) {
      connection->SendCommand("Target.detachFromTarget", Json{{"sessionId", session_id}},
                              parent_session, CallbackThread::kUI, nullptr);
    }
  };
  // The detach waits for the reply to the run command, so the session still exists while the
  // target is being let go. It is sent whether or not that command succeeded.
  connection_->SendCommand("Runtime.runIfWaitingForDebugger", Json::object(), session_id,
                           CallbackThread::kUI, detach);
}

void ChildTargets::OnAttachedToTarget(const DevToolsEvent& event) {
  if (!OwnsSession(event.session_id))
    return;
  const std::string session = json_read::String(event.params, "sessionId");
  if (session.empty())
    return;
  const Json& info = json_read::Object(event.params, "targetInfo");
  const std::string type = json_read::String(info, "type");
  const bool waiting = json_read::Bool(event.params, "waitingForDebugger");
  Callbacks callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (type == "iframe" && !closed_) {
      // Recorded before the owner is told, so that OwnsSession already accepts the session during
      // the callback and for events of targets below it.
      frames_[session] = Frame{event.session_id, json_read::String(info, "targetId")};
      callbacks = callbacks_;
    }
  }
  // Empty for a target that is not an iframe, after Close, or when the owner gave no such
  // callback.
  if (!callbacks.attached) {
    // Nothing to prepare: let it run. A session attached on purpose (the developer tools
    // attach one to the page through the page's own) is not held and stays.
    if (waiting)
      Release(session, event.session_id);
    return;
  }
  Setup setup(connection_, session, event.session_id, json_read::String(info, "targetId"));
  try {
    // Runs without the mutex, which is not recursive: the owner may call FrameSessions or
    // OwnsSession from here.
    callbacks.attached(setup);
  } catch (...) {
    LogDebug("browser: a frame session could not be prepared in full");
  }
  // Its own frames and workers are attached in the same way.
  setup.Send("Target.setAutoAttach", AutoAttachParams(), nullptr);
  // Reached even when the owner's callback threw, so the frame runs with whatever was queued
  // before that.
  setup.Seal();
}

void ChildTargets::OnDetachedFromTarget(const DevToolsEvent& event) {
  if (!OwnsSession(event.session_id))
    return;
  const std::string session = json_read::String(event.params, "sessionId");
  std::vector<std::string> gone;
  Callbacks callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Not a recorded frame: a worker, for instance, or a frame already removed along with its
    // parent.
    if (!frames_.count(session))
      return;
    // The frame and the frame sessions below it.
    gone.push_back(session);
    // The list grows while it is walked, hence the index instead of an iterator. With B below A
    // and C below B, the end of A gives A, B, C, parents before children.
    for (size_t i = 0; i < gone.size(); ++i) {
      for (const auto& frame : frames_) {
        if (frame.second.parent_session == gone[i])
          gone.push_back(frame.first);
      }
    }
    for (const auto& id : gone)
      frames_.erase(id);
    callbacks = callbacks_;
  }
  if (!callbacks.detached)
    return;
  for (const auto& id : gone) {
    // Caught per session, so that a throw for one does not keep the owner from hearing about the
    // rest.
    try {
      callbacks.detached(id);
    } catch (...) {
      LogDebug("browser: the end of a frame session was not taken in full");
    }
  }
}

}  // namespace dzengine

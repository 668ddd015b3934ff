// The render side of one browser: the script in each of its documents, the binding through
// which the documents talk to the engine, and the frames and sessions they live in.
//
// Sessions: the page target's own session, and one session per out-of-process frame (the browser
// hands each one over before the frame runs, OnFrameSessionAttached, and it is set up the same
// way). Frames are known by their DevTools id; each has at most one current document (its
// default execution context).
//
// Messages to a frame (Deliver) go to the frame's current document through the receiver
// function. A frame without a document that runs the script keeps them, in order, for its next
// document (at most kMaxQueuedMessages; older ones are dropped with a log line).
//
// Messages from a document reach the browser's client (OnProcessMessageReceived, UI thread) with
// the frame that sent them. A document may leave messages to be sent for it when it goes away
// (its "wills"): they are sent, on the UI thread, when its context is destroyed, its frame's
// contexts are cleared by a navigation, or its out-of-process frame detaches (not when the
// render process crashes or the browser closes: the browser reports those itself).
//
// Threads: events and replies are handled on the UI thread, except the usual reply that a
// document ran a message, which is done with on the transport thread. Deliver, OwnsSession and
// EvaluateInFrame may be called on any thread. Close must be called on the UI thread; after it
// no client callback runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "include/cef_frame.h"
#include "src/devtools/devtools_connection.h"
#include "src/devtools/devtools_listeners.h"
#include "src/browser/frame_session_setup.h"
#include "src/browser/page_feature.h"
#include "src/render/render_side_extensions.h"
#include "src/render/render_side_router_names.h"

namespace dzengine {

class RenderSidePage : public std::enable_shared_from_this<RenderSidePage> {
 public:
  static constexpr size_t kMaxQueuedMessages = 1000;
  // At most this many messages, and about this many bytes unless one message is longer, go in
  // one command.
  static constexpr size_t kMaxBatchMessages = 256;
  static constexpr size_t kMaxBatchBytes = 1024 * 1024;
  static constexpr size_t kMaxWillsPerDocument = 256;

  // A context menu event of a document (the script's {"t": "c"} object).
  using ContextMenuSink = std::function<void(const Json& info,
                                             const std::string& frame_id,
                                             const std::string& session_id,
                                             CefRefPtr<CefFrame> frame)>;
  // Result of EvaluateInFrame, on the UI thread: |ok| and the value (by value) when it ran.
  using EvaluateCallback = std::function<void(bool ok, const Json& value)>;

  explicit RenderSidePage(PageContext& page);
  ~RenderSidePage();
  RenderSidePage(const RenderSidePage&) = delete;
  RenderSidePage& operator=(const RenderSidePage&) = delete;

  // Registers the binding and the script and enables what it needs, before the first
  // navigation. On the attach thread (SendCommandSync allowed). False when Chromium refused.
  bool Attach();
  // UI thread: stops everything; no client callback afterwards.
  void Close();
  // UI thread: a frame session before its frame runs; and its end.
  void OnFrameSessionAttached(FrameSessionSetup& setup);
  void OnFrameSessionDetached(const std::string& session);

  // Any thread: sends |message| to the render side of the frame. False when the frame is not
  // known or the page is closed.
  bool Deliver(int64_t frame_id, CefRefPtr<CefProcessMessage> message);

  // Any thread.
  bool OwnsSession(const std::string& session_id);
  std::string main_session() const { return main_session_; }
  std::shared_ptr<DevToolsConnection> connection() const { return connection_; }
  // The session that holds the frame (empty when unknown).
  std::string SessionOfFrame(const std::string& frame_id);
  // Runs |expression| in the frame's current document. False when it has none.
  bool EvaluateInFrame(const std::string& frame_id,
                       const std::string& expression,
                       EvaluateCallback callback);
  // The DevTools id of a CefFrame identifier (empty when unknown).
  std::string DevToolsFrameIdOf(int64_t frame_id);
  void SetContextMenuSink(ContextMenuSink sink);

  // Where the registry keeps pages (see render_side_registry.h).
  PageContext* page_context() const { return page_; }

 private:
  struct Document {
    std::string session;
    int context_id = 0;
    std::string frame_id;
    CefRefPtr<CefFrame> frame;  // resolved on first use, kept for the wills
    std::map<std::string, Json> wills;
  };
  struct Frame {
    std::string session;
    int context_id = 0;              // current document, 0 when none
    bool ready = false;              // the current document runs the script
    std::map<uint64_t, Json> queue;  // by sending order
  };
  struct Outgoing {
    std::string session;
    int context_id = 0;
    std::string frame_id;
    uint64_t seq = 0;
    Json message;
    int64_t traced_query = 0;  // bridge_trace.h: the router query this message answers
    size_t bytes = 0;          // about the message's length, once it waits (see Pipeline)
  };
  using Batch = std::vector<Outgoing>;
  // The messages of one document on their way: while one command carrying some of them awaits
  // Chromium's reply, the ones that come meanwhile wait here and go together in the next.
  struct Pipeline {
    Batch waiting;
  };

  static std::string DocumentKey(const std::string& session, int context_id);
  void AddListeners();
  // |params_name|: only events whose params carry that name (see EventFilter).
  void Listen(const char* method,
              void (RenderSidePage::*handler)(const DevToolsEvent&),
              const std::string& params_name = std::string());
  bool SetUpSessionSync(const std::string& session);
  // The script with the current state; |version| (optional) gets the state's version.
  std::string CurrentScript(uint64_t* version = nullptr);

  // UI thread.
  void OnContextCreated(const DevToolsEvent& event);
  void OnContextDestroyed(const DevToolsEvent& event);
  void OnContextsCleared(const DevToolsEvent& event);
  void OnFrameDetached(const DevToolsEvent& event);
  void OnBindingCalled(const DevToolsEvent& event);
  // A binding call the connection could not read whole.
  void OnLostBindingCall(const LostDevToolsEvent& event);
  // A message of the document that did not reach the client: when it was a router query, the
  // page gets the query's failure (kRequestLostCode) instead of waiting for ever. Logged.
  void FailLostMessage(const std::string& session,
                       int context_id,
                       const std::string& message_start,
                       const std::string& reason);
  void FailLostQuery(const std::string& session,
                     int context_id,
                     const std::string& message_name,
                     int router_context,
                     int request_id,
                     const std::string& reason);
  void OnTargetCrashed(const DevToolsEvent& event);
  void OnRouterNames(const RouterNames& names);
  void HandlePayload(const std::string& session, int context_id, const Json& payload);
  // False when the message could not be decoded (it is logged).
  bool SendToClient(CefRefPtr<CefFrame> frame, const Json& message);
  void FireWills(std::vector<Document> gone);
  CefRefPtr<CefFrame> ResolveFrame(const std::string& frame_id);

  // Any thread: each message goes at once when no command for its document awaits its reply,
  // else with the next one (in order either way).
  void Send(std::vector<Outgoing> outgoing);
  // One command with the messages of one document.
  void SendBatch(Batch batch);
  // Transport thread: the reply to a batch; sends the next one of its document.
  void OnBatchReply(const std::shared_ptr<Batch>& batch, DevToolsResponse response);
  // Adds the messages waiting for the document of |of| to |out| and forgets its pipeline.
  void TakeWaiting(const Outgoing& of, Batch* out);
  // True when the reply says the document ran the messages.
  static bool Delivered(const DevToolsResponse& response);
  // True when the reply says the document has no render side (any more).
  static bool DocumentGone(const DevToolsResponse& response);
  // UI thread: messages the document did not run.
  void OnSent(const Batch& batch, const DevToolsResponse& response);
  // With mutex_ held: the queued messages of |frame| as ready to send to its document.
  std::vector<Outgoing> TakeQueueLocked(const std::string& frame_id, Frame& frame);
  // |message| as EncodeProcessMessage made it.
  void NoteStateLocked(const Json& message, bool* changed);
  void RefreshScripts();

  PageContext* page_;
  std::shared_ptr<DevToolsConnection> connection_;
  const std::string main_session_;
  const std::string main_frame_;
  std::string binding_;
  std::string receiver_;
  std::string receiver_call_;
  RenderSideExtensions extensions_;  // as registered when the page was made

  DevToolsListeners listeners_;
  RouterNamesListenerId router_listener_ = 0;

  mutable std::mutex mutex_;  // guards everything below
  bool closed_ = false;
  bool attached_ = false;
  std::set<std::string> sessions_;
  std::map<std::string, std::string> scripts_;  // session -> script identifier
  std::map<std::string, Document> documents_;   // by DocumentKey
  std::map<std::string, Frame> frames_;         // by DevTools frame id
  std::map<int64_t, std::string> frame_ids_;    // CefFrame id -> DevTools frame id
  std::map<std::string, Pipeline> pipelines_;   // by DocumentKey, while a command is out
  uint64_t next_seq_ = 1;
  Json retained_ = Json::object();  // name -> arguments of the last retained message
  uint64_t state_version_ = 0;      // counts changes of retained_
  uint64_t script_version_ = 0;     // the state the main session's first script was built with
  ContextMenuSink context_menu_sink_;
};

}  // namespace dzengine

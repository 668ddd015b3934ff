/*
 * Links the documents of one browser page with the host over DevTools. Attach listens for events
 * and installs a binding and a script in the main session; frames with a session of their own join
 * through OnFrameSessionAttached. Deliver sends a message to the frame's ready document or queues
 * it until one is created, with one command at a time on its way to a document. Calls of the
 * binding come back through HandlePayload to the client, the context menu sink or the document's
 * wills. The state sits behind mutex_, which is released before commands are sent or the client is
 * called. Close ends it all.
 */
#include "src/render/render_side_page.h"

#include <objbase.h>

#include <fmt/format.h>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/bridge_trace.h"
#include "src/base/engine_log.h"
#include "src/browser/browser_frame_ids.h"
#include "src/base/json_read.h"
#include "src/render/message_router_browser_side.h"
#include "src/render/render_side_extensions.h"
#include "src/render/render_side_lost_messages.h"
#include "src/render/render_side_messages.h"
#include "src/render/render_side_script.h"
#include "src/render/render_side_values.h"

namespace dzengine {
namespace {

// Given to each setup command separately, so the four of SetUpSessionSync can together take up to
// four times as long.
constexpr DWORD kSetupTimeoutMs = 10000;

// 32 random hexadecimal digits (names the page cannot guess in advance).
std::string RandomHex() {
  GUID guid = {};
  if (FAILED(CoCreateGuid(&guid))) {
    static std::atomic<unsigned> counter{0};
    guid.Data1 = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ (++counter * 2654435761u);
  }
  // The widths add up to 8 + 4 + 4 + 8 x 2 digits, and zero padding keeps the length the same for
  // small values.
  return fmt::format("{:08x}{:04x}{:04x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                     guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                     guid.Data4[7]);
}

// The bound counts bytes and the dots come on top: 300 bytes with the default bound give 203.
std::string Shorten(const std::string& text, size_t max = 200) {
  return text.size() <= max ? text : text.substr(0, max) + "...";
}

// About the length of |value| as JSON text (strings by their UTF-8 length), without writing it.
size_t ApproximateBytes(const Json& value) {
  if (value.is_string())
    return value.get_ref<const std::string&>().size() + 2;
  // Numbers, booleans and null count as a flat 8, which is also the base of an array or object.
  // {"n":"ab","a":[1]} gives 8 + (1 + 4 + 4) + (1 + 4 + 17) = 39.
  size_t bytes = 8;
  if (value.is_array()) {
    for (const auto& item : value)
      bytes += ApproximateBytes(item) + 1;
  } else if (value.is_object()) {
    for (const auto& item : value.items())
      bytes += item.key().size() + 4 + ApproximateBytes(item.value());
  }
  return bytes;
}

// How much of a lost message's text is read for the query it carried.
constexpr size_t kLostMessageStartChars = 512;

int IntParam(const Json& params, const char* name) {
  return static_cast<int>(json_read::Int(params, name));
}

std::string StringParam(const Json& params, const char* name) {
  return json_read::String(params, name);
}

}  // namespace

RenderSidePage::RenderSidePage(PageContext& page)
    : page_(&page),
      connection_(page.connection()),
      main_session_(page.session_id()),
      main_frame_(page.target_id()) {
  // One token serves both names, made before anything is installed, because the script, the
  // binding and the receiver call must agree on them.
  const std::string token = RandomHex();
  binding_ = "__dzBinding_" + token;
  receiver_ = "__dzRender_" + token;
  receiver_call_ = ReceiverCallFunction(receiver_);
  // Copied once; CurrentScript uses this same copy for the later scripts of the page too.
  extensions_ = RegisteredExtensions();
  sessions_.insert(main_session_);
  // The main frame has an entry from the start, without a context, so a message delivered before
  // its first document is queued and not dropped as being for an unknown frame.
  Frame& main = frames_[main_frame_];
  main.session = main_session_;
}

RenderSidePage::~RenderSidePage() {
  // Still set only if Close has not run, since Close resets it to 0.
  if (router_listener_)
    RemoveRouterNamesListener(router_listener_);
}

// Context ids are unique only within one session, so two sessions can both have a context 3; the
// keys "A#3" and "B#3" keep them apart.
std::string RenderSidePage::DocumentKey(const std::string& session, int context_id) {
  return session + "#" + std::to_string(context_id);
}

void RenderSidePage::Listen(const char* method,
                            void (RenderSidePage::*handler)(const DevToolsEvent&),
                            const std::string& params_name) {
  EventFilter filter;
  filter.method = method;
  // Sessions of child frames come and go after the listener is added, so it takes events of any
  // session and OwnsSession sorts out the foreign ones as they arrive.
  filter.any_session = true;
  filter.params_name = params_name;
  // The listener holds the page weakly, so it does not keep it alive. shared_from_this needs an
  // owning shared_ptr, which is why listening starts in Attach and not in the constructor.
  std::weak_ptr<RenderSidePage> weak = shared_from_this();
  listeners_.Add(connection_,
                 connection_->AddEventListener(filter, CallbackThread::kUI,
                                               [weak, handler](const DevToolsEvent& event) {
                                                 std::shared_ptr<RenderSidePage> self = weak.lock();
                                                 if (!self || !self->OwnsSession(event.session_id))
                                                   return;
                                                 ((*self).*handler)(event);
                                               }));
}

void RenderSidePage::AddListeners() {
  Listen("Runtime.executionContextCreated", &RenderSidePage::OnContextCreated);
  Listen("Runtime.executionContextDestroyed", &RenderSidePage::OnContextDestroyed);
  Listen("Runtime.executionContextsCleared", &RenderSidePage::OnContextsCleared);
  Listen("Runtime.bindingCalled", &RenderSidePage::OnBindingCalled, binding_);
  Listen("Page.frameDetached", &RenderSidePage::OnFrameDetached);
  Listen("Inspector.targetCrashed", &RenderSidePage::OnTargetCrashed);
  std::weak_ptr<RenderSidePage> weak = shared_from_this();
  // This filter does not name the binding; OnLostBindingCall compares the name it reads from the
  // start of the event.
  EventFilter lost;
  lost.method = "Runtime.bindingCalled";
  lost.any_session = true;
  listeners_.Add(connection_,
                 connection_->AddLostEventListener(
                     lost, CallbackThread::kUI, [weak](const LostDevToolsEvent& event) {
                       std::shared_ptr<RenderSidePage> self = weak.lock();
                       if (self && self->OwnsSession(event.session_id))
                         self->OnLostBindingCall(event);
                     }));
  router_listener_ = AddRouterNamesListener([weak](const RouterNames& names) {
    if (std::shared_ptr<RenderSidePage> self = weak.lock())
      self->OnRouterNames(names);
  });
}

std::string RenderSidePage::CurrentScript(uint64_t* version) {
  RenderSideScriptConfig config;
  config.binding = binding_;
  config.receiver = receiver_;
  config.routers = RegisteredRouterNames();
  PageContext* page = nullptr;
  {
    // The retained messages and their version are copied under one lock, so the number says
    // exactly which retained state the script carries. Attach relies on that when it looks for
    // changes.
    std::lock_guard<std::mutex> lock(mutex_);
    config.retained = retained_;
    page = page_;
    if (version)
      *version = state_version_;
  }
  if (page) {
    if (CefRefPtr<CefDictionaryValue> extra = page->extra_info())
      config.extra_info = EncodeDictionary(extra);
  }
  return BuildRenderSideScript(config, extensions_.code);
}

// Blocks until the four commands are answered or time out. A failed command does not stop the ones
// after it, and the result is true only when all of them worked.
bool RenderSidePage::SetUpSessionSync(const std::string& session) {
  auto run = [&](const char* method, Json params, Json* result) {
    DevToolsResponse response =
        connection_->SendCommandSync(method, std::move(params), session, kSetupTimeoutMs);
    if (!response.ok()) {
      LogDebug(fmt::format("render side: {}", response.Describe(method)));
      return false;
    }
    if (result)
      *result = std::move(response.result);
    return true;
  };
  bool ok = run("Runtime.addBinding", Json{{"name", binding_}}, nullptr);
  Json added;
  if (run("Page.addScriptToEvaluateOnNewDocument",
          Json{{"source", CurrentScript(&script_version_)}}, &added)) {
    std::lock_guard<std::mutex> lock(mutex_);
    // RefreshScripts needs the identifier to remove this script once a newer one is in place.
    scripts_[session] = StringParam(added, "identifier");
  } else {
    ok = false;
  }
  // The command stands before "&& ok" on purpose: the other way round, an earlier failure would
  // skip it.
  ok = run("Runtime.enable", Json::object(), nullptr) && ok;
  ok = run("Page.enable", Json::object(), nullptr) && ok;
  return ok;
}

bool RenderSidePage::Attach() {
  if (!connection_) {
    LogDebug("render side: no DevTools connection");
    return false;
  }
  // Must come before the setup: Runtime.enable reports the contexts that already exist, and
  // without listeners those documents would stay unknown and their frames' messages would remain
  // queued.
  AddListeners();
  const bool ok = SetUpSessionSync(main_session_);
  bool stale = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Until this is set, Deliver notes changed state without refreshing the scripts. Setting it
    // and comparing the versions under one lock leaves no gap: a change made before is seen here
    // (script built at version 4, now 5), and a later one is refreshed by Deliver itself.
    attached_ = true;
    stale = state_version_ != script_version_;
  }
  // State that changed while the script was being registered.
  if (stale)
    RefreshScripts();
  // Setup errors do not undo the attachment; the listeners stay and the result just reports them.
  LogDebug(fmt::format("render side: page {} attached{}", main_frame_, ok ? "" : " with errors"));
  return ok;
}

void RenderSidePage::OnFrameSessionAttached(FrameSessionSetup& setup) {
  const std::string session = setup.session_id();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
      return;
    // From here on OwnsSession lets the events of this session through, so it has to happen before
    // the commands below cause any.
    sessions_.insert(session);
    // The frame's messages wait in the new session from now on.
    const std::string& frame_id = setup.frame_id();
    if (!frame_id.empty()) {
      // The frame may already have an entry from its former session. Its queue is kept; the
      // session changes and the old context is forgotten, so Deliver queues until OnContextCreated
      // reports a document in the new session.
      Frame& frame = frames_[frame_id];
      frame.session = session;
      frame.context_id = 0;
      frame.ready = false;
      // Lets Deliver and DevToolsFrameIdOf find the frame by its CEF id when the browser does not
      // know it.
      frame_ids_[CefFrameIdFromDevToolsId(frame_id)] = frame_id;
    }
  }
  std::weak_ptr<RenderSidePage> weak = shared_from_this();
  setup.Send("Runtime.addBinding", Json{{"name", binding_}});
  setup.Send("Page.addScriptToEvaluateOnNewDocument", Json{{"source", CurrentScript()}},
             [weak, session](DevToolsResponse response) {
               std::shared_ptr<RenderSidePage> self = weak.lock();
               if (!self)
                 return;
               if (!response.ok()) {
                 LogDebug(fmt::format("render side: frame session: {}",
                                      response.Describe("Page.addScriptToEvaluateOnNewDocument")));
                 return;
               }
               std::lock_guard<std::mutex> lock(self->mutex_);
               // The session may have detached before the answer came; storing the identifier then
               // would leave an entry that nothing removes.
               if (self->sessions_.count(session))
                 self->scripts_[session] = StringParam(response.result, "identifier");
             });
  setup.Send("Runtime.enable", Json::object());
  setup.Send("Page.enable", Json::object());
}

void RenderSidePage::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
      return;
    // Set before the listeners are removed, so an event that still arrives is turned away by
    // OwnsSession. It also makes a second Close do nothing.
    closed_ = true;
    // Other methods copy this pointer under the lock and take null to mean that the page is
    // closed.
    page_ = nullptr;
    // The documents go without FireWills, so messages left for a document's end are not sent when
    // the browser closes.
    documents_.clear();
    frames_.clear();
    pipelines_.clear();
    context_menu_sink_ = nullptr;
  }
  if (router_listener_) {
    RemoveRouterNamesListener(router_listener_);
    router_listener_ = 0;
  }
  listeners_.RemoveAll();
}

bool RenderSidePage::OwnsSession(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // After Close this is false for the page's own sessions too, which is what stops late events.
  return !closed_ && sessions_.count(session_id) != 0;
}

std::string RenderSidePage::SessionOfFrame(const std::string& frame_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = frames_.find(frame_id);
  // An empty result means that the frame is not known.
  return it == frames_.end() ? std::string() : it->second.session;
}

std::string RenderSidePage::DevToolsFrameIdOf(int64_t frame_id) {
  PageContext* page = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    page = page_;
  }
  if (!page)
    return std::string();
  // The browser is asked first and without the lock; the page's own table is the fallback for a
  // frame the browser cannot name. Empty when neither knows it.
  const std::string known = DevToolsIdOfFrame(*page, frame_id);
  if (!known.empty())
    return known;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = frame_ids_.find(frame_id);
  return it == frame_ids_.end() ? std::string() : it->second;
}

void RenderSidePage::SetContextMenuSink(ContextMenuSink sink) {
  // HandlePayload copies the sink under the lock and calls the copy outside it, so a sink that has
  // just been replaced can still get one last call.
  std::lock_guard<std::mutex> lock(mutex_);
  context_menu_sink_ = std::move(sink);
}

// False means that nothing was sent and the callback will not run. True means just that the
// command went out; whether the expression worked is told to the callback.
bool RenderSidePage::EvaluateInFrame(const std::string& frame_id,
                                     const std::string& expression,
                                     EvaluateCallback callback) {
  std::string session;
  int context_id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = frames_.find(frame_id);
    // A context is enough here. The ready flag is not asked for, as it concerns the script's
    // receiver and an expression can run without that.
    if (closed_ || it == frames_.end() || !it->second.context_id)
      return false;
    session = it->second.session;
    context_id = it->second.context_id;
  }
  Json params{{"expression", expression},
              {"contextId", context_id},
              {"returnByValue", true},
              {"userGesture", true}};
  connection_->SendCommand(
      "Runtime.evaluate", std::move(params), session, CallbackThread::kUI,
      [callback](DevToolsResponse response) {
        if (!callback)
          return;
        // An expression that throws still comes back as a successful command, with the exception
        // in exceptionDetails, so both have to be checked.
        const bool ok = response.ok() && !json_read::Member(response.result, "exceptionDetails");
        const Json* value =
            json_read::Member(json_read::Object(response.result, "result"), "value");
        // An expression without a JSON value, such as undefined, gives ok with null.
        callback(ok, ok && value ? *value : Json(nullptr));
      });
  return true;
}

// ---- Messages to the render side ----

void RenderSidePage::NoteStateLocked(const Json& message, bool* changed) {
  // Documents still to come see the last message of each retained name the main frame got.
  if (extensions_.retained_messages.empty())
    return;
  const std::string& name = message["n"].get_ref<const std::string&>();
  if (!extensions_.retained_messages.count(name))
    return;
  Json& kept = retained_[name];
  // The same arguments sent again change nothing, which spares the sessions a new script.
  if (kept == message["a"])
    return;
  kept = message["a"];
  *changed = true;
  // Counts changes of retained_, so that a script built earlier can be recognized as outdated.
  ++state_version_;
}

// True means sent or queued, not that the page has received it. False means that the message had
// no name, the page is closed or the frame is unknown.
bool RenderSidePage::Deliver(int64_t frame_id, CefRefPtr<CefProcessMessage> message) {
  if (!message || !message->IsValid() || message->GetName().empty()) {
    LogDebug("render side: refused a message without a name");
    return false;
  }
  Json json = EncodeProcessMessage(message);
  PageContext* page = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    page = page_;
  }
  if (!page)
    return false;
  // Asked of the browser outside this page's lock.
  const std::string known_id = DevToolsIdOfFrame(*page, frame_id);
  const bool is_main = frame_id == page->main_frame_id();
  std::vector<Outgoing> outgoing;
  bool state_changed = false;
  bool attached = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again because the lock was released in between and Close may have run.
    if (closed_ || !page_)
      return false;
    std::string devtools_id = known_id;
    if (devtools_id.empty()) {
      auto it = frame_ids_.find(frame_id);
      if (it != frame_ids_.end())
        devtools_id = it->second;
    }
    auto frame_it = devtools_id.empty() ? frames_.end() : frames_.find(devtools_id);
    if (frame_it == frames_.end()) {
      LogDebug(fmt::format("render side: message \"{}\" for unknown frame {} dropped",
                           message->GetName().ToString(), frame_id));
      return false;
    }
    // Has to look at the JSON before it is moved away below. Messages to other frames are never
    // retained.
    if (is_main)
      NoteStateLocked(json, &state_changed);
    attached = attached_;
    Frame& frame = frame_it->second;
    // One counter serves all frames. Queues are sorted by this number, so a message that comes
    // back undelivered returns to its old place.
    const uint64_t seq = next_seq_++;
    if (frame.ready && frame.context_id) {
      // The message is bound to this context. If that document turns out to be gone, OnSent puts
      // it into the frame's queue again.
      outgoing.push_back({frame.session, frame.context_id, devtools_id, seq, std::move(json)});
      outgoing.back().traced_query = bridge_trace::CurrentAnswer();
    } else {
      frame.queue.emplace(seq, std::move(json));
      if (frame.queue.size() > kMaxQueuedMessages) {
        LogDebug(
            fmt::format("render side: frame {} has no document for its messages; the "
                        "oldest is dropped",
                        devtools_id));
        frame.queue.erase(frame.queue.begin());
      }
    }
  }
  Send(std::move(outgoing));
  // Before the page is attached no refresh is needed here: Attach compares the versions and does
  // it then.
  if (state_changed && attached)
    RefreshScripts();
  return true;
}

// Needs mutex_ held and the frame's session and context already set, since these are copied into
// each message. The queue is a map by sequence number, so the messages come out in the order they
// were delivered.
std::vector<RenderSidePage::Outgoing> RenderSidePage::TakeQueueLocked(const std::string& frame_id,
                                                                      Frame& frame) {
  std::vector<Outgoing> out;
  for (auto& entry : frame.queue)
    out.push_back(
        {frame.session, frame.context_id, frame_id, entry.first, std::move(entry.second)});
  frame.queue.clear();
  return out;
}

void RenderSidePage::Send(std::vector<Outgoing> outgoing) {
  // One command per document at a time: Chromium runs and answers each command on its own, so
  // while many messages are on their way (many answers in flight) they go together.
  std::vector<Batch> now;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, size_t> batch_of;  // document -> index in |now|
    for (auto& item : outgoing) {
      const std::string key = DocumentKey(item.session, item.context_id);
      auto fresh = batch_of.find(key);
      // Looked up before pipelines_, because the first message of a document creates its pipeline
      // below. Three messages for an idle document become one command; in the other order the
      // second and third would wait for the reply to the first.
      if (fresh != batch_of.end()) {
        now[fresh->second].push_back(std::move(item));
        continue;
      }
      auto pipeline = pipelines_.find(key);
      // An existing pipeline means that a command for this document is on its way; OnBatchReply
      // takes the waiting messages when it is answered.
      if (pipeline != pipelines_.end()) {
        // Measured only for messages that wait, since the size is used just for cutting the next
        // batch in OnBatchReply.
        item.bytes = ApproximateBytes(item.message);
        pipeline->second.waiting.push_back(std::move(item));
        continue;
      }
      // Entered under the lock and before the command is sent, so that a Send on another thread
      // queues behind it and does not start a second command.
      pipelines_.emplace(key, Pipeline());
      batch_of.emplace(key, now.size());
      now.emplace_back();
      now.back().push_back(std::move(item));
    }
  }
  for (auto& batch : now)
    SendBatch(std::move(batch));
}

// All messages of a batch are for the same document; the first one's session and context stand for
// the rest. The document's pipeline entry must already exist, as it is what holds back later
// messages.
void RenderSidePage::SendBatch(Batch batch) {
  // OnBatchReply passes on an empty batch when nothing was waiting.
  if (batch.empty())
    return;
  Json messages = Json::array();
  // Copied, not moved: the batch keeps its messages so that OnSent can queue them again if the
  // document is gone.
  for (const auto& item : batch)
    messages.push_back(item.message);
  Json params{{"functionDeclaration", receiver_call_},
              {"executionContextId", batch.front().context_id},
              {"arguments", Json::array({Json{{"value", std::move(messages)}}})},
              {"returnByValue", true}};
  // Shared between the reply handler and the trace marks below, which run after the command has
  // been handed over. The parameters above have to be built first, as the batch is moved here.
  auto shared_batch = std::make_shared<Batch>(std::move(batch));
  const std::string session = shared_batch->front().session;
  std::weak_ptr<RenderSidePage> weak = shared_from_this();
  // The reply is taken on the transport thread, so a delivered batch with nothing waiting behind
  // it needs no turn of the UI thread.
  connection_->SendCommand("Runtime.callFunctionOn", std::move(params), session,
                           CallbackThread::kTransport,
                           [weak, shared_batch](DevToolsResponse response) {
                             if (std::shared_ptr<RenderSidePage> self = weak.lock())
                               self->OnBatchReply(shared_batch, std::move(response));
                           });
  for (const auto& item : *shared_batch) {
    if (item.traced_query)
      bridge_trace::Mark(item.traced_query, bridge_trace::Hop::kWritten);
  }
}

void RenderSidePage::OnBatchReply(const std::shared_ptr<Batch>& batch, DevToolsResponse response) {
  for (const auto& item : *batch)
    bridge_trace::Finish(item.traced_query, response.received_ticks);
  // The messages that waited for this reply, as many as one command takes.
  Batch next;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto pipeline = pipelines_.find(DocumentKey(batch->front().session, batch->front().context_id));
    if (pipeline != pipelines_.end()) {
      Batch& waiting = pipeline->second.waiting;
      size_t bytes = 0;
      size_t count = 0;
      // The first message is taken whatever its size, or one above the byte bound would block its
      // document for good. With a bound of 100 and waiting sizes 150, 20 and 30, this command
      // takes the 150 alone and the next one takes the other two.
      while (count < waiting.size() && count < kMaxBatchMessages &&
             (count == 0 || bytes + waiting[count].bytes <= kMaxBatchBytes)) {
        bytes += waiting[count].bytes;
        ++count;
      }
      next.assign(std::make_move_iterator(waiting.begin()),
                  std::make_move_iterator(waiting.begin() + count));
      waiting.erase(waiting.begin(), waiting.begin() + count);
      // Nothing waited, so the document is idle again and the next Send starts a command directly.
      // Otherwise the entry stays and keeps later messages behind the batch just taken.
      if (next.empty())
        pipelines_.erase(pipeline);
    }
  }
  // The usual reply (the document ran them) is done with here; the others, which change this
  // page's state, and the next command (whose write may wait for room in the pipe, which the
  // transport thread must never do) go on to the UI thread.
  const bool delivered = Delivered(response);
  if (delivered && next.empty())
    return;
  std::weak_ptr<RenderSidePage> weak = shared_from_this();
  auto shared_response = std::make_shared<DevToolsResponse>(std::move(response));
  auto shared_next = std::make_shared<Batch>(std::move(next));
  CefPostTask(TID_UI, CefCreateClosureTask([weak, batch, shared_response, shared_next, delivered] {
                std::shared_ptr<RenderSidePage> self = weak.lock();
                if (!self)
                  return;
                if (delivered) {
                  self->SendBatch(std::move(*shared_next));
                } else if (DocumentGone(*shared_response)) {
                  // The messages after them would not reach that document either: all of them
                  // wait for the frame's next one, in order.
                  Batch all = *batch;
                  for (auto& item : *shared_next)
                    all.push_back(std::move(item));
                  // The order matters: the failed batch, then the batch just cut, then what still
                  // waits. Taking the rest also removes the pipeline, so the stale document no
                  // longer holds messages back.
                  self->TakeWaiting(batch->front(), &all);
                  self->OnSent(all, *shared_response);
                } else {
                  // These failures (the receiver threw, the transport refused the command or the
                  // connection is gone) do not show that the document is missing, so the batch is
                  // given up and the next one is still tried.
                  self->OnSent(*batch, *shared_response);
                  self->SendBatch(std::move(*shared_next));
                }
              }));
}

void RenderSidePage::TakeWaiting(const Outgoing& of, Batch* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto pipeline = pipelines_.find(DocumentKey(of.session, of.context_id));
  // No entry is the normal case when nothing was waiting, because OnBatchReply has already erased
  // it.
  if (pipeline == pipelines_.end())
    return;
  for (auto& item : pipeline->second.waiting)
    out->push_back(std::move(item));
  pipelines_.erase(pipeline);
}

bool RenderSidePage::DocumentGone(const DevToolsResponse& response) {
  if (Delivered(response))
    return false;
  // The command ran without an exception but did not return true, so this document has no receiver
  // that took the messages.
  if (response.ok())
    return !json_read::Member(response.result, "exceptionDetails");
  // Any other error, such as an unknown context, counts as the document being gone. These three
  // concern the connection or the command itself and say nothing about the document.
  return response.status != DevToolsResponse::Status::kNotConnected &&
         response.status != DevToolsResponse::Status::kConnectionLost &&
         response.status != DevToolsResponse::Status::kRefused;
}

bool RenderSidePage::Delivered(const DevToolsResponse& response) {
  // The receiver has to return true; a successful command with another value or none is not a
  // delivery.
  return response.ok() && json_read::Bool(json_read::Object(response.result, "result"), "value");
}

void RenderSidePage::OnSent(const Batch& batch, const DevToolsResponse& response) {
  if (Delivered(response))
    return;
  const Outgoing& first = batch.front();
  // The log texts write the opening quote, so this adds the closing one: three messages starting
  // with "ping" read as "ping" and 2 more.
  const std::string names =
      Shorten(json_read::String(first.message, "n"), 64) +
      (batch.size() > 1 ? fmt::format("\" and {} more", batch.size() - 1) : std::string("\""));
  if (response.ok() && json_read::Member(response.result, "exceptionDetails")) {
    // The receiver threw: the document had the script, the messages are not sent again.
    LogDebug(fmt::format("render side: the document threw on \"{}", names));
    return;
  }
  if (response.status == DevToolsResponse::Status::kNotConnected ||
      response.status == DevToolsResponse::Status::kConnectionLost)
    return;
  if (response.status == DevToolsResponse::Status::kRefused) {
    // Too long for the transport: no document would ever get it.
    LogDebug(fmt::format("render side: message \"{} for frame {} dropped: {}", names,
                         first.frame_id, response.error_message));
    return;
  }
  // The document had no render side (or went away): keep the messages for the frame's next one.
  std::vector<Outgoing> again;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = frames_.find(first.frame_id);
    if (closed_ || it == frames_.end())
      return;
    Frame& frame = it->second;
    // The frame may have a newer document by now, which must stay ready; only the one that failed
    // is marked.
    if (frame.context_id == first.context_id)
      frame.ready = false;
    // Sorting by sequence number puts the messages back before later ones: 5 and 6 returning to a
    // queue that holds 9 give 5, 6, 9.
    for (const auto& item : batch)
      frame.queue.emplace(item.seq, item.message);
    // A newer document is already there and no further event would empty the queue for it, so the
    // messages go to it now.
    if (frame.ready && frame.context_id)
      again = TakeQueueLocked(first.frame_id, frame);
  }
  Send(std::move(again));
}

void RenderSidePage::RefreshScripts() {
  // Adds the new script first and then removes the old one, so that no document starts in
  // between without one (a document that gets both hands the newer state to the first).
  const std::string source = CurrentScript();
  std::map<std::string, std::string> sessions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
      return;
    for (const auto& session : sessions_) {
      auto it = scripts_.find(session);
      // Empty when no identifier is known for the session; then there is no old script to remove.
      sessions[session] = it == scripts_.end() ? std::string() : it->second;
    }
  }
  std::weak_ptr<RenderSidePage> weak = shared_from_this();
  for (const auto& entry : sessions) {
    const std::string session = entry.first;
    const std::string old_id = entry.second;
    connection_->SendCommand(
        "Page.addScriptToEvaluateOnNewDocument", Json{{"source", source}}, session,
        CallbackThread::kUI, [weak, session, old_id](DevToolsResponse response) {
          std::shared_ptr<RenderSidePage> self = weak.lock();
          // When the new script could not be added, the old one stays installed and its identifier
          // stays on record.
          if (!self || !response.ok())
            return;
          {
            std::lock_guard<std::mutex> lock(self->mutex_);
            // The page may have closed or the session detached while the command was on its way.
            if (self->closed_ || !self->sessions_.count(session))
              return;
            self->scripts_[session] = StringParam(response.result, "identifier");
          }
          if (!old_id.empty()) {
            self->connection_->SendCommand("Page.removeScriptToEvaluateOnNewDocument",
                                           Json{{"identifier", old_id}}, session,
                                           CallbackThread::kUI, nullptr);
          }
        });
  }
}

void RenderSidePage::OnRouterNames(const RouterNames& names) {
  // Documents that exist get the functions now; new documents through the refreshed script. A
  // frame whose document is not ready yet may run a script older than this router: it gets the
  // functions once the document is ready (a document that has them already keeps them).
  std::vector<Outgoing> outgoing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || !attached_)
      return;
    for (auto& entry : frames_) {
      // Built anew for each frame because it is moved into the list or the queue. It has "c" where
      // an ordinary message has "n" and "a".
      Json message = {{"c", "router"}, {"q", names.query}, {"x", names.cancel}};
      if (entry.second.ready && entry.second.context_id) {
        outgoing.push_back({entry.second.session, entry.second.context_id, entry.first, next_seq_++,
                            std::move(message)});
      } else {
        entry.second.queue.emplace(next_seq_++, std::move(message));
      }
    }
  }
  Send(std::move(outgoing));
  RefreshScripts();
}

// ---- Events ----

void RenderSidePage::OnContextCreated(const DevToolsEvent& event) {
  const Json& context = json_read::Object(event.params, "context");
  const Json& aux = json_read::Object(context, "auxData");
  // Only the default context is the page's own; a frame can also have isolated worlds, and taking
  // one of those would send messages to the wrong place.
  if (!json_read::Bool(aux, "isDefault"))
    return;
  const int context_id = IntParam(context, "id");
  const std::string frame_id = StringParam(aux, "frameId");
  if (!context_id || frame_id.empty())
    return;
  std::vector<Outgoing> outgoing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || !page_)
      return;
    // A fresh entry: context ids start again in a new render process.
    Document& document = documents_[DocumentKey(event.session_id, context_id)];
    document = Document();
    document.session = event.session_id;
    document.context_id = context_id;
    document.frame_id = frame_id;
    // Creates the entry for a frame not seen before. For a known frame this replaces the previous
    // context, even if that one has not been reported destroyed yet.
    Frame& frame = frames_[frame_id];
    frame.session = event.session_id;
    frame.context_id = context_id;
    frame.ready = true;
    if (frame_id != main_frame_)
      frame_ids_[CefFrameIdFromDevToolsId(frame_id)] = frame_id;
    // Taken after the session and context are set above, as the queued messages get their address
    // from them.
    outgoing = TakeQueueLocked(frame_id, frame);
  }
  Send(std::move(outgoing));
}

void RenderSidePage::OnContextDestroyed(const DevToolsEvent& event) {
  const int context_id = IntParam(event.params, "executionContextId");
  std::vector<Document> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = documents_.find(DocumentKey(event.session_id, context_id));
    // Contexts that OnContextCreated passed over, and documents already removed by another event,
    // end here. Since the entry is taken out below, a document's wills are sent once at most.
    if (it == documents_.end())
      return;
    auto frame = frames_.find(it->second.frame_id);
    // The frame may already show its next document. If context 4 was created before 3 is reported
    // destroyed, the frame holds 4 and must stay ready.
    if (frame != frames_.end() && frame->second.context_id == context_id &&
        frame->second.session == event.session_id) {
      frame->second.context_id = 0;
      frame->second.ready = false;
    }
    gone.push_back(std::move(it->second));
    documents_.erase(it);
  }
  FireWills(std::move(gone));
}

// The event names no contexts: all documents of its session end together. Their frames keep their
// queues for the documents that follow.
void RenderSidePage::OnContextsCleared(const DevToolsEvent& event) {
  std::vector<Document> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = documents_.begin(); it != documents_.end();) {
      if (it->second.session == event.session_id) {
        gone.push_back(std::move(it->second));
        it = documents_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& entry : frames_) {
      if (entry.second.session == event.session_id) {
        entry.second.context_id = 0;
        entry.second.ready = false;
      }
    }
  }
  FireWills(std::move(gone));
}

void RenderSidePage::OnFrameDetached(const DevToolsEvent& event) {
  // "swap": the frame moves to a process of its own and lives on in another session.
  if (StringParam(event.params, "reason") == "swap")
    return;
  const std::string frame_id = StringParam(event.params, "frameId");
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = frames_.find(frame_id);
  // The main frame's entry is never removed, so messages to it can be queued between documents.
  if (it == frames_.end() || frame_id == main_frame_)
    return;
  if (!it->second.queue.empty())
    LogDebug(fmt::format("render side: frame {} removed with {} undelivered messages", frame_id,
                         it->second.queue.size()));
  // Only the frame goes here. Its document stays in documents_ until its context is reported gone,
  // and its wills are sent then.
  frames_.erase(it);
  frame_ids_.erase(CefFrameIdFromDevToolsId(frame_id));
}

void RenderSidePage::OnFrameSessionDetached(const std::string& child) {
  std::vector<Document> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erasing the session doubles as the test whether it was known, so a repeated or foreign
    // detach does nothing. The main session stays for the life of the page.
    if (child.empty() || child == main_session_ || !sessions_.erase(child))
      return;
    scripts_.erase(child);
    for (auto it = documents_.begin(); it != documents_.end();) {
      if (it->second.session == child) {
        gone.push_back(std::move(it->second));
        it = documents_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& entry : frames_) {
      // A frame that has already moved to another session no longer matches and keeps its new
      // document.
      if (entry.second.session == child) {
        entry.second.context_id = 0;
        entry.second.ready = false;
      }
    }
  }
  FireWills(std::move(gone));
}

void RenderSidePage::OnTargetCrashed(const DevToolsEvent& event) {
  // The render process is gone with every document in it. Their wills are not sent: the
  // browser reports the crash (OnRenderProcessTerminated), which ends what they were for.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = documents_.begin(); it != documents_.end();) {
    if (it->second.session == event.session_id)
      it = documents_.erase(it);
    else
      ++it;
  }
  // The frames and their queues outlive the crash, so waiting messages go to the documents of a
  // reload.
  for (auto& entry : frames_) {
    if (entry.second.session == event.session_id) {
      entry.second.context_id = 0;
      entry.second.ready = false;
    }
  }
}

void RenderSidePage::OnBindingCalled(const DevToolsEvent& event) {
  if (StringParam(event.params, "name") != binding_)
    return;
  const bridge_trace::ScopedEvent trace(event.received_ticks, bridge_trace::Now());
  const int context_id = IntParam(event.params, "executionContextId");
  static const std::string kNone;
  const Json* member = json_read::Member(event.params, "payload");
  // Refers to the text inside the event, or to an empty static one, and not to a copy; it
  // therefore stays readable in the handler below when memory has run out.
  const std::string& text =
      member && member->is_string() ? member->get_ref<const std::string&>() : kNone;
  try {
    // With exceptions turned off, bad JSON gives a discarded value. Running out of memory still
    // throws, which is what the handler below is for.
    Json payload = Json::parse(text, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) {
      FailLostMessage(event.session_id, context_id, text.substr(0, kLostMessageStartChars),
                      "unreadable");
      return;
    }
    HandlePayload(event.session_id, context_id, payload);
  } catch (const std::exception& e) {
    // No memory for it: what is left tells whose query it was.
    FailLostMessage(event.session_id, context_id, text.substr(0, kLostMessageStartChars), e.what());
  }
}

void RenderSidePage::OnLostBindingCall(const LostDevToolsEvent& event) {
  LostBindingCall call;
  // Without a readable binding name it cannot be told whether the message was for this page's
  // binding, so it is left alone.
  if (!ReadLostBindingCall(event.head, event.tail, &call) || call.binding != binding_)
    return;
  FailLostMessage(event.session_id, call.context_id, call.message_start, event.reason);
}

// Only a router query has somebody waiting in the page, so only that gets an answer; any other
// lost message is just logged, by name if it could be read.
void RenderSidePage::FailLostMessage(const std::string& session,
                                     int context_id,
                                     const std::string& message_start,
                                     const std::string& reason) {
  LostQuery query;
  if (!ReadLostQuery(message_start, &query)) {
    if (!query.message_name.empty()) {
      LogError(fmt::format("render side: the page's message \"{}\" could not be taken ({})",
                           Shorten(query.message_name, 64), reason));
    } else {
      LogError(fmt::format("render side: a message of the page could not be taken ({}): {}", reason,
                           Shorten(message_start, 100)));
    }
    return;
  }
  FailLostQuery(session, context_id, query.message_name, query.router_context, query.request_id,
                reason);
}

void RenderSidePage::FailLostQuery(const std::string& session,
                                   int context_id,
                                   const std::string& message_name,
                                   int router_context,
                                   int request_id,
                                   const std::string& reason) {
  bool is_query = false;
  // An ordinary message can also start with two positive integers. It counts as a query only if
  // its name is the query message of a registered router.
  for (const RouterNames& names : RegisteredRouterNames())
    is_query = is_query || MessageNameOf(names.query) == message_name;
  if (!is_query) {
    LogError(fmt::format("render side: the page's message \"{}\" could not be taken ({})",
                         Shorten(message_name, 64), reason));
    return;
  }
  Outgoing answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The answer has to reach the very document that asked, so it is addressed by session and
    // context; without that document there is nobody left to answer.
    auto it = documents_.find(DocumentKey(session, context_id));
    if (closed_ || it == documents_.end()) {
      LogError(
          fmt::format("render side: the request {} of a page that is gone could not be taken ({})",
                      request_id, reason));
      return;
    }
    answer.session = session;
    answer.context_id = context_id;
    answer.frame_id = it->second.frame_id;
    answer.seq = next_seq_++;
  }
  LogError(fmt::format(
      "render side: the request {} of frame {} could not be taken ({}); its query fails",
      request_id, answer.frame_id, reason));
  // Has the form of a router's own failure, so the page's error callback runs as for any failed
  // query.
  answer.message =
      EncodeProcessMessage(CreateRouterAnswer(message_name, router_context, request_id, false,
                                              CefString(), kRequestLostCode, kRequestLostText));
  // Goes through Send like other messages, so it waits its turn behind a command already on its
  // way to the document.
  Send({std::move(answer)});
}

CefRefPtr<CefFrame> RenderSidePage::ResolveFrame(const std::string& frame_id) {
  PageContext* page = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    page = page_;
  }
  return page ? FrameOfDevToolsId(*page, frame_id) : nullptr;
}

void RenderSidePage::HandlePayload(const std::string& session,
                                   int context_id,
                                   const Json& payload) {
  // "m" is a message for the client, "w" leaves a will under a key and "u" withdraws it, "r"
  // reports a message the script refused to send, and "c" goes to the context menu sink.
  const std::string kind = StringParam(payload, "t");
  std::string frame_id;
  CefRefPtr<CefFrame> frame;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = documents_.find(DocumentKey(session, context_id));
    if (closed_ || it == documents_.end()) {
      LogDebug(fmt::format("render side: message from an unknown document ({} {})", session,
                           context_id));
      return;
    }
    frame_id = it->second.frame_id;
    frame = it->second.frame;
  }
  if (!frame) {
    // The browser is asked without the lock held, so the document has to be looked up again before
    // the frame is stored. The stored frame serves later messages and also FireWills, which runs
    // when the document has ended.
    frame = ResolveFrame(frame_id);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = documents_.find(DocumentKey(session, context_id));
    if (it != documents_.end())
      it->second.frame = frame;
  }
  if (kind == "m") {
    if (!frame) {
      LogDebug(fmt::format("render side: message from frame {} that the browser does not know",
                           frame_id));
      return;
    }
    // False means that the arguments could not be decoded. If the first two still hold positive
    // ids, it may have been a query, and FailLostQuery fails it so that the page does not wait.
    if (!SendToClient(frame, payload)) {
      const Json* args = json_read::Member(payload, "a");
      // Gives 0 for an argument that is missing or has no integer, which the test below refuses.
      const auto id_at = [&](size_t index) -> int {
        return args && args->is_array() && args->size() > index
                   ? static_cast<int>(json_read::Int((*args)[index], "i"))
                   : 0;
      };
      if (id_at(0) > 0 && id_at(1) > 0) {
        FailLostQuery(session, context_id, StringParam(payload, "n"), id_at(0), id_at(1),
                      "its values could not be read");
      }
    }
  } else if (kind == "w" || kind == "u") {
    const std::string key = StringParam(payload, "k");
    std::string error;
    // A will is decoded here just to check it, so that a bad one is refused when it is left and
    // not when the document ends.
    if (key.empty() || (kind == "w" && !DecodeProcessMessage(payload, &error))) {
      LogDebug(fmt::format("render side: refused a will: {}", error.empty() ? "no key" : error));
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = documents_.find(DocumentKey(session, context_id));
    if (it == documents_.end())
      return;
    if (kind == "u") {
      // Withdrawing a key that holds no will does nothing.
      it->second.wills.erase(key);
    } else if (it->second.wills.size() < kMaxWillsPerDocument || it->second.wills.count(key)) {
      const Json* args = json_read::Member(payload, "a");
      it->second.wills[key] =
          Json{{"n", json_read::String(payload, "n")}, {"a", args ? *args : Json::array()}};
    } else {
      LogDebug("render side: too many messages left for a document's end; refused");
    }
  } else if (kind == "r") {
    LogDebug(fmt::format(
        "render side: frame {} refused to send its message \"{}\" of {} characters (more than "
        "{})",
        frame_id, Shorten(StringParam(payload, "n"), 64), json_read::Int(payload, "s"),
        kMaxPageMessageChars));
  } else if (kind == "c") {
    ContextMenuSink sink;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied so that the sink runs without the lock and may call back into this page.
      sink = context_menu_sink_;
    }
    if (sink)
      sink(payload, frame_id, session, frame);
  } else {
    LogDebug(fmt::format("render side: unknown kind of page message \"{}\"", kind));
  }
}

// False only when the message cannot be decoded. A closed page or a missing client gives true,
// since the message itself was sound and the query is not to be failed for it.
bool RenderSidePage::SendToClient(CefRefPtr<CefFrame> frame, const Json& message) {
  std::string error;
  CefRefPtr<CefProcessMessage> decoded = DecodeProcessMessage(message, &error);
  if (!decoded) {
    LogDebug(fmt::format("render side: refused a page message: {}", error));
    return false;
  }
  PageContext* page = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    page = page_;
  }
  if (!page)
    return true;
  CefRefPtr<CefClient> client = page->client();
  CefRefPtr<CefBrowser> browser = page->browser();
  if (!client || !browser)
    return true;
  client->OnProcessMessageReceived(browser, frame, PID_RENDERER, decoded);
  return true;
}

// Must be called without mutex_ held: SendToClient locks it, and the client may call back into the
// page. The documents are passed by value and are already out of documents_, so such calls cannot
// disturb the loop.
void RenderSidePage::FireWills(std::vector<Document> gone) {
  for (auto& document : gone) {
    // Without a frame object the client could not be told where the message came from.
    if (document.wills.empty() || !document.frame)
      continue;
    for (const auto& will : document.wills)
      SendToClient(document.frame, will.second);
  }
}

}  // namespace dzengine

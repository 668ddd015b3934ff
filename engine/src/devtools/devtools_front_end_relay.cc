/*
 * Relays protocol messages between a developer tools front-end page and the target it inspects,
 * both reached through one DevToolsConnection. A script in the page sends its messages to a
 * binding; each call arrives on the UI thread and is forwarded as a command in a session attached
 * to the target. Replies and events of that session and its children are gathered in an outbox and
 * passed back by evaluating a script in the page. Each new front-end document raises a generation
 * number, and work begun under an older number is dropped. The mutex guards the generation and the
 * session ids, which the transport thread also uses.
 */
#include "src/devtools/devtools_front_end_relay.h"

#include <fmt/format.h>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/engine_log.h"

namespace dzengine {
namespace {

constexpr char kSendBinding[] = "__dzFrontEndSend";
constexpr char kFrontEndPrefix[] = "devtools://devtools/bundled/";
// What one delivery script carries at most; the rest follows in the next one.
constexpr size_t kFlushBytes = 8u * 1024 * 1024;
// Errors of the protocol's own numbering, as Chromium answers them.
constexpr int kInvalidRequest = -32600;
constexpr int kServerError = -32000;

// Text that is not valid UTF-8 gets replacement characters; with the default handler dump() would
// throw.
const Json::error_handler_t kReplace = Json::error_handler_t::replace;

// Returns empty text for a missing key, a value that is not a string, or an |object| that is no
// object, so callers treat all of these as "not given".
std::string Text(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

const char FrontEndRelay::kFrontEndUrl[] = "devtools://devtools/bundled/devtools_app.html";

// The doubled braces are fmt escapes; only {0} is replaced, by the binding's name. The setter
// patches a host object assigned later too, and the __dzRelayed mark keeps one object from being
// patched twice. Each received message has its own try block, so one that throws does not hold up
// the rest of its batch. The closing send('') is the empty payload by which OnBindingCalled
// recognises a new document.
std::string FrontEndRelay::HostScript() {
  // Runs before any script of the front end's top document. The front end takes its host object
  // from window.InspectorFrontendHost (Chromium's compatibility script may set one, the front end
  // may create its own stand-in); whichever it is, its messages to the backend go to the binding.
  return fmt::format(R"JS((function () {{
  var send = window.{0};
  if (window !== window.top || typeof send !== 'function' || location.protocol !== 'devtools:')
    return;
  function adopt(host) {{
    if (host && !host.__dzRelayed) {{
      Object.defineProperty(host, '__dzRelayed', {{value: true}});
      host.sendMessageToBackend = function (message) {{ send(String(message)); }};
      host.isHostedMode = function () {{ return false; }};
    }}
    return host;
  }}
  var current = adopt(window.InspectorFrontendHost);
  Object.defineProperty(window, 'InspectorFrontendHost', {{
    configurable: true, enumerable: true,
    get: function () {{ return current; }},
    set: function (host) {{ current = adopt(host); }}
  }});
  Object.defineProperty(window, '__dzFrontEndReceive', {{value: function (messages) {{
    for (var i = 0; i < messages.length; i++) {{
      try {{ window.InspectorFrontendAPI.dispatchMessage(messages[i]); }}
      catch (e) {{ console.error(e); }}
    }}
  }}}});
  send('');
}})();
)JS",
                     kSendBinding);
}

FrontEndRelay::FrontEndRelay(Ends ends) : ends_(std::move(ends)) {}

// Removes only the listeners; ending the attached session is the job of Stop. Callbacks still on
// their way hold weak pointers and find nothing to call.
FrontEndRelay::~FrontEndRelay() {
  listeners_.RemoveAll();
}

// |ready| is also called when nothing is started (second call, stopped, no connection) and when a
// setup command fails, so a caller waiting for it is not left hanging. The object must already be
// owned by a shared_ptr, because shared_from_this is used here.
void FrontEndRelay::Start(std::function<void()> ready) {
  if (started_ || stopped_ || !ends_.connection) {
    if (ready)
      ready();
    return;
  }
  started_ = true;
  std::weak_ptr<FrontEndRelay> weak = shared_from_this();
  const std::shared_ptr<DevToolsConnection>& connection = ends_.connection;
  // Both listeners are in place before the setup commands go out, so the first call of the binding
  // cannot be missed.
  listeners_.Add(connection,
                 connection->AddEventListener(
                     EventFilter{"Runtime.bindingCalled", ends_.front_end_session, false},
                     CallbackThread::kUI, [weak](const DevToolsEvent& event) {
                       if (auto self = weak.lock())
                         self->OnBindingCalled(event);
                     }));
  // Child sessions are not known in advance, so every session's events are taken here and
  // OnTransportEvent sorts out the foreign ones.
  EventFilter every;
  every.any_session = true;
  listeners_.Add(connection, connection->AddEventListener(every, CallbackThread::kTransport,
                                                          [weak](const DevToolsEvent& event) {
                                                            if (auto self = weak.lock())
                                                              self->OnTransportEvent(event);
                                                          }));
  // |ready| runs once, with the second of the two replies (they come in order).
  auto log_failure = [name = ends_.log_name](const char* method, std::function<void()> then) {
    return [name, method, then](DevToolsResponse response) {
      if (!response.ok())
        LogError(fmt::format("{}: developer tools: {}", name, response.Describe(method)));
      if (then)
        then();
    };
  };
  // The binding goes first: HostScript gives up at once when window has no such function.
  connection->SendCommand("Runtime.addBinding", Json{{"name", kSendBinding}},
                          ends_.front_end_session, CallbackThread::kUI,
                          log_failure("Runtime.addBinding", nullptr));
  // The script applies only to documents created after this command, so a front end loaded before
  // |ready| may run without it.
  connection->SendCommand("Page.addScriptToEvaluateOnNewDocument", Json{{"source", HostScript()}},
                          ends_.front_end_session, CallbackThread::kUI,
                          log_failure("Page.addScriptToEvaluateOnNewDocument", std::move(ready)));
}

// Final: Start does nothing afterwards. An attach reply still on its way finds stopped_ set, and
// OnAttached then detaches the session it brings.
void FrontEndRelay::Stop() {
  if (stopped_)
    return;
  stopped_ = true;
  listeners_.RemoveAll();
  Detach();
  waiting_.clear();
  outbox_.clear();
}

void FrontEndRelay::Detach() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Disowns everything in flight: replies, posted events and attach replies carry the number
    // they began with and are dropped once it differs.
    ++generation_;
    sessions_.clear();
    main_session_.clear();
  }
  // While an attach is still unanswered session_ is empty and there is nothing to detach yet;
  // OnAttached does it when the reply comes.
  if (!session_.empty() && ends_.connection) {
    // The sessions the front end attached through it go with it.
    ends_.connection->SendCommand("Target.detachFromTarget", Json{{"sessionId", session_}},
                                  ends_.inspected_session, CallbackThread::kUI, nullptr);
  }
  session_.clear();
  attaching_ = false;
}

void FrontEndRelay::OnBindingCalled(const DevToolsEvent& event) {
  // The event filter names no binding, so calls of other bindings in this session arrive here as
  // well.
  if (stopped_ || Text(event.params, "name") != kSendBinding)
    return;
  const std::string url = ends_.front_end_url ? ends_.front_end_url() : std::string();
  // The URL is asked for at every call, since the page may have navigated in the meantime. Without
  // a front_end_url function the text is empty and the message is refused.
  if (url.compare(0, sizeof(kFrontEndPrefix) - 1, kFrontEndPrefix) != 0) {
    LogError(fmt::format("{}: developer tools: a message from \"{}\" refused (not the front end)",
                         ends_.log_name, url.substr(0, 200)));
    return;
  }
  const std::string payload = Text(event.params, "payload");
  if (payload.empty())
    Attach();  // a new front-end document starts
  else
    FromFrontEnd(payload);
}

// Runs for every new front-end document, a reload included. Each gets a fresh session, so nothing
// the previous document enabled or still had queued reaches the new one.
void FrontEndRelay::Attach() {
  Detach();
  waiting_.clear();
  outbox_.clear();
  outbox_bytes_ = 0;
  // Must follow Detach, which clears the flag. While it is set FromFrontEnd queues commands.
  attaching_ = true;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    generation = generation_;
  }
  std::weak_ptr<FrontEndRelay> weak = shared_from_this();
  ends_.connection->SendCommand(
      "Target.attachToTarget", Json{{"targetId", ends_.inspected_target}, {"flatten", true}},
      ends_.inspected_session, CallbackThread::kUI, [weak, generation](DevToolsResponse response) {
        if (auto self = weak.lock())
          self->OnAttached(generation, std::move(response));
      });
}

// Example: an attach starts under generation 3 and the page reloads, making it 4. The reply for 3
// is then not current and its session is detached, while the reply for 4 is adopted.
void FrontEndRelay::OnAttached(uint64_t generation, DevToolsResponse response) {
  const std::string session = response.ok() ? Text(response.result, "sessionId") : std::string();
  bool current = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current = !stopped_ && generation == generation_;
    if (current && !session.empty()) {
      // Entered before any waiting command is forwarded, so that OnTransportEvent already knows
      // the session when those commands cause events.
      sessions_.insert(session);
      main_session_ = session;
    }
  }
  if (!current) {
    // A newer front end (or none) wants its own session: this one goes.
    if (!session.empty() && ends_.connection) {
      ends_.connection->SendCommand("Target.detachFromTarget", Json{{"sessionId", session}},
                                    ends_.inspected_session, CallbackThread::kUI, nullptr);
    }
    return;
  }
  attaching_ = false;
  std::vector<Outgoing> waiting;
  waiting.swap(waiting_);
  if (session.empty()) {
    LogError(fmt::format("{}: developer tools: {}", ends_.log_name,
                         response.Describe("Target.attachToTarget")));
    // Every queued command gets an error reply, or the front end would wait for it without end.
    // Later ones are refused in Forward, as session_ stays empty.
    for (const Outgoing& message : waiting)
      Refuse(message.id, message.session, kServerError, "the inspected page is not reachable");
    return;
  }
  // Must be set before the loop below: Forward refuses everything while session_ is empty.
  session_ = session;
  LogDebug(fmt::format("{}: developer tools attached", ends_.log_name));
  for (const Outgoing& message : waiting)
    Forward(message);
}

void FrontEndRelay::FromFrontEnd(const std::string& payload) {
  Json message = Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  auto id = message.is_object() ? message.find("id") : message.end();
  // Without an integer id no reply could be matched to the message, so it is dropped; the later
  // checks can answer with an error.
  if (!message.is_object() || id == message.end() || !id->is_number_integer()) {
    LogDebug(fmt::format("{}: developer tools: unreadable message from the front end dropped",
                         ends_.log_name));
    return;
  }
  Outgoing outgoing;
  outgoing.id = id->get<int64_t>();
  outgoing.method = Text(message, "method");
  outgoing.session = Text(message, "sessionId");
  auto params = message.find("params");
  if (params != message.end() && params->is_object())
    outgoing.params = std::move(*params);
  if (outgoing.method.empty() || (params != message.end() && !outgoing.params.is_object())) {
    Refuse(outgoing.id, outgoing.session, kInvalidRequest, "Invalid request");
    return;
  }
  if (attaching_) {
    // Kept in order of arrival; OnAttached forwards or refuses them in that order.
    waiting_.push_back(std::move(outgoing));
    return;
  }
  Forward(outgoing);
}

// A command without a session goes to the relay's own session, one with a session only to a child
// recorded by OnTransportEvent. The connection carries other sessions too, and the front end must
// not reach those.
void FrontEndRelay::Forward(const Outgoing& message) {
  if (session_.empty()) {
    Refuse(message.id, message.session, kServerError, "the inspected page is not reachable");
    return;
  }
  std::string target = session_;
  if (!message.session.empty()) {
    bool known = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      known = sessions_.count(message.session) > 0;
    }
    if (!known) {
      LogDebug(fmt::format("{}: developer tools: {} for a session that is not theirs refused",
                           ends_.log_name, message.method));
      Refuse(message.id, message.session, kServerError, "Session with given id not found.");
      return;
    }
    target = message.session;
  }
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    generation = generation_;
  }
  std::weak_ptr<FrontEndRelay> weak = shared_from_this();
  // The front end numbers its commands itself and the connection gives them ids of its own. Number
  // 7 may go out as 112; the captured 7 is what the reply must carry.
  const int64_t id = message.id;
  const std::string session = message.session;
  ends_.connection->SendCommand(message.method, message.params, target, CallbackThread::kUI,
                                [weak, generation, id, session](DevToolsResponse response) {
                                  auto self = weak.lock();
                                  if (!self)
                                    return;
                                  {
                                    std::lock_guard<std::mutex> lock(self->mutex_);
                                    if (generation != self->generation_)
                                      return;  // for a front-end document that has gone
                                  }
                                  self->Answer(id, session, std::move(response));
                                });
}

void FrontEndRelay::Answer(int64_t id, const std::string& session, DevToolsResponse response) {
  switch (response.status) {
    case DevToolsResponse::Status::kOk: {
      Json reply{{"id", id}, {"result", std::move(response.result)}};
      // The front end knows the relay's own session as its main connection without an id, so only
      // replies for child sessions name one.
      if (!session.empty())
        reply["sessionId"] = session;
      Deliver(reply);
      return;
    }
    case DevToolsResponse::Status::kProtocolError:
      // Code 0 means that the reply could not be read; the front end gets the general server
      // error, -32000, instead.
      Refuse(id, session, response.error_code != 0 ? response.error_code : kServerError,
             response.error_message);
      return;
    // Not sent, connection lost and the like: these become error replies, so that the front end's
    // request still ends.
    default:
      Refuse(id, session, kServerError, response.Describe("the command"));
      return;
  }
}

void FrontEndRelay::Refuse(int64_t id,
                           const std::string& session,
                           int code,
                           const std::string& text) {
  Json reply{{"id", id}, {"error", {{"code", code}, {"message", text}}}};
  if (!session.empty())
    reply["sessionId"] = session;
  Deliver(reply);
}

// Runs inline on the transport thread, so it only takes the mutex briefly and hands the event over
// to the UI thread.
void FrontEndRelay::OnTransportEvent(const DevToolsEvent& event) {
  if (event.session_id.empty())
    return;
  Json message;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sessions_.count(event.session_id))
      return;
    generation = generation_;
    const std::string child = Text(event.params, "sessionId");
    // Done here and not in the UI task, because the child's first events may be next on the wire
    // and would be dropped as unknown. As only events of known sessions get this far, children of
    // children are recorded the same way.
    if (event.method == "Target.attachedToTarget" && !child.empty())
      sessions_.insert(child);
    else if (event.method == "Target.detachedFromTarget" && !child.empty())
      sessions_.erase(child);
    message = Json{{"method", event.method}, {"params", event.params}};
    // The relay's own session is the front end's main connection, which has none.
    if (event.session_id != main_session_)
      message["sessionId"] = event.session_id;
  }
  std::weak_ptr<FrontEndRelay> weak = shared_from_this();
  CefPostTask(TID_UI, CefCreateClosureTask([weak, generation, message = std::move(message)] {
                auto self = weak.lock();
                if (!self || self->stopped_)
                  return;
                {
                  std::lock_guard<std::mutex> lock(self->mutex_);
                  if (generation != self->generation_)
                    return;
                }
                self->Deliver(message);
              }));
}

// The first message posts a flush, and those that come before it runs share its script. With
// messages of 2 MiB, three wait for the posted task and the fourth reaches 8 MiB and is sent at
// once.
void FrontEndRelay::Deliver(const Json& message) {
  if (stopped_)
    return;
  std::string text = message.dump(-1, ' ', false, kReplace);
  outbox_bytes_ += text.size();
  outbox_.push_back(std::move(text));
  if (outbox_bytes_ >= kFlushBytes) {
    // A flush already posted still runs later; it finds the outbox empty or sends early what has
    // gathered since.
    Flush();
    return;
  }
  if (flush_posted_)
    return;
  flush_posted_ = true;
  std::weak_ptr<FrontEndRelay> weak = shared_from_this();
  CefPostTask(TID_UI, CefCreateClosureTask([weak] {
                if (auto self = weak.lock())
                  self->Flush();
              }));
}

void FrontEndRelay::Flush() {
  flush_posted_ = false;
  if (outbox_.empty() || stopped_)
    return;
  Json batch = Json::array();
  // Each message stays a string inside the array, so dumping the batch escapes it a second time
  // and yields string literals, the form dispatchMessage is given.
  for (std::string& text : outbox_)
    batch.push_back(std::move(text));
  outbox_.clear();
  outbox_bytes_ = 0;
  std::string expression =
      "window.__dzFrontEndReceive(" + batch.dump(-1, ' ', false, kReplace) + ")";
  if (expression.size() + 256 > DevToolsConnection::kMaxCommandBytes) {
    LogError(fmt::format("{}: developer tools: a message of {} bytes is too long to deliver",
                         ends_.log_name, expression.size()));
    return;
  }
  const std::string name = ends_.log_name;
  // Batches are sent in outbox order without waiting for the previous answer. One that fails is
  // logged and not sent again.
  ends_.connection->SendCommand(
      "Runtime.evaluate", Json{{"expression", std::move(expression)}, {"silent", true}},
      ends_.front_end_session, CallbackThread::kUI, [name](DevToolsResponse response) {
        if (!response.ok())
          LogDebug(
              fmt::format("{}: developer tools: {}", name, response.Describe("Runtime.evaluate")));
      });
}

}  // namespace dzengine

#include "src/net/net_request_chain.h"

#include <fmt/format.h>

#include <utility>

#include "include/cef_parser.h"
#include "include/cef_request_context.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/engine_log.h"
#include "src/net/net_auth.h"
#include "src/net/net_external_protocol.h"
#include "src/net/net_base64.h"
#include "src/net/base/net_custom_scheme.h"
#include "src/net/base/net_errors.h"
#include "src/net/net_fetch_convert.h"
#include "src/net/net_frame_stand_in.h"
#include "src/net/base/net_scheme_registry.h"
#include "src/net/net_stream_server.h"
#include "src/browser/browser_frame_ids.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace {

// A number for a frame the browser does not know yet, derived from its DevTools id (32
// hexadecimal digits): the first 15 digits.
int64_t FrameNumberOf(const std::string& devtools_frame_id) {
  // An id that is too short or holds another character gives 0, which FrameFor takes as no number
  // to look up.
  if (devtools_frame_id.size() < 15)
    return 0;
  int64_t value = 0;
  for (size_t i = 0; i < 15; ++i) {
    const char c = devtools_frame_id[i];
    const int digit = (c >= '0' && c <= '9')   ? c - '0'
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                               : -1;
    if (digit < 0)
      return 0;
    // Fifteen digits are 60 bits, so the value stays positive in an int64_t; a sixteenth could
    // reach the sign bit. An id that starts with thirteen zeros and then A5 gives 10, then 10 * 16
    // + 5 = 165.
    value = value * 16 + digit;
  }
  return value;
}

// Loads whose document is remembered at the most (see OnRequestWillBeSent).
constexpr size_t kMaxLoadersRemembered = 1024;

// A custom-scheme navigation that has not restarted within this time is given up.
constexpr DWORD kStandInLifetimeMs = 60000;

// False when the task could not be posted; |work| is then dropped without having run.
bool PostToIo(std::function<void()> work) {
  return CefPostTask(TID_IO, CefCreateClosureTask(std::move(work)));
}

bool PostToUi(std::function<void()> work) {
  return CefPostTask(TID_UI, CefCreateClosureTask(std::move(work)));
}

// The host under which AfterBeforeResourceLoad looks up a scheme handler factory; "" when the URL
// does not parse.
std::string HostOf(const std::string& url) {
  CefURLParts parts;
  if (!CefParseURL(url, parts))
    return std::string();
  return CefString(parts.host).ToString();
}

// The initiator that GetResourceRequestHandler is told; "" when there is no referrer or it does
// not parse.
std::string OriginOfReferrer(const std::string& referrer) {
  CefURLParts parts;
  if (referrer.empty() || !CefParseURL(referrer, parts))
    return std::string();
  return CefString(parts.origin).ToString();
}

// The continuation of OnBeforeResourceLoad: the first answer counts; released unanswered it
// cancels the request.
class ChainCallback : public CefCallback {
 public:
  explicit ChainCallback(std::function<void(bool)> done) : done_(std::move(done)) {}
  ~ChainCallback() override { Answer(false); }
  void Continue() override { Answer(true); }
  void Cancel() override { Answer(false); }
  // For an answer given by return value: true when the callback had not been answered, which it
  // now counts as; the caller goes on itself.
  bool TakeOver() { return !answered_.exchange(true); }

 private:
  void Answer(bool go_on) {
    // The exchange lets one caller through, whichever of Continue, Cancel, the destructor and
    // TakeOver comes first, even when they run on different threads.
    if (answered_.exchange(true))
      return;
    // Moved out before the call, so that what the function holds (the paused request) is released
    // when Answer returns and not when the client drops the callback.
    std::function<void(bool)> done = std::move(done_);
    if (done)
      done(go_on);
  }

  std::function<void(bool)> done_;
  std::atomic<bool> answered_{false};

  IMPLEMENT_REFCOUNTING(ChainCallback);
};

// What turns interception on in a session: the Network domain without body buffers (the engine
// never asks it for bodies, and keeping a copy of every body costs Chromium about as much time
// as the load itself), the script that lets pages fetch custom schemes, and Fetch at the request
// stage of every request, with authentication challenges.
Json NetworkEnableParams() {
  return Json{{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}};
}

Json PageScriptParams() {
  // With runImmediately the script also runs in contexts that exist already, not just in documents
  // created later.
  return Json{{"source", CustomSchemePageScript()}, {"runImmediately", true}};
}

Json FetchEnableParams() {
  Json patterns = Json::array();
  // No pattern asks for the response stage, so responses are not held; their heads and sizes come
  // from the Network events.
  patterns.push_back({{"urlPattern", "*"}, {"requestStage", "Request"}});
  return Json{{"patterns", patterns}, {"handleAuthRequests", true}};
}

}  // namespace

RequestChain::RequestChain(Page page) : page_(std::move(page)) {}

RequestChain::~RequestChain() = default;

// Subscribes the handlers below to the events of one session and leaves the subscriptions in
// |listeners|. The session id is bound into the callbacks, so that a request is answered in the
// session that reported it.
void RequestChain::Listen(const std::string& session, DevToolsListeners* listeners) {
  std::shared_ptr<DevToolsConnection> connection = page_.connection;
  // Weak, because the connection holds the callbacks and a strong reference would let the chain's
  // own listeners keep it alive.
  std::weak_ptr<RequestChain> weak = shared_from_this();
  using Handler = void (RequestChain::*)(const std::string&, const Json&);
  const std::pair<const char*, Handler> events[] = {
      {"Fetch.requestPaused", &RequestChain::OnRequestPaused},
      {"Fetch.authRequired", &RequestChain::OnAuthRequired},
      {"Network.requestWillBeSent", &RequestChain::OnRequestWillBeSent},
      {"Network.responseReceived", &RequestChain::OnResponseReceived},
      {"Network.dataReceived", &RequestChain::OnDataReceived},
      {"Network.loadingFinished", &RequestChain::OnLoadingFinished},
      {"Network.loadingFailed", &RequestChain::OnLoadingFailed},
      {"Page.frameNavigated", &RequestChain::OnFrameNavigated},
      {"Page.frameDetached", &RequestChain::OnFrameDetached},
  };
  for (const auto& event : events) {
    EventFilter filter;
    filter.method = event.first;
    filter.session_id = session;
    const Handler handler = event.second;
    listeners->Add(connection, connection->AddEventListener(
                                   filter, CallbackThread::kIO,
                                   [weak, handler, session](const DevToolsEvent& event) {
                                     // Should an event still arrive after CloseOnIo or after the
                                     // chain is gone, it is dropped here. closed_on_io_ can be a
                                     // plain check because these callbacks run on the IO thread.
                                     std::shared_ptr<RequestChain> self = weak.lock();
                                     if (self && !self->closed_on_io_)
                                       ((*self).*handler)(session, event.params);
                                   }));
  }
}

// Blocks while it waits for three commands. Only a failed Fetch.enable makes it return false;
// without the Network domain or the page script, requests are still intercepted.
bool RequestChain::Attach(DWORD timeout_ms) {
  std::shared_ptr<DevToolsConnection> connection = page_.connection;
  if (!connection)
    return false;
  const std::string& session = page_.session_id;
  // Before the commands, because events may come as soon as a domain is enabled, and a pause that
  // nobody heard would leave its request hanging.
  Listen(session, &listeners_);
  DevToolsResponse network =
      connection->SendCommandSync("Network.enable", NetworkEnableParams(), session, timeout_ms);
  // Checked before a handler's request is tracked: without Network events no end of load would
  // ever complete the entry.
  network_enabled_ = network.ok();
  if (!network_enabled_)
    LogDebug("net: " + network.Describe("Network.enable") +
             "; OnResourceLoadComplete will not be reported");
  DevToolsResponse script = connection->SendCommandSync("Page.addScriptToEvaluateOnNewDocument",
                                                        PageScriptParams(), session, timeout_ms);
  if (!script.ok())
    LogDebug("net: " + script.Describe("Page.addScriptToEvaluateOnNewDocument") +
             "; page script cannot fetch custom schemes");
  DevToolsResponse fetch =
      connection->SendCommandSync("Fetch.enable", FetchEnableParams(), session, timeout_ms);
  if (!fetch.ok()) {
    LogDebug("net: " + fetch.Describe("Fetch.enable") + "; requests of the browser go unseen");
    return false;
  }
  return true;
}

// Does for a frame's session what Attach does for the page, but passes the commands to |setup| and
// learns the outcome of Fetch.enable in a callback.
void RequestChain::OnFrameSessionAttached(FrameSessionSetup& setup) {
  if (closed_ || !page_.connection)
    return;
  const std::string session = setup.session_id();
  {
    // CloseOnIo empties this map on the IO thread while attach and detach come from the page
    // feature, hence the lock. The listeners are in place before the commands below, as in Attach.
    std::lock_guard<std::mutex> lock(frame_sessions_mutex_);
    std::unique_ptr<DevToolsListeners>& listeners = frame_sessions_[session];
    listeners = std::make_unique<DevToolsListeners>();
    Listen(session, listeners.get());
  }
  setup.Send("Network.enable", NetworkEnableParams());
  setup.Send("Page.addScriptToEvaluateOnNewDocument", PageScriptParams());
  setup.Send("Fetch.enable", FetchEnableParams(), [session](DevToolsResponse response) {
    if (!response.ok())
      LogDebug(fmt::format("net: {}; requests of frame session {} go unseen",
                           response.Describe("Fetch.enable"), session));
  });
}

void RequestChain::OnFrameSessionDetached(const std::string& session) {
  // Carries the listeners out of the locked block, so that they are destroyed with the mutex
  // released.
  std::unique_ptr<DevToolsListeners> listeners;
  {
    std::lock_guard<std::mutex> lock(frame_sessions_mutex_);
    auto it = frame_sessions_.find(session);
    if (it == frame_sessions_.end())
      return;
    listeners = std::move(it->second);
    frame_sessions_.erase(it);
  }
  listeners.reset();
  std::weak_ptr<RequestChain> weak = shared_from_this();
  // The requests of the session belong to the IO thread, so they are cleaned up there, if the
  // chain still exists by then.
  PostToIo([weak, session] {
    std::shared_ptr<RequestChain> self = weak.lock();
    if (self && !self->closed_on_io_)
      self->ForgetSession(session);
  });
}

// Drops what was held for a session that is gone. Nothing is sent, as the session can no longer
// take an answer; marking the requests answered makes late handler callbacks do nothing.
void RequestChain::ForgetSession(const std::string& session) {
  for (auto it = paused_.begin(); it != paused_.end();) {
    // A copy of the pointer, since the erase below destroys the map's own one and the request is
    // used after it.
    PausedPtr request = it->second;
    if (request->session != session) {
      ++it;
      continue;
    }
    it = paused_.erase(it);
    request->answered = true;
    if (request->loader)
      request->loader->Cancel();
  }
  paused_count_ = paused_.size();
  for (auto it = auth_pending_.begin(); it != auth_pending_.end();) {
    if (it->second == session)
      it = auth_pending_.erase(it);
    else
      ++it;
  }
}

void RequestChain::Close() {
  // closed_ stops new work on other threads at once (OnFrameSessionAttached, OnBeforeBrowse); the
  // state itself is torn down in CloseOnIo.
  if (closed_.exchange(true))
    return;
  // Strong, unlike in the event callbacks: the posted task needs the chain even if the owner drops
  // its pointer right after Close, as the feature's destructor does.
  std::shared_ptr<RequestChain> self = shared_from_this();
  if (CefCurrentlyOn(TID_IO)) {
    CloseOnIo();
    return;
  }
  if (!PostToIo([self] { self->CloseOnIo(); })) {
    // The IO thread is gone (the engine is shutting down): listeners go from here.
    listeners_.RemoveAll();
  }
}

size_t RequestChain::PausedCount() {
  // A copy of paused_.size(), updated with the map, so that this can be read without touching the
  // map itself.
  return paused_count_.load();
}

void RequestChain::CloseOnIo() {
  if (closed_on_io_)
    return;
  // Set before anything is cancelled, so that callbacks set off by the cancels below
  // (OnLoaderAnswer, a ChainCallback, SendAuthAnswer) find the chain closed and change nothing.
  closed_on_io_ = true;
  listeners_.RemoveAll();
  std::map<std::string, std::unique_ptr<DevToolsListeners>> frame_sessions;
  {
    std::lock_guard<std::mutex> lock(frame_sessions_mutex_);
    // Taken out under the lock but kept to the end of the function, where the session ids are
    // needed for Fetch.disable.
    frame_sessions.swap(frame_sessions_);
  }
  // Requests still waiting are failed; handlers still producing are cancelled.
  std::map<std::string, PausedPtr> paused;
  // Emptied before the loop, so that a callback from a cancelled loader cannot change the map
  // being walked.
  paused.swap(paused_);
  paused_count_ = 0;
  for (auto& item : paused) {
    PausedPtr& request = item.second;
    if (request->loader)
      request->loader->Cancel();
    // A request without a fetch id never paused, so there is nothing in Chromium to fail.
    if (!request->answered && !request->fetch_id.empty()) {
      request->answered = true;
      Send(request->session, "Fetch.failRequest",
           Json{{"requestId", request->fetch_id}, {"errorReason", "Aborted"}}, "closing");
    }
  }
  for (auto& item : auth_pending_) {
    // The challenge is answered without credentials; left open, it would keep its request waiting.
    Send(item.second, "Fetch.continueWithAuth",
         Json{{"requestId", item.first}, {"authChallengeResponse", AuthAnswer(false, "", "")}},
         "closing");
  }
  auth_pending_.clear();
  // A streamed answer has two ends to give up: the loader that produces the body and the token
  // under which the stream server offers it.
  for (auto& item : tracked_) {
    if (item.second.loader)
      item.second.loader->Cancel();
    if (!item.second.stream_token.empty() && StreamServer::Get())
      StreamServer::Get()->Unregister(item.second.stream_token);
  }
  tracked_.clear();
  for (auto& item : stand_ins_) {
    if (item.second.handler)
      item.second.handler->Cancel();
  }
  stand_ins_.clear();
  // Requests that come while the page goes are no longer held.
  Send(page_.session_id, "Fetch.disable", Json::object(), "closing");
  for (const auto& frame_session : frame_sessions)
    Send(frame_session.first, "Fetch.disable", Json::object(), "closing");
}

// Events -------------------------------------------------------------------------------------

void RequestChain::OnRequestPaused(const std::string& session, const Json& params) {
  // Each pause starts a new record, which is then sent on by kind: navigations to AskBeforeBrowse,
  // other requests to RunResourceChain, and the restart of an accepted custom-scheme navigation
  // straight to its handler.
  auto paused = std::make_shared<Paused>();
  paused->session = session;
  paused->fetch_id = json_read::String(params, "requestId");
  if (paused->fetch_id.empty())
    return;
  paused->network_id = json_read::String(params, "networkId");
  paused->frame_id = json_read::String(params, "frameId");
  const std::string type = json_read::String(params, "resourceType");
  paused->navigation = type == "Document";
  // The page's target id also serves as the DevTools id of its main frame, so this tells the
  // page's own requests from those of inner frames.
  paused->main_frame = paused->frame_id == page_.target_id;
  paused->redirect = !json_read::String(params, "redirectedRequestId").empty();
  if (paused->navigation) {
    // OnRequestWillBeSent stored the gesture under the same network id. When nothing is stored,
    // the navigation counts as not started by the user.
    auto gesture = gesture_of_.find(paused->network_id);
    paused->user_gesture = gesture != gesture_of_.end() && gesture->second;
  }
  // Entered before any handler is asked, so that a close, a lost session or a failed load can find
  // the request while handlers work on it.
  paused_[paused->fetch_id] = paused;
  paused_count_ = paused_.size();

  const Json& request = json_read::Object(params, "request");
  const std::string url = json_read::String(request, "url");

  // The restart of a custom-scheme navigation that a handler already accepted.
  if (paused->navigation && !CustomSchemeUrlOf(url).empty()) {
    auto it = stand_ins_.find(paused->frame_id);
    if (it != stand_ins_.end()) {
      // OnBeforeBrowse and the resource chain have already run for the custom URL, so the request,
      // frame and handler come from that earlier record and are not asked for again. The new
      // record adds what was missing: a fetch id under which an answer can be sent.
      StandIn stand_in = std::move(it->second);
      stand_ins_.erase(it);
      paused->request = stand_in.paused->request;
      paused->original = stand_in.paused->original;
      paused->frame = stand_in.paused->frame;
      paused->handler = stand_in.paused->handler;
      paused->approved = true;
      // The earlier record had no fetch id and was therefore not tracked; tracking starts here,
      // under the restart's network id.
      if (paused->handler && network_enabled_)
        TrackFor(paused);
      Serve(paused, stand_in.handler);
      return;
    }
  }

  paused->request = RequestFromProtocol(request, ResourceTypeOf(type, paused->main_frame));
  // The request as Chromium sent it. ContinueChanges compares against this copy to find what the
  // handlers changed.
  paused->original = paused->request->Clone();
  paused->frame = FrameFor(paused->frame_id, paused->request->GetURL().ToString());
  if (paused->navigation)
    AskBeforeBrowse(paused);
  else
    RunResourceChain(paused);
}

// Keeps two facts for later, the loader of a request (for DropRequestsOfGoneDocuments) and the
// user gesture of a navigation (for OnRequestPaused), and starts the chain for documents that will
// not pause.
void RequestChain::OnRequestWillBeSent(const std::string& session, const Json& params) {
  const std::string loader_id = json_read::String(params, "loaderId");
  if (!loader_id.empty()) {
    // Forgotten when the load ends; a bound keeps loads that never end from piling up.
    if (loader_of_.size() > kMaxLoadersRemembered)
      loader_of_.clear();
    // A request whose entry was lost to the clear above counts as not known to belong to another
    // document, so it is kept when a new document commits.
    loader_of_[json_read::String(params, "requestId")] = loader_id;
  }
  if (json_read::String(params, "type") != "Document")
    return;
  // Whether the user started the navigation (a click or a key) is only told here.
  auto gesture = params.find("hasUserGesture");
  const bool user_gesture =
      gesture != params.end() && gesture->is_boolean() && gesture->get<bool>();
  if (gesture_of_.size() > kMaxLoadersRemembered)
    gesture_of_.clear();
  // A redirect reports the same request id again and overwrites the entry.
  gesture_of_[json_read::String(params, "requestId")] = user_gesture;
  const Json& request = json_read::Object(params, "request");
  const std::string url = json_read::String(request, "url");
  const std::string scheme = UrlScheme(url);
  // Documents of schemes Chromium loads reach the chain through OnRequestPaused; going on here
  // would run it twice for them.
  if (scheme.empty() || IsChromiumScheme(scheme))
    return;
  // A document of a scheme Chromium hands to the system: it never pauses in Fetch.
  auto paused = std::make_shared<Paused>();
  // fetch_id stays empty, which marks this request from here on: it is not put in paused_, no
  // Fetch command is sent for it, and a handler that serves it leads to StartStandInNavigation.
  paused->session = session;
  paused->network_id = json_read::String(params, "requestId");
  paused->frame_id = json_read::String(params, "frameId");
  paused->navigation = true;
  // A missing frame id counts as the main frame, as it does in FrameFor.
  paused->main_frame = paused->frame_id.empty() || paused->frame_id == page_.target_id;
  paused->redirect = params.contains("redirectResponse");
  paused->user_gesture = user_gesture;
  paused->request = RequestFromProtocol(request, paused->main_frame ? RT_MAIN_FRAME : RT_SUB_FRAME);
  paused->original = paused->request->Clone();
  paused->frame = FrameFor(paused->frame_id, url);
  LogDebug(fmt::format("net: navigation to {} (a scheme Chromium does not load)", url));
  AskBeforeBrowse(paused);
}

void RequestChain::OnAuthRequired(const std::string& session, const Json& params) {
  const std::string fetch_id = json_read::String(params, "requestId");
  if (fetch_id.empty())
    return;
  const AuthChallenge challenge = ChallengeFromEvent(params);
  // Stored before the client is asked, because it may use the callback before it returns, and
  // SendAuthAnswer needs the entry to know the session.
  auth_pending_[fetch_id] = session;
  CefRefPtr<CefRequestHandler> handler = RequestHandler();
  if (!handler) {
    SendAuthAnswer(fetch_id, false, "", "");
    return;
  }
  std::weak_ptr<RequestChain> weak = shared_from_this();
  CefRefPtr<NetAuthCallback> callback = new NetAuthCallback(
      [weak, fetch_id](bool provide, const std::string& username, const std::string& password) {
        auto answer = [weak, fetch_id, provide, username, password] {
          if (std::shared_ptr<RequestChain> self = weak.lock())
            self->SendAuthAnswer(fetch_id, provide, username, password);
        };
        // auth_pending_ belongs to the IO thread, so an answer given elsewhere is taken there
        // first.
        if (CefCurrentlyOn(TID_IO))
          answer();
        else
          PostToIo(answer);
      });
  bool handled = false;
  try {
    handled = handler->GetAuthCredentials(page_.browser, challenge.origin_url, challenge.is_proxy,
                                          challenge.host, challenge.port, challenge.realm,
                                          challenge.scheme, callback.get());
  } catch (...) {
    LogDebug("net: GetAuthCredentials threw; the challenge is refused");
    handled = false;
  }
  // A handler that returns false will not give credentials, so the challenge is refused for it.
  // Had an answer been sent already, SendAuthAnswer would find no entry and drop this one.
  if (!handled)
    callback->Cancel();
}

void RequestChain::OnResponseReceived(const std::string& session, const Json& params) {
  // Requests that are not tracked have nobody to report to. For the others the head is kept until
  // the load ends.
  auto it = tracked_.find(json_read::String(params, "requestId"));
  if (it == tracked_.end())
    return;
  it->second.response = ResponseFromNetworkEvent(json_read::Object(params, "response"));
}

void RequestChain::OnDataReceived(const std::string& session, const Json& params) {
  auto it = tracked_.find(json_read::String(params, "requestId"));
  if (it == tracked_.end())
    return;
  auto length = params.find("dataLength");
  // Adds up over the events of a load: chunks of 1000 and 500 bytes raise the count by 1500.
  // OnResourceLoadComplete gets the sum.
  if (length != params.end() && length->is_number())
    it->second.received += length->get<int64_t>();
}

void RequestChain::OnLoadingFinished(const std::string& session, const Json& params) {
  loader_of_.erase(json_read::String(params, "requestId"));
  gesture_of_.erase(json_read::String(params, "requestId"));
  auto it = tracked_.find(json_read::String(params, "requestId"));
  if (it == tracked_.end())
    return;
  // Taken out of the map before the client is told, so that a load is reported once and its entry
  // is gone while the handler runs.
  Tracked tracked = std::move(it->second);
  tracked_.erase(it);
  ReportLoadComplete(tracked, true, false, 0);
}

void RequestChain::OnLoadingFailed(const std::string& session, const Json& params) {
  const std::string network_id = json_read::String(params, "requestId");
  loader_of_.erase(network_id);
  gesture_of_.erase(network_id);
  // A request Chromium gave up while a handler was still working on it.
  for (auto pit = paused_.begin(); pit != paused_.end(); ++pit) {
    PausedPtr& request = pit->second;
    if (request->network_id == network_id && request->loader && !request->answered) {
      // Set before the cancel, so that OnLoaderAnswer ignores what the loader may still deliver.
      // Nothing is sent, since Chromium has dropped the request itself.
      request->answered = true;
      request->loader->Cancel();
      // The erase ends the life of the iterator and of |request|, so the loop must stop here.
      paused_.erase(pit);
      paused_count_ = paused_.size();
      break;
    }
  }
  auto it = tracked_.find(network_id);
  if (it == tracked_.end())
    return;
  Tracked tracked = std::move(it->second);
  tracked_.erase(it);
  const bool canceled = json_read::Bool(params, "canceled");
  ReportLoadComplete(tracked, false, canceled,
                     ErrorCodeFromName(json_read::String(params, "errorText")));
}

void RequestChain::OnFrameNavigated(const std::string& session, const Json& params) {
  const Json& frame = json_read::Object(params, "frame");
  // A newly committed document has a loader id of its own; requests of the frame under another id
  // belong to the document it replaced.
  const std::string loader_id = json_read::String(frame, "loaderId");
  if (!loader_id.empty())
    DropRequestsOfGoneDocuments(json_read::String(frame, "id"), loader_id);
}

// A removed frame keeps no document, hence the empty loader id below: its requests go whatever
// loader they had.
void RequestChain::OnFrameDetached(const std::string& session, const Json& params) {
  // "swap": the frame moved to another render process; its document stays.
  if (json_read::String(params, "reason") != "swap")
    DropRequestsOfGoneDocuments(json_read::String(params, "frameId"), std::string());
}

void RequestChain::DropRequestsOfGoneDocuments(const std::string& frame_id,
                                               const std::string& keep_loader_id) {
  if (frame_id.empty())
    return;
  // Only requests known to belong to another document go: a request of the new document may
  // pause before its commit is reported.
  auto gone = [&](const std::string& request_frame, const std::string& network_id) {
    if (request_frame != frame_id)
      return false;
    if (keep_loader_id.empty())
      return true;
    auto loader = loader_of_.find(network_id);
    // With loader B committed in the frame, a request known under loader A is gone, while one
    // under B or without a remembered loader stays.
    return loader != loader_of_.end() && loader->second != keep_loader_id;
  };
  // The requests are collected first and failed after the walk, because cancelling and failing can
  // reach paused_ and would upset the iterator.
  std::vector<PausedPtr> dropped;
  for (auto it = paused_.begin(); it != paused_.end();) {
    const PausedPtr& request = it->second;
    // A navigation is left alone: it brings the frame its next document and does not belong to the
    // one that went.
    if (!request->navigation && gone(request->frame_id, request->network_id)) {
      dropped.push_back(request);
      it = paused_.erase(it);
    } else {
      ++it;
    }
  }
  paused_count_ = paused_.size();
  for (auto& request : dropped) {
    LogDebug(fmt::format("net: {} is cancelled: its document is gone",
                         request->request ? request->request->GetURL().ToString() : "a request"));
    if (request->loader)
      request->loader->Cancel();
    FailRequest(request, ERR_ABORTED);
  }
  for (auto it = tracked_.begin(); it != tracked_.end(); ++it) {
    Tracked& tracked = it->second;
    if (tracked.loader && gone(tracked.frame_id, it->first)) {
      LogDebug("net: a streamed answer is cancelled: its document is gone");
      // Cleared before the cancel, so that ReportLoadComplete does not cancel the loader again.
      // The entry itself stays until a Network event ends the load and the client gets its report.
      CefRefPtr<ResourceLoader> loader = tracked.loader;
      tracked.loader = nullptr;
      loader->Cancel();
    }
  }
}

// The chain -----------------------------------------------------------------------------------

void RequestChain::AskBeforeBrowse(PausedPtr paused) {
  // The client is asked on the UI thread and the answer is carried back to the IO thread. The
  // strong reference keeps the chain alive for both steps.
  std::shared_ptr<RequestChain> self = shared_from_this();
  const bool posted = PostToUi([self, paused] {
    // Stays true when the chain was closed in the meantime. Without a request handler it becomes
    // false and the navigation goes on.
    bool cancel = true;
    if (!self->closed_) {
      cancel = false;
      if (CefRefPtr<CefRequestHandler> handler = self->RequestHandler()) {
        // The client may read the request here but not change it; only OnBeforeResourceLoad gets
        // it writable.
        paused->request->SetReadOnly(true);
        try {
          cancel =
              handler->OnBeforeBrowse(self->page_.browser, paused->frame, paused->request.get(),
                                      paused->user_gesture, paused->redirect);
        } catch (...) {
          LogDebug("net: OnBeforeBrowse threw; the navigation is cancelled");
          cancel = true;
        }
      }
    }
    if (!PostToIo([self, paused, cancel] { self->AfterBeforeBrowse(paused, cancel); }))
      LogDebug("net: the IO thread is gone; a navigation stays unanswered");
  });
  // Nobody can be asked, and a pause without an answer would hold the navigation.
  if (!posted)
    FailRequest(paused, ERR_ABORTED);
}

void RequestChain::AfterBeforeBrowse(PausedPtr paused, bool cancel) {
  // While the UI thread was busy the chain may have closed or the request may have been settled,
  // by the end of its session for example.
  if (closed_on_io_ || paused->answered)
    return;
  if (cancel) {
    LogDebug(fmt::format("net: navigation to {} cancelled by OnBeforeBrowse",
                         paused->request->GetURL().ToString()));
    FailRequest(paused, ERR_ABORTED);
    return;
  }
  paused->approved = true;
  RunResourceChain(paused);
}

// Asks the client anew at each call, so nothing relies on it returning the same handler. Null
// without a client or when it throws.
CefRefPtr<CefRequestHandler> RequestChain::RequestHandler() {
  if (!page_.client)
    return nullptr;
  try {
    return page_.client->GetRequestHandler();
  } catch (...) {
    return nullptr;
  }
}

// Asks the browser's request handler first and the handler of its request context only when that
// gives none. Both write to the same |disable_default|.
CefRefPtr<CefResourceRequestHandler> RequestChain::ResourceRequestHandlerFor(
    PausedPtr paused,
    bool* disable_default) {
  const std::string initiator = OriginOfReferrer(paused->request->GetReferrerURL().ToString());
  CefRefPtr<CefResourceRequestHandler> handler;
  try {
    if (CefRefPtr<CefRequestHandler> request_handler = RequestHandler()) {
      handler = request_handler->GetResourceRequestHandler(
          page_.browser, paused->frame, paused->request.get(), paused->navigation, false, initiator,
          *disable_default);
    }
    if (!handler && page_.browser) {
      CefRefPtr<CefBrowserHost> host = page_.browser->GetHost();
      CefRefPtr<CefRequestContext> context = host ? host->GetRequestContext() : nullptr;
      CefRefPtr<CefRequestContextHandler> context_handler =
          context ? context->GetHandler() : nullptr;
      if (context_handler) {
        handler = context_handler->GetResourceRequestHandler(
            page_.browser, paused->frame, paused->request.get(), paused->navigation, false,
            initiator, *disable_default);
      }
    }
  } catch (...) {
    LogDebug("net: GetResourceRequestHandler threw; the request goes on without one");
    handler = nullptr;
  }
  return handler;
}

void RequestChain::RunResourceChain(PausedPtr paused) {
  paused->request->SetReadOnly(true);
  paused->handler = ResourceRequestHandlerFor(paused, &paused->disable_default);
  // Tracked before OnBeforeResourceLoad, so that a request the client cancels is reported too:
  // FailRequest leaves its error in the entry, and Network.loadingFailed then completes it.
  if (paused->handler && !paused->fetch_id.empty() && network_enabled_)
    TrackFor(paused);
  // With nobody to ask, the request can still be served by a registered scheme handler factory.
  if (!paused->handler) {
    AfterBeforeResourceLoad(paused);
    return;
  }
  paused->request->SetReadOnly(false);
  std::weak_ptr<RequestChain> weak = shared_from_this();
  // The answer is posted even from the IO thread, so a Continue called inside OnBeforeResourceLoad
  // takes effect only after that call has returned.
  CefRefPtr<ChainCallback> callback = new ChainCallback([weak, paused](bool go_on) {
    PostToIo([weak, paused, go_on] {
      std::shared_ptr<RequestChain> self = weak.lock();
      if (!self || self->closed_on_io_ || paused->answered)
        return;
      if (go_on)
        self->AfterBeforeResourceLoad(paused);
      else
        self->FailRequest(paused, ERR_ABORTED);
    });
  });
  CefResourceRequestHandler::ReturnValue result = RV_CANCEL;
  try {
    result = paused->handler->OnBeforeResourceLoad(page_.browser, paused->frame,
                                                   paused->request.get(), callback.get());
  } catch (...) {
    LogDebug("net: OnBeforeResourceLoad threw; the request is cancelled");
    result = RV_CANCEL;
  }
  switch (result) {
    case RV_CONTINUE_ASYNC:
      return;  // the callback continues (or, released unanswered, cancels)
    // A handler that called Continue and also returns RV_CONTINUE must not start the load twice:
    // TakeOver is then false and the posted continuation does the work.
    case RV_CONTINUE:
      // Straight on, without a trip through the IO thread's queue.
      if (callback->TakeOver() && !paused->answered)
        AfterBeforeResourceLoad(paused);
      return;
    case RV_CANCEL:
    default:
      // An answer given through the callback before the return stands, so after Continue a
      // returned RV_CANCEL no longer cancels.
      if (callback->TakeOver())
        FailRequest(paused, ERR_ABORTED);
      return;
  }
}

void RequestChain::AfterBeforeResourceLoad(PausedPtr paused) {
  // The handlers have had their chance to change the request; from here on it is fixed.
  paused->request->SetReadOnly(true);
  CefRefPtr<CefResourceHandler> handler;
  try {
    if (paused->handler) {
      handler =
          paused->handler->GetResourceHandler(page_.browser, paused->frame, paused->request.get());
    }
    if (!handler) {
      // Read only now, since OnBeforeResourceLoad may have changed the URL and with it the scheme
      // and host that select the factory.
      const std::string url = paused->request->GetURL().ToString();
      const std::string scheme = UrlScheme(url);
      if (CefRefPtr<CefSchemeHandlerFactory> factory =
              FindSchemeHandlerFactory(scheme, HostOf(url))) {
        handler = factory->Create(page_.browser, paused->frame, scheme, paused->request.get());
      }
    }
  } catch (...) {
    LogDebug("net: a resource handler could not be made (it threw); the request fails");
    FailRequest(paused, ERR_FAILED);
    return;
  }
  if (handler) {
    // Without a fetch id there is no pause to answer, so the navigation has to be started again in
    // a form that does pause.
    if (paused->fetch_id.empty())
      StartStandInNavigation(paused, handler);
    else
      Serve(paused, handler);
    return;
  }
  NothingServes(paused);
}

// A scheme Chromium loads goes on to it, or is aborted when the client disabled default handling.
// Any other scheme fails with ERR_UNKNOWN_URL_SCHEME, after a navigation that has a handler was
// offered to the system.
void RequestChain::NothingServes(PausedPtr paused) {
  const std::string url = paused->request->GetURL().ToString();
  const std::string scheme = UrlScheme(url);
  const bool loadable = IsChromiumScheme(scheme);
  if (loadable && !paused->disable_default) {
    ContinueRequest(paused);
    return;
  }
  if (loadable) {
    LogDebug(fmt::format("net: {} has default handling disabled and no handler; cancelled", url));
    FailRequest(paused, ERR_ABORTED);
    return;
  }
  // A scheme nobody serves. For a navigation the system may take the URL.
  if (paused->navigation && paused->handler)
    OfferToSystem(paused->handler, page_.browser, paused->frame, paused->request.get());
  if (paused->fetch_id.empty() && paused->handler) {
    // Chromium has already given up this navigation; tell the handler how it ended.
    Tracked tracked;
    // A temporary entry: requests without a fetch id are not tracked in RunResourceChain, so no
    // Network event would report this end.
    tracked.handler = paused->handler;
    tracked.request = paused->request;
    tracked.frame = paused->frame;
    tracked.own_error = ERR_UNKNOWN_URL_SCHEME;
    ReportLoadComplete(tracked, false, false, ERR_UNKNOWN_URL_SCHEME);
  }
  // Without a fetch id this merely marks the request as answered.
  FailRequest(paused, ERR_UNKNOWN_URL_SCHEME);
}

void RequestChain::Serve(PausedPtr paused, CefRefPtr<CefResourceHandler> handler) {
  paused->request->SetReadOnly(true);
  std::weak_ptr<RequestChain> weak = shared_from_this();
  // The first function receives the answer; the second runs when the loader is done and drops the
  // references to it. The loader's functions hold |paused| and |paused| holds the loader, so
  // clearing paused->loader there breaks the cycle.
  paused->loader = new ResourceLoader(
      handler, paused->request,
      [weak, paused](ResourceLoader::Answer answer) {
        if (std::shared_ptr<RequestChain> self = weak.lock())
          self->OnLoaderAnswer(paused, std::move(answer));
      },
      [weak, paused](bool ok, int64_t bytes) {
        std::shared_ptr<RequestChain> self = weak.lock();
        if (!self)
          return;
        auto it = self->tracked_.find(paused->network_id);
        // The entry may hold another loader by now, or none; only this loader's own reference is
        // cleared.
        if (it != self->tracked_.end() && it->second.loader == paused->loader)
          it->second.loader = nullptr;
        paused->loader = nullptr;
      });
  // A reference of its own, because the done function clears paused->loader and may do so while
  // Start is still running.
  CefRefPtr<ResourceLoader> loader = paused->loader;
  loader->Start();
}

void RequestChain::OnLoaderAnswer(PausedPtr paused, ResourceLoader::Answer answer) {
  if (closed_on_io_ || paused->answered)
    return;
  switch (answer.kind) {
    case ResourceLoader::Answer::Kind::kFail:
      FailRequest(paused, answer.error);
      return;
    case ResourceLoader::Answer::Kind::kWhole:
      FulfillRequest(paused, answer);
      return;
    case ResourceLoader::Answer::Kind::kStream: {
      // A streamed body is not sent through the protocol: the request is continued at the stream
      // server's URL and Chromium reads the body there. Once Finished has removed the pause, the
      // tracked entry is what still leads to the loader and the token, for cancelling and
      // unregistering.
      Tracked& tracked = TrackFor(paused);
      tracked.stream_token = answer.stream_token;
      tracked.loader = paused->loader;
      paused->answered = true;
      Send(paused->session, "Fetch.continueRequest",
           Json{{"requestId", paused->fetch_id}, {"url", answer.stream_url}}, "stream");
      Finished(paused);
      return;
    }
  }
}

void RequestChain::StartStandInNavigation(PausedPtr paused, CefRefPtr<CefResourceHandler> handler) {
  const std::string url = paused->request->GetURL().ToString();
  const std::string stand_in = StandInUrl(url);
  if (stand_in.empty()) {
    LogDebug(fmt::format("net: {} cannot be given a stand-in address; not loaded", url));
    try {
      handler->Cancel();
    } catch (...) {
    }
    return;
  }
  // Forget restarts that never came.
  const DWORD now = GetTickCount();
  for (auto it = stand_ins_.begin(); it != stand_ins_.end();) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 it
    // gives 0x200, or 512 ms.
    if (now - it->second.since > kStandInLifetimeMs) {
      if (it->second.handler)
        it->second.handler->Cancel();
      it = stand_ins_.erase(it);
    } else {
      ++it;
    }
  }
  // A frame has one pending restart at most, so a newer one takes the entry over.
  StandIn& entry = stand_ins_[paused->frame_id];
  if (entry.handler)
    entry.handler->Cancel();  // an earlier restart of the frame that did not come
  entry.paused = paused;
  entry.handler = handler;
  entry.since = now;
  Json params = {{"url", stand_in}};
  if (!paused->frame_id.empty())
    params["frameId"] = paused->frame_id;
  LogDebug(fmt::format("net: {} is loaded at {}", url, stand_in));
  std::weak_ptr<RequestChain> weak = shared_from_this();
  const std::string frame_id = paused->frame_id;
  page_.connection->SendCommand("Page.navigate", std::move(params), page_.session_id,
                                CallbackThread::kIO, [weak, frame_id](DevToolsResponse response) {
                                  std::shared_ptr<RequestChain> self = weak.lock();
                                  if (!self || response.ok())
                                    return;
                                  LogDebug("net: " + response.Describe("Page.navigate"));
                                  // After a refused command no restart will come, so the handler
                                  // is let go now instead of waiting for its lifetime to run out.
                                  auto it = self->stand_ins_.find(frame_id);
                                  if (it != self->stand_ins_.end()) {
                                    if (it->second.handler)
                                      it->second.handler->Cancel();
                                    self->stand_ins_.erase(it);
                                  }
                                });
}

// Answers -------------------------------------------------------------------------------------

void RequestChain::ContinueRequest(PausedPtr paused) {
  if (paused->answered)
    return;
  // A pause takes one answer. The flag is set before the command goes out, here and in the other
  // answers, so that a later attempt returns early.
  paused->answered = true;
  if (!paused->fetch_id.empty()) {
    // Holds just the fields the handlers changed; an unchanged request goes on with its id alone.
    Json params = ContinueChanges(paused->original, paused->request);
    params["requestId"] = paused->fetch_id;
    Send(paused->session, "Fetch.continueRequest", std::move(params), "continue");
  }
  Finished(paused);
}

void RequestChain::FailRequest(PausedPtr paused, int error) {
  if (paused->answered)
    return;
  paused->answered = true;
  if (!paused->fetch_id.empty()) {
    auto it = tracked_.find(paused->network_id);
    // Fetch.failRequest takes only a few coarse reasons, so the exact code is kept here, and
    // ReportLoadComplete prefers it to the one Chromium reports back.
    if (it != tracked_.end())
      it->second.own_error = error;
    Send(paused->session, "Fetch.failRequest",
         Json{{"requestId", paused->fetch_id}, {"errorReason", FetchErrorReason(error)}}, "fail");
  }
  Finished(paused);
}

void RequestChain::FulfillRequest(PausedPtr paused, const ResourceLoader::Answer& answer) {
  if (paused->answered)
    return;
  paused->answered = true;
  Json headers = Json::array();
  for (const auto& header : answer.headers)
    headers.push_back({{"name", header.first}, {"value", header.second}});
  // The protocol is JSON and a body may hold arbitrary bytes, so it travels as base64.
  Json params = {{"requestId", paused->fetch_id},
                 {"responseCode", answer.status},
                 {"responseHeaders", std::move(headers)},
                 {"body", Base64Encode(answer.body)}};
  if (!answer.status_text.empty())
    params["responsePhrase"] = answer.status_text;
  const std::string fetch_id = paused->fetch_id;
  // The callback holds the connection and the ids but not the chain, so the fallback below works
  // even after the chain is gone.
  page_.connection->SendCommand(
      "Fetch.fulfillRequest", std::move(params), paused->session, CallbackThread::kIO,
      [this_connection = page_.connection, session = paused->session,
       fetch_id](DevToolsResponse response) {
        // Only a protocol error shows that Chromium received the command and turned it down; after
        // other failures no second command is tried.
        if (response.ok() || response.status != DevToolsResponse::Status::kProtocolError)
          return;
        // Chromium refused the answer (a status it does not take, say): the request must
        // still end.
        LogDebug("net: " + response.Describe("Fetch.fulfillRequest"));
        this_connection->SendCommand("Fetch.failRequest",
                                     Json{{"requestId", fetch_id}, {"errorReason", "Failed"}},
                                     session, CallbackThread::kIO, nullptr);
      });
  Finished(paused);
}

void RequestChain::Finished(PausedPtr paused) {
  if (!paused->fetch_id.empty()) {
    auto it = paused_.find(paused->fetch_id);
    // Removes the entry only while it is still this request's own; one that was already taken out,
    // as in DropRequestsOfGoneDocuments, is simply not found.
    if (it != paused_.end() && it->second == paused)
      paused_.erase(it);
    paused_count_ = paused_.size();
  }
}

void RequestChain::SendAuthAnswer(const std::string& fetch_id,
                                  bool provide,
                                  const std::string& username,
                                  const std::string& password) {
  if (closed_on_io_)
    return;
  auto it = auth_pending_.find(fetch_id);
  // The first answer removes the entry, so a second one, or one for a session already forgotten,
  // ends here.
  if (it == auth_pending_.end())
    return;
  const std::string session = it->second;
  auth_pending_.erase(it);
  Send(session, "Fetch.continueWithAuth",
       Json{{"requestId", fetch_id},
            {"authChallengeResponse", AuthAnswer(provide, username, password)}},
       "auth");
}

// Keyed by the network id, as Network events do not carry the fetch id. An existing entry keeps
// its response, byte count and own error, so a streamed request can pass through here a second
// time.
RequestChain::Tracked& RequestChain::TrackFor(PausedPtr paused) {
  Tracked& tracked = tracked_[paused->network_id];
  tracked.frame_id = paused->frame_id;
  tracked.handler = paused->handler;
  tracked.request = paused->request;
  tracked.frame = paused->frame;
  return tracked;
}

void RequestChain::ReportLoadComplete(Tracked& tracked, bool success, bool canceled, int error) {
  // The load is over, so the stream server no longer needs to offer the body.
  if (!tracked.stream_token.empty() && StreamServer::Get())
    StreamServer::Get()->Unregister(tracked.stream_token);
  if (tracked.loader && !success)
    tracked.loader->Cancel();
  if (!tracked.handler)
    return;
  CefRefPtr<NetResponse> response = tracked.response;
  // A load that failed before its response came is reported with an empty response, not with null.
  if (!response)
    response = new NetResponse();
  CefResourceRequestHandler::URLRequestStatus status = UR_SUCCESS;
  if (!success) {
    // The chain's own error goes first: with own_error ERR_FAILED and a reported ERR_ABORTED that
    // is not marked canceled, the status is UR_FAILED. If neither gives a code, the response gets
    // ERR_FAILED.
    const int code = tracked.own_error ? tracked.own_error : error;
    status = (canceled || code == ERR_ABORTED) ? UR_CANCELED : UR_FAILED;
    response->SetError(static_cast<cef_errorcode_t>(code ? code : ERR_FAILED));
  }
  response->SetReadOnly(true);
  tracked.request->SetReadOnly(true);
  try {
    tracked.handler->OnResourceLoadComplete(page_.browser, tracked.frame, tracked.request.get(),
                                            response.get(), status, tracked.received);
  } catch (...) {
    LogDebug("net: OnResourceLoadComplete threw");
  }
}

CefRefPtr<CefFrame> RequestChain::FrameFor(const std::string& devtools_frame_id,
                                           const std::string& url) {
  CefRefPtr<CefBrowser> browser = page_.browser;
  if (!browser)
    return nullptr;
  const bool main = devtools_frame_id.empty() || devtools_frame_id == page_.target_id;
  CefRefPtr<CefFrame> frame;
  if (page_.context && !devtools_frame_id.empty())
    frame = FrameOfDevToolsId(*page_.context, devtools_frame_id);
  if (frame)
    return frame;
  if (main) {
    frame = browser->GetMainFrame();
    if (!frame)
      frame = MakeStandInFrame(browser, page_.main_frame_id, true, url);
  } else {
    const int64_t id = FrameNumberOf(devtools_frame_id);
    if (id)
      frame = browser->GetFrame(id);
    if (!frame)
      frame = MakeStandInFrame(browser, id, false, url);
  }
  return frame;
}

// Does not wait for the outcome; a failure is logged and not retried. The callback keeps |what| as
// a bare pointer, so it must outlive the command: callers pass string literals.
void RequestChain::Send(const std::string& session,
                        const std::string& method,
                        Json params,
                        const char* what) {
  page_.connection->SendCommand(
      method, std::move(params), session, CallbackThread::kIO,
      [method, what](DevToolsResponse response) {
        if (!response.ok())
          LogDebug(fmt::format("net: {} ({}): {}", method, what, response.Describe(method)));
      });
}

}  // namespace dzengine

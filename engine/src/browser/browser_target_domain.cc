#include "src/browser/browser_target_domain.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/browser/browser_impl.h"
#include "src/browser/browser_registry.h"
#include "src/chromium/engine_context.h"
#include "src/base/engine_log.h"
#include "src/platform/win32_thread.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace {

constexpr DWORD kCommandTimeoutMs = 10000;
constexpr DWORD kAttachWaitMs = 10000;
// A page target nobody claims within this time is let go.
constexpr int64_t kClaimWindowMs = 3000;
// A discarded page that was to load something but sends no request within this time after it
// runs is closed all the same.
constexpr int64_t kDiscardRequestWaitMs = 5000;

struct DomainState {
  std::mutex setup_mutex;  // serialises EnsureTargetDomain

  std::mutex mutex;  // guards everything below
  std::condition_variable attached_cv;
  std::weak_ptr<DevToolsConnection> connection;
  DevToolsConnection* connection_identity = nullptr;
  // Attached targets nobody has taken yet, by target id.
  std::map<std::string, AttachedTarget> attached;
  // Targets created by the core, waiting for their attachment.
  std::set<std::string> claimed;
};

DomainState& State() {
  static DomainState state;
  return state;
}

AttachedTarget ParseAttached(const Json& params) {
  AttachedTarget target;
  target.session_id = json_read::String(params, "sessionId");
  auto waiting = params.find("waitingForDebugger");
  target.waiting = waiting != params.end() && waiting->is_boolean() && waiting->get<bool>();
  auto info = params.find("targetInfo");
  if (info != params.end() && info->is_object()) {
    target.target_id = json_read::String(*info, "targetId");
    target.type = json_read::String(*info, "type");
    target.url = json_read::String(*info, "url");
    target.opener_id = json_read::String(*info, "openerId");
    target.opener_frame_id = json_read::String(*info, "openerFrameId");
  }
  return target;
}

// UI thread: a page target nobody claimed in time is let go.
void ReleaseIfUnclaimed(std::weak_ptr<DevToolsConnection> weak, const std::string& target_id) {
  AttachedTarget target;
  {
    DomainState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.claimed.count(target_id))
      return;
    auto found = state.attached.find(target_id);
    if (found == state.attached.end())
      return;
    target = found->second;
    state.attached.erase(found);
  }
  if (auto connection = weak.lock())
    ReleaseTarget(connection, target);
}

// UI thread: what to do with a target that was attached automatically.
void HandleAttached(std::weak_ptr<DevToolsConnection> weak, AttachedTarget target) {
  std::shared_ptr<DevToolsConnection> connection = weak.lock();
  if (!connection)
    return;
  {
    DomainState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.claimed.count(target.target_id) || !state.attached.count(target.target_id))
      return;  // the core's own page, taken or about to be taken by its creator
    if (target.type != "page") {
      state.attached.erase(target.target_id);
    } else if (!target.opener_id.empty() && FindBrowserByTarget(target.opener_id)) {
      state.attached.erase(target.target_id);
    } else {
      CefPostDelayedTask(TID_UI, CefCreateClosureTask([weak, id = target.target_id] {
                           ReleaseIfUnclaimed(weak, id);
                         }),
                         kClaimWindowMs);
      return;
    }
  }
  if (target.type == "page") {
    if (CefRefPtr<BrowserImpl> opener = FindBrowserByTarget(target.opener_id)) {
      HandlePopupTarget(opener, target);
      return;
    }
  }
  ReleaseTarget(connection, target);
}

// Transport thread: records the attachment and hands the decision to the UI thread.
void OnAttachedToTarget(std::weak_ptr<DevToolsConnection> weak, const DevToolsEvent& event) {
  AttachedTarget target = ParseAttached(event.params);
  if (target.target_id.empty() || target.session_id.empty())
    return;
  bool claimed = false;
  {
    DomainState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.attached[target.target_id] = target;
    claimed = state.claimed.count(target.target_id) > 0;
  }
  State().attached_cv.notify_all();
  if (!claimed)
    CefPostTask(TID_UI, CefCreateClosureTask([weak, target] { HandleAttached(weak, target); }));
}

void OnDetachedFromTarget(const DevToolsEvent& event) {
  const std::string target_id = json_read::String(event.params, "targetId");
  const std::string session_id = json_read::String(event.params, "sessionId");
  {
    DomainState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.attached.erase(target_id);
  }
  CefRefPtr<BrowserImpl> browser = FindBrowserByTarget(target_id);
  if (browser && (session_id.empty() || browser->session_id() == session_id))
    browser->OnTargetDetached();
}

void OnTargetDestroyed(const DevToolsEvent& event) {
  if (CefRefPtr<BrowserImpl> browser =
          FindBrowserByTarget(json_read::String(event.params, "targetId")))
    browser->OnTargetDestroyed();
}

void OnTargetCrashed(const DevToolsEvent& event) {
  if (CefRefPtr<BrowserImpl> browser =
          FindBrowserByTarget(json_read::String(event.params, "targetId")))
    browser->OnTargetCrashed(json_read::String(event.params, "status"));
}

void OnConnectionClosed() {
  for (const auto& browser : AllBrowsers())
    browser->OnConnectionLost();
}

}  // namespace

bool EnsureTargetDomain(const std::shared_ptr<DevToolsConnection>& connection) {
  if (!connection)
    return false;
  DomainState& state = State();
  std::lock_guard<std::mutex> setup(state.setup_mutex);
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.connection_identity == connection.get() && !state.connection.expired())
      return true;
    state.connection = connection;
    state.connection_identity = connection.get();
    state.attached.clear();
    state.claimed.clear();
  }
  std::weak_ptr<DevToolsConnection> weak = connection;
  // The listeners live as long as the connection.
  connection->AddEventListener(
      EventFilter{"Target.attachedToTarget", "", false}, CallbackThread::kTransport,
      [weak](const DevToolsEvent& event) { OnAttachedToTarget(weak, event); });
  connection->AddEventListener(EventFilter{"Target.detachedFromTarget", "", false},
                               CallbackThread::kUI, &OnDetachedFromTarget);
  connection->AddEventListener(EventFilter{"Target.targetDestroyed", "", false},
                               CallbackThread::kUI, &OnTargetDestroyed);
  connection->AddEventListener(EventFilter{"Target.targetCrashed", "", false}, CallbackThread::kUI,
                               &OnTargetCrashed);
  connection->AddClosedListener(CallbackThread::kUI, &OnConnectionClosed);

  DevToolsResponse discover = connection->SendCommandSync(
      "Target.setDiscoverTargets", Json{{"discover", true}}, "", kCommandTimeoutMs);
  if (!discover.ok())
    LogDebug(fmt::format("browser: {}", discover.Describe("Target.setDiscoverTargets")));
  DevToolsResponse attach = connection->SendCommandSync(
      "Target.setAutoAttach",
      Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "",
      kCommandTimeoutMs);
  if (!attach.ok()) {
    LogDebug(fmt::format("browser: {}", attach.Describe("Target.setAutoAttach")));
    std::lock_guard<std::mutex> lock(state.mutex);
    state.connection_identity = nullptr;  // tried again by the next browser
    return false;
  }
  return true;
}

bool CreatePageTarget(const std::shared_ptr<DevToolsConnection>& connection,
                      std::string* target_id,
                      std::string* session_id) {
  DevToolsResponse created = connection->SendCommandSync(
      "Target.createTarget",
      Json{{"url", "about:blank"}, {"newWindow", true}, {"background", true}}, "",
      kCommandTimeoutMs);
  const std::string id =
      created.ok() ? json_read::String(created.result, "targetId") : std::string();
  if (id.empty()) {
    LogDebug(fmt::format("browser: {}", created.Describe("Target.createTarget")));
    return false;
  }
  DomainState& state = State();
  std::string session;
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    state.claimed.insert(id);
    state.attached_cv.wait_for(lock, std::chrono::milliseconds(kAttachWaitMs),
                               [&] { return state.attached.count(id) > 0; });
    auto found = state.attached.find(id);
    if (found != state.attached.end()) {
      session = found->second.session_id;
      state.attached.erase(found);
    }
    state.claimed.erase(id);
  }
  if (session.empty()) {
    // Not attached automatically (it should have been): attach explicitly.
    DevToolsResponse attached = connection->SendCommandSync(
        "Target.attachToTarget", Json{{"targetId", id}, {"flatten", true}}, "", kCommandTimeoutMs);
    session = attached.ok() ? json_read::String(attached.result, "sessionId") : std::string();
    if (session.empty()) {
      LogDebug(fmt::format("browser: {}", attached.Describe("Target.attachToTarget")));
      connection->SendCommand("Target.closeTarget", Json{{"targetId", id}}, "", CallbackThread::kIO,
                              nullptr);
      return false;
    }
  }
  *target_id = id;
  *session_id = session;
  return true;
}

void ReleaseTarget(const std::shared_ptr<DevToolsConnection>& connection,
                   const AttachedTarget& target) {
  const std::string session = target.session_id;
  std::weak_ptr<DevToolsConnection> weak = connection;
  auto detach = [weak, session](DevToolsResponse) {
    if (auto connection = weak.lock()) {
      connection->SendCommand("Target.detachFromTarget", Json{{"sessionId", session}}, "",
                              CallbackThread::kIO, nullptr);
    }
  };
  if (target.waiting) {
    connection->SendCommand("Runtime.runIfWaitingForDebugger", nullptr, session,
                            CallbackThread::kIO, detach);
  } else {
    detach(DevToolsResponse());
  }
}

void DiscardTarget(const std::shared_ptr<DevToolsConnection>& connection,
                   const AttachedTarget& target,
                   bool expects_request) {
  // The unwanted page must load nothing: its requests are held back and failed, and it is
  // closed once it runs. A popup's opener waits in window.open until its popup runs, so it
  // is resumed first. Closing the page drops its interception, which lets a request held at
  // that moment go on to the network; so a page that is to load something is closed only once
  // its request has been failed (or, should none come, a while after it runs).
  struct Discard {
    std::atomic<bool> closing{false};
    DevToolsConnection::ListenerId listener = 0;
  };
  auto discard = std::make_shared<Discard>();
  std::weak_ptr<DevToolsConnection> weak = connection;
  const std::string target_id = target.target_id;
  const std::string session = target.session_id;
  auto close = [weak, discard, target_id](DevToolsResponse) {
    if (discard->closing.exchange(true))
      return;
    auto connection = weak.lock();
    if (!connection)
      return;
    connection->SendCommand("Target.closeTarget", Json{{"targetId", target_id}}, "",
                            CallbackThread::kIO, [weak, discard](DevToolsResponse response) {
                              if (!response.ok())
                                LogDebug(response.Describe("Target.closeTarget"));
                              if (auto connection = weak.lock())
                                connection->RemoveListener(discard->listener);
                            });
  };
  discard->listener = connection->AddEventListener(
      EventFilter{"Fetch.requestPaused", session, false}, CallbackThread::kIO,
      [weak, session, close](const DevToolsEvent& event) {
        auto connection = weak.lock();
        if (!connection)
          return;
        connection->SendCommand("Fetch.failRequest",
                                Json{{"requestId", json_read::String(event.params, "requestId")},
                                     {"errorReason", "Aborted"}},
                                session, CallbackThread::kIO, close);
      });
  connection->SendCommand("Fetch.enable", Json{{"patterns", Json::array({{{"urlPattern", "*"}}})}},
                          session, CallbackThread::kIO, nullptr);
  auto resumed = [close, expects_request](DevToolsResponse response) {
    if (!expects_request) {
      close(std::move(response));
      return;
    }
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([close] { close(DevToolsResponse()); }),
                       kDiscardRequestWaitMs);
  };
  connection->SendCommand("Runtime.runIfWaitingForDebugger", nullptr, session, CallbackThread::kIO,
                          resumed);
}

bool RunOnSetupThread(std::function<void()> body) {
  Win32Thread thread;
  if (!thread.Start(std::move(body)))
    return false;
  thread.Detach();
  return true;
}

}  // namespace dzengine

// A browser's life: creation of its window and session, OnAfterCreated, and the closing
// sequence CloseBrowser -> DoClose -> window destroyed -> target closed -> OnBeforeClose.
#include <set>

#include <fmt/format.h>

#include "include/cef_life_span_handler.h"
#include "include/cef_request_handler.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/browser/browser_child_targets.h"
#include "src/browser/browser_emulation.h"
#include "src/browser/browser_impl.h"
#include "src/browser/browser_input.h"
#include "src/browser/browser_page_domain.h"
#include "src/browser/browser_registry.h"
#include "src/browser/browser_screencast.h"
#include "src/browser/browser_user_agent.h"
#include "src/browser/browser_visibility.h"
#include "src/browser/browser_window.h"
#include "src/chromium/engine_context.h"
#include "src/base/engine_log.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace {

// Limits each setup command on its own, not the whole of AttachSession, which sends many of them
// one after another.
constexpr DWORD kSetupCommandTimeoutMs = 10000;
// OnBeforeClose follows at the latest this long after the target was asked to close.
constexpr int64_t kCloseTargetWaitMs = 5000;
// Bounds window_requests_, where requests nobody takes would otherwise pile up.
constexpr size_t kMaxWindowRequests = 16;

int Number(const Json& params, const char* key) {
  return static_cast<int>(json_read::Int(params, key));
}

// Any status not listed, including an empty one, counts as an abnormal end.
cef_termination_status_t TerminationStatus(const std::string& status) {
  if (status == "killed")
    return TS_PROCESS_WAS_KILLED;
  if (status == "crashed")
    return TS_PROCESS_CRASHED;
  if (status == "oom")
    return TS_PROCESS_OOM;
  return TS_ABNORMAL_TERMINATION;
}

// #AARRGGBB as the protocol's RGBA, or null when fully transparent (no override).
Json BackgroundColor(cef_color_t color) {
  if (CefColorGetA(color) == 0)
    return nullptr;
  // Colour channels stay 0-255 while the protocol's alpha runs from 0 to 1: 0x80FF0000 becomes r
  // 255, g 0, b 0, a 128 / 255, about 0.5.
  return Json{{"r", CefColorGetR(color)},
              {"g", CefColorGetG(color)},
              {"b", CefColorGetB(color)},
              {"a", CefColorGetA(color) / 255.0}};
}

}  // namespace

// Atomic, so browsers created on different threads get different numbers; the first is 1.
int BrowserImpl::NextIdentifier() {
  static std::atomic<int> next{1};
  return next.fetch_add(1);
}

// Only stores the parameters. The window comes from CreateWindowOnUiThread, the session and its
// helpers from AttachSession, and the client hears of the browser in OnSessionReady.
BrowserImpl::BrowserImpl(int identifier, BrowserCreateParams params)
    : identifier_(identifier),
      client_(params.client),
      settings_(params.settings),
      extra_info_(params.extra_info),
      request_context_(params.request_context),
      is_popup_(params.is_popup),
      opener_window_(params.opener_window),
      is_devtools_(params.is_devtools),
      start_url_(params.start_url),
      window_info_(params.window_info),
      frame_buffer_(std::make_shared<FrameBuffer>()),
      navigation_(std::make_unique<PageNavigation>(this)) {}

// Covers browsers that never went through BeginTeardown, such as those ended by AbandonCreation.
// The receiver is shared, so dropping this reference alone need not end it.
BrowserImpl::~BrowserImpl() {
  if (screencast_)
    screencast_->Stop();
}

// On the UI thread the work has run by the time this returns; from another thread true means only
// that it was posted.
bool BrowserImpl::RunOnUi(std::function<void()> work) {
  if (CefCurrentlyOn(TID_UI)) {
    work();
    return true;
  }
  // The reference travels with the task, so work that captures a bare `this`, as in CloseBrowser,
  // still finds the object alive.
  CefRefPtr<BrowserImpl> self(this);
  return CefPostTask(TID_UI, CefCreateClosureTask([self, work] { work(); }));
}

bool BrowserImpl::CreateWindowOnUiThread() {
  // A copy, so the style added below does not end up in window_info_.
  CefWindowInfo info = window_info_;
  if (info.style & WS_CHILD) {
    // The host's window must not be sent notifications from this thread: its thread may be
    // waiting for this one.
    info.ex_style |= WS_EX_NOPARENTNOTIFY;
  }
  HWND window = CreateBrowserWindow(info, this);
  if (!window)
    return false;
  window_.store(window);
  return true;
}

// Ends a browser that never became live, without any call to the client. kClosed and torn_down_
// are set before DestroyWindow because that call sends WM_DESTROY before it returns:
// OnWindowDestroyed then finds kClosed and leaves at once, instead of starting a teardown.
void BrowserImpl::AbandonCreation() {
  CefRefPtr<BrowserImpl> self(this);
  state_.store(State::kClosed);
  torn_down_ = true;
  HWND window = window_.load();
  if (window && IsWindow(window))
    DestroyWindow(window);
  UnregisterBrowser(this);
  frames_.Clear();
}

// Registers the page session's listeners and records them in listeners_ for RemoveListeners. Every
// callback runs on the UI thread and holds a reference to the browser, so the browser lives at
// least as long as the connection keeps the callback.
void BrowserImpl::ListenToSession(DevToolsConnection& connection, const std::string& session) {
  CefRefPtr<BrowserImpl> self(this);
  const std::shared_ptr<DevToolsConnection> shared = connection.shared_from_this();
  auto on = [&](const char* method, void (BrowserImpl::*handler)(const Json&),
                const char* params_name = "") {
    listeners_.Add(shared, connection.AddEventListener(
                               EventFilter{method, session, false, params_name},
                               CallbackThread::kUI, [self, handler](const DevToolsEvent& event) {
                                 ((*self).*handler)(event.params);
                               }));
  };
  navigation_->Listen(connection, session, &listeners_);
  ListenToContexts(connection, session, &listeners_);
  listeners_.Add(shared, connection.AddEventListener(
                             EventFilter{"Inspector.targetReloadedAfterCrash", session, false},
                             CallbackThread::kUI, [self](const DevToolsEvent&) {
                               // A new renderer: ask for its pictures and give it the window's
                               // size again.
                               if (!self->session_ready_ || self->torn_down_)
                                 return;
                               // session_ready_ is set only when screencast_ and emulation_ exist,
                               // so the check above also covers these pointers.
                               self->screencast_->Request();
                               self->emulation_->Reset();
                               self->UpdateViewport();
                             }));
  // The core's own binding only: the render side's binding carries every page query.
  on("Runtime.bindingCalled", &BrowserImpl::OnBindingCalled, core_names_.binding.c_str());
  on("Page.windowOpen", &BrowserImpl::OnWindowOpen);
  on("Page.javascriptDialogOpening", &BrowserImpl::OnDialogOpening);
  on("Page.javascriptDialogClosed", &BrowserImpl::OnDialogClosed);
}

// Used for the page's session and for each cross-site frame's. Contexts are stored with the
// session they came from, since an id alone does not tell two renderers apart.
void BrowserImpl::ListenToContexts(DevToolsConnection& connection,
                                   const std::string& session,
                                   DevToolsListeners* listeners) {
  CefRefPtr<BrowserImpl> self(this);
  const std::shared_ptr<DevToolsConnection> shared = connection.shared_from_this();
  // The page's own documents also report their editable fields (the core's script runs there).
  const bool page = session == session_id();
  listeners->Add(shared, connection.AddEventListener(
                             EventFilter{"Runtime.executionContextCreated", session, false},
                             CallbackThread::kUI, [self, session](const DevToolsEvent& event) {
                               const Json& context = json_read::Object(event.params, "context");
                               const Json& aux = json_read::Object(context, "auxData");
                               // Only a frame's main world is recorded; isolated worlds report
                               // isDefault false and are passed over.
                               if (json_read::Bool(aux, "isDefault"))
                                 self->frames_.SetDefaultContext(json_read::String(aux, "frameId"),
                                                                 session, Number(context, "id"));
                             }));
  listeners->Add(shared,
                 connection.AddEventListener(
                     EventFilter{"Runtime.executionContextDestroyed", session, false},
                     CallbackThread::kUI, [self, session, page](const DevToolsEvent& event) {
                       const int id = Number(event.params, "executionContextId");
                       self->frames_.RemoveContext(session, id);
                       if (page)
                         self->editable_.OnContextDestroyed(id);
                     }));
  listeners->Add(shared, connection.AddEventListener(
                             EventFilter{"Runtime.executionContextsCleared", session, false},
                             CallbackThread::kUI, [self, session, page](const DevToolsEvent&) {
                               self->frames_.ClearContexts(session);
                               if (page)
                                 self->editable_.Clear();
                             }));
}

// Prepares a cross-site frame before it runs, using the page's steps in short form: listeners,
// user agent, domains, then the features. The commands go through the setup object and no answer
// is looked at here.
void BrowserImpl::OnFrameSessionAttached(FrameSessionSetup& setup) {
  std::shared_ptr<DevToolsConnection> connection = this->connection();
  if (torn_down_ || !connection)
    return;
  const std::string session = setup.session_id();
  // Listening first: the frame reports as soon as its domains are on.
  auto listeners = std::make_unique<DevToolsListeners>();
  navigation_->Listen(*connection, session, listeners.get());
  ListenToContexts(*connection, session, listeners.get());
  // A window the frame opens is announced in its own session.
  CefRefPtr<BrowserImpl> self(this);
  listeners->Add(connection,
                 connection->AddEventListener(
                     EventFilter{"Page.windowOpen", session, false}, CallbackThread::kUI,
                     [self](const DevToolsEvent& event) { self->OnWindowOpen(event.params); }));
  // Kept per session, so OnFrameSessionDetached can drop this frame's listeners and leave the
  // others in place.
  frame_session_listeners_[session] = std::move(listeners);
  // A cross-site frame does not take the page's user agent: it gets it of its own.
  Json user_agent = UserAgentOverrideParams();
  if (!user_agent.is_null())
    setup.Send("Emulation.setUserAgentOverride", std::move(user_agent));
  setup.Send("Page.enable", Json::object());
  setup.Send("Page.setLifecycleEventsEnabled", Json{{"enabled", true}});
  // Zero buffer sizes ask the network domain not to keep response payloads for this frame.
  setup.Send("Network.enable", Json{{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}});
  setup.Send("Runtime.enable", Json::object());
  setup.Send("Emulation.setFocusEmulationEnabled", Json{{"enabled", true}});
  for (auto& feature : features_) {
    // Caught for each feature, so one that throws does not keep the rest from preparing the frame.
    try {
      feature->OnFrameSessionAttached(*this, setup);
    } catch (...) {
      LogDebug(fmt::format("browser {}: a page feature failed to prepare a frame", identifier_));
    }
  }
}

void BrowserImpl::OnFrameSessionDetached(const std::string& session) {
  frame_session_listeners_.erase(session);
  frames_.ClearContexts(session);
  for (auto& feature : features_) {
    try {
      feature->OnFrameSessionDetached(*this, session);
    } catch (...) {
      LogDebug(fmt::format("browser {}: a page feature failed to let a frame go", identifier_));
    }
  }
}

// Connects the browser to its target and sets the page up before anything is loaded. Each command
// blocks the calling thread until it is answered or times out. The order matters: identity, main
// frame and user agent first, then helpers and listeners, then the domains that start the events,
// and last the features and child targets. Failed commands are logged and passed over; only
// Page.enable decides the result.
bool BrowserImpl::AttachSession(std::shared_ptr<DevToolsConnection> connection,
                                const std::string& target_id,
                                const std::string& session_id) {
  {
    // The three are replaced under one lock, so a reader that holds it cannot pair the new
    // connection with an old target or session.
    std::lock_guard<std::mutex> lock(session_mutex_);
    connection_ = connection;
    target_id_ = target_id;
    session_id_ = session_id;
  }
  SetBrowserTarget(this, target_id);
  CefRefPtr<BrowserImpl> self(this);
  // Logs a failure and hands the response back, leaving it to the caller whether the setup can go
  // on.
  auto sync = [&](const char* method, Json params) {
    DevToolsResponse response =
        connection->SendCommandSync(method, std::move(params), session_id, kSetupCommandTimeoutMs);
    if (!response.ok())
      LogDebug(fmt::format("browser {}: {}", identifier_, response.Describe(method)));
    return response;
  };

  // The main frame (its DevTools id is the target's, but the frame tree says so for sure).
  DevToolsResponse tree = sync("Page.getFrameTree", nullptr);
  // Used when the frame tree cannot be read or names no id; the loader id then stays empty.
  std::string main_id = target_id;
  std::string main_loader;
  if (tree.ok()) {
    auto frame_tree = tree.result.find("frameTree");
    if (frame_tree != tree.result.end() && frame_tree->is_object()) {
      auto frame = frame_tree->find("frame");
      if (frame != frame_tree->end() && frame->is_object()) {
        if (!json_read::String(*frame, "id").empty())
          main_id = json_read::String(*frame, "id");
        main_loader = json_read::String(*frame, "loaderId");
      }
    }
  }
  // The main frame is known before any listener is added, so the first events already find it.
  frames_.SetMain(self, main_id);
  navigation_->SetInitialDocument(main_loader);
  // Before the first navigation, so that no request goes out with Chromium's own user agent.
  // A browser that had one already (a new Chromium after the old one ended) keeps it.
  Json user_agent = UserAgentOverrideParams();
  if (!user_agent.is_null())
    sync("Emulation.setUserAgentOverride", std::move(user_agent));
  DevToolsResponse history = sync("Page.getNavigationHistory", nullptr);
  // Collects the ids of blank entries that exist before the first load: a history holding only
  // about:blank with id 2 gives {2}. If the history cannot be read the set stays empty.
  std::set<int> initial_entries;
  auto entries = history.result.find("entries");
  if (history.ok() && entries != history.result.end() && entries->is_array()) {
    for (const auto& entry : *entries) {
      if (json_read::String(entry, "url") == "about:blank" && entry.contains("id") &&
          entry["id"].is_number_integer()) {
        initial_entries.insert(entry["id"].get<int>());
      }
    }
  }
  navigation_->SetInitialHistory(std::move(initial_entries));

  HWND window = window_.load();
  // Starts zeroed, so if the window has gone by now the size below is 0 by 0 and not garbage.
  RECT client = {};
  GetClientRect(window, &client);
  // Reads the window's own style bit. IsWindowVisible would also answer false for a hidden parent.
  const bool visible = (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0;
  screencast_ = std::make_shared<ScreencastReceiver>(connection, session_id, frame_buffer_);
  screencast_->SetWindow(window);
  screencast_->SetVisible(visible);
  // A page that cannot be painted is still set up; the failure does not change the result.
  if (!screencast_->Start())
    LogDebug(fmt::format("browser {}: the page will not be painted", identifier_));
  input_ = std::make_unique<InputDispatcher>(connection, session_id, core_names_);
  emulation_ = std::make_unique<ViewportEmulation>(connection, session_id);
  visibility_ = std::make_unique<PageVisibility>(connection, target_id, session_id);

  // Every listener is in place before the domains start reporting.
  ListenToSession(*connection, session_id);
  const bool page_enabled = sync("Page.enable", nullptr).ok();
  sync("Page.setLifecycleEventsEnabled", Json{{"enabled", true}});
  sync("Network.enable", nullptr);
  sync("Runtime.enable", nullptr);
  sync("Inspector.enable", nullptr);
  sync("Emulation.setFocusEmulationEnabled", Json{{"enabled", true}});
  // The binding goes in before the script built from the same names, which also runs at once in
  // the document that is already there.
  sync("Runtime.addBinding", Json{{"name", core_names_.binding}});
  sync("Page.addScriptToEvaluateOnNewDocument",
       Json{{"source", CoreScriptSource(core_names_)}, {"runImmediately", true}});
  // A browser colour with alpha 0 falls back to the engine's. If that is transparent too,
  // BackgroundColor gives null and no override is sent.
  cef_color_t background = settings_.background_color;
  if (CefColorGetA(background) == 0)
    background = GetEngineSettings().background_color;
  Json color = BackgroundColor(background);
  if (!color.is_null())
    sync("Emulation.setDefaultBackgroundColorOverride", Json{{"color", color}});
  double zoom = 0.0;
  {
    // The level is copied out, so the lock is not held during the blocking command below, which
    // can take up to ten seconds.
    std::lock_guard<std::mutex> lock(zoom_mutex_);
    zoom = zoom_level_;
  }
  sync("Emulation.setDeviceMetricsOverride",
       ViewportEmulation::MetricsFor(client.right - client.left, client.bottom - client.top,
                                     ZoomFactorForLevel(zoom)));
  screencast_->Request();

  // The features, in registration order, before anything is loaded.
  ForEachPageFeature([&](const char* name, const PageFeatureFactory& factory) {
    std::unique_ptr<PageFeature> feature;
    try {
      feature = factory();
      // A factory may return null to sit out for this browser. A feature that throws is discarded,
      // so attached_features_ holds only those that attached completely.
      if (feature)
        feature->OnAttached(*this);
    } catch (...) {
      LogDebug(fmt::format("browser {}: page feature '{}' failed to attach", identifier_, name));
      feature.reset();
    }
    if (feature)
      attached_features_.push_back(std::move(feature));
  });
  // Cross-site frames and workers, each held until it is prepared.
  ChildTargets::Callbacks callbacks;
  callbacks.attached = [self](FrameSessionSetup& setup) { self->OnFrameSessionAttached(setup); };
  callbacks.detached = [self](const std::string& session) {
    self->OnFrameSessionDetached(session);
  };
  // Started last, when the page's own listeners and features are in place. The pointer is
  // published under the lock because RemoveListeners takes it away under the same one.
  auto children = std::make_shared<ChildTargets>(connection, session_id, std::move(callbacks));
  children->Start(kSetupCommandTimeoutMs);
  {
    std::lock_guard<std::mutex> lock(session_mutex_);
    child_targets_ = std::move(children);
  }
  if (!page_enabled)
    LogDebug(fmt::format("browser {}: the page target {} is unusable", identifier_, target_id));
  return page_enabled;
}

// Turns a prepared browser into a live one, or ends it quietly. This is where requests made during
// creation are settled: CloseBrowser, a destroyed window, a detached target and a lost connection
// all just set close_requested_ while the state is kCreating.
void BrowserImpl::OnSessionReady(bool ok) {
  CefRefPtr<BrowserImpl> self(this);
  // The features move to features_ even when creation has failed, so that the teardown still tells
  // them about the closing.
  features_ = std::move(attached_features_);
  features_open_ = !features_.empty();
  session_ready_ = ok && screencast_ && input_ && emulation_ && visibility_;
  HWND window = window_.load();
  if (!session_ready_ || close_requested_ || state_.load() != State::kCreating || !window ||
      !IsWindow(window)) {
    // Ends without a word to the client, which never saw this browser.
    LogDebug(fmt::format("browser {}: creation ended before the browser was ready", identifier_));
    // With kClosing set, destroying the window leads through OnWindowDestroyed to BeginTeardown.
    // after_created_ is still false, so neither DoClose nor OnBeforeClose is called. Without a
    // window no such message will come, and the teardown is started directly.
    state_.store(State::kClosing);
    if (window && IsWindow(window))
      DestroyWindow(window);
    else
      BeginTeardown();
    return;
  }
  // The state and both flags are set before OnAfterCreated, so a CloseBrowser from inside that
  // callback takes the normal path of a live browser and gets its OnBeforeClose.
  state_.store(State::kLive);
  reporting_ = true;
  after_created_ = true;
  UpdateViewport();
  UpdateVisibility();
  SetTimer(window, kVisibilityTimerId, kVisibilityCheckMs, nullptr);
  LogDebug(fmt::format("browser {}: created (target {})", identifier_, target_id()));
  if (CefRefPtr<CefLifeSpanHandler> handler = LifeSpanHandler())
    handler->OnAfterCreated(this);
  if (state_.load() != State::kLive)
    return;  // closed from OnAfterCreated
  // A target paused at its start runs on only now, after the client has heard of the browser.
  connection()->SendCommand("Runtime.runIfWaitingForDebugger", nullptr, session_id(),
                            CallbackThread::kUI, nullptr);
  if (!pending_inspect_script_.empty()) {
    connection()->SendCommand("Page.addScriptToEvaluateOnNewDocument",
                              Json{{"source", pending_inspect_script_}}, session_id(),
                              CallbackThread::kUI, nullptr);
    // Cleared, so the script is registered only once.
    pending_inspect_script_.clear();
  }
  if (is_devtools_) {
    CefRefPtr<BrowserImpl> self(this);
    // A DevTools front end loads its URL only when the relay calls back. The browser may have been
    // closed by then, so the state is checked again.
    StartFrontEndRelay([self] {
      if (self->state_.load() == State::kLive && !self->start_url_.empty())
        self->LoadUrlInFrame(std::string(), self->start_url_);
    });
    return;
  }
  if (!start_url_.empty())
    LoadUrlInFrame(std::string(), start_url_);
}

// Closing.

void BrowserImpl::CloseBrowser(bool force_close) {
  RunOnUi([this, force_close] {
    switch (state_.load()) {
      case State::kCreating:
        close_requested_ = true;
        return;
      case State::kLive:
        if (recovering_) {
          close_requested_ = true;  // closed once the recovery under way has ended
          return;
        }
        if (force_close || chromium_gone_) {
          DoCloseStep();
          return;
        }
        // The page's beforeunload handlers run first; the target goes if they let it.
        state_.store(State::kClosePending);
        {
          CefRefPtr<BrowserImpl> self(this);
          connection()->SendCommand("Page.close", nullptr, session_id(), CallbackThread::kUI,
                                    [self](DevToolsResponse response) {
                                      // Success needs no step here: the target's detaching calls
                                      // OnTargetDetached, or the user stays on the page and
                                      // OnDialogClosed makes the browser live again.
                                      if (response.ok())
                                        return;
                                      LogDebug(response.Describe("Page.close"));
                                      // The state may have moved on while the answer was under
                                      // way; only a close still pending is carried through.
                                      if (self->state_.load() == State::kClosePending)
                                        self->DoCloseStep();
                                    });
        }
        return;
      case State::kClosePending:
        if (force_close)
          DoCloseStep();
        return;
      default:
        return;
    }
  });
}

// Returns true only once the browser is closed. On a live browser it starts an unforced close and
// returns false, so the caller has to ask again later.
bool BrowserImpl::TryCloseBrowser() {
  if (!CefCurrentlyOn(TID_UI)) {
    LogDebug("browser: TryCloseBrowser must be called on the UI thread");
    return false;
  }
  const State state = state_.load();
  if (state == State::kClosed)
    return true;
  if (state == State::kLive)
    CloseBrowser(false);
  return false;
}

void BrowserImpl::DoCloseStep() {
  CefRefPtr<BrowserImpl> self(this);
  // Set before DoClose, so a CloseBrowser made inside that callback falls through and DoClose is
  // not entered twice.
  state_.store(State::kClosing);
  bool handled = false;
  if (after_created_) {
    if (CefRefPtr<CefLifeSpanHandler> handler = LifeSpanHandler())
      handled = handler->DoClose(this);
  }
  // Read after DoClose, in which the host may already have destroyed the window. A teardown that
  // has run by then makes the call below return at once.
  HWND window = window_.load();
  if (!window || !IsWindow(window)) {
    BeginTeardown();
    return;
  }
  // Returning true from DoClose leaves the window to the host; the teardown follows its
  // destruction.
  if (!handled)
    DestroyWindow(window);
}

// All closes that involve a window meet here. From kClosing, set by DoCloseStep, it goes directly
// to the teardown; from a live or pending state the client still gets its DoClose, but the result
// is ignored because there is no window left to keep.
void BrowserImpl::OnWindowDestroyed() {
  CefRefPtr<BrowserImpl> self(this);
  switch (state_.load()) {
    case State::kCreating:
      close_requested_ = true;  // finished when the setup ends
      return;
    case State::kClosed:
      return;
    case State::kLive:
    case State::kClosePending:
      // The host destroyed the window (or its parent) without closing the browser first.
      state_.store(State::kClosing);
      if (after_created_) {
        if (CefRefPtr<CefLifeSpanHandler> handler = LifeSpanHandler())
          handler->DoClose(this);
      }
      if (recovering_)
        return;  // torn down once the recovery under way has ended
      break;
    case State::kClosing:
      break;
  }
  BeginTeardown();
}

// Takes the child targets out under the lock but closes them after letting it go: std::mutex is
// not recursive, so a Close that led back to a member taking the lock would block for good.
void BrowserImpl::RemoveListeners() {
  listeners_.RemoveAll();
  frame_session_listeners_.clear();
  std::shared_ptr<ChildTargets> children;
  {
    std::lock_guard<std::mutex> lock(session_mutex_);
    children = std::move(child_targets_);
  }
  if (children)
    children->Close();
}

// Cuts the browser off from the page and then asks for the target to be closed. Runs once, whether
// the window, a missing window or the end of a recovery leads here. The features are told before
// the listeners go, and reporting_ is off first so that late bindings and crashes are ignored.
void BrowserImpl::BeginTeardown() {
  if (torn_down_)
    return;
  torn_down_ = true;
  CefRefPtr<BrowserImpl> self(this);
  reporting_ = false;
  CloseFeatures();
  RemoveListeners();
  if (screencast_)
    screencast_->Stop();
  if (input_)
    input_->Close();
  StopFrontEndRelay();
  if (devtools_) {
    // Cleared before the DevTools browser is closed, because its own teardown calls
    // OnDevToolsClosed on this one and may do so before CloseBrowser returns.
    CefRefPtr<BrowserImpl> devtools = devtools_;
    devtools_ = nullptr;
    devtools->CloseBrowser(true);
  }
  if (inspected_) {
    inspected_->OnDevToolsClosed(this);
    inspected_ = nullptr;
  }
  std::shared_ptr<DevToolsConnection> connection = this->connection();
  const std::string target = target_id();
  // With the connection lost or the target already destroyed no further event will come, so the
  // close is finished now.
  if (!connection || !connection->IsConnected() || target.empty() || target_destroyed_) {
    FinishClose();
    return;
  }
  // OnBeforeClose once Chromium has destroyed the target (Target.targetDestroyed), at the
  // latest after a while.
  connection->SendCommand("Target.closeTarget", Json{{"targetId", target}}, "", CallbackThread::kUI,
                          [self](DevToolsResponse response) {
                            // Refused for a target that is going already (its destruction is
                            // reported next); otherwise there is nothing to wait for.
                            if (!response.ok() && !self->target_gone_) {
                              LogDebug(response.Describe("Target.closeTarget"));
                              self->FinishClose();
                            }
                          });
  // Three ways lead to FinishClose: the destroyed event, a refused command and this timer. The
  // first wins, and finished_ turns the others into no-ops. The task holds a reference, so the
  // object lives at least until the timer has fired.
  CefPostDelayedTask(TID_UI, CefCreateClosureTask([self] { self->FinishClose(); }),
                     kCloseTargetWaitMs);
}

// after_created_ pairs the callbacks: OnBeforeClose goes only to a client that was due an
// OnAfterCreated, and once. The features and the registry entry outlive that call, so the client
// can still use the browser in it.
void BrowserImpl::FinishClose() {
  if (finished_)
    return;
  finished_ = true;
  // Unregistering may drop another reference; this one keeps the object alive up to the last line.
  CefRefPtr<BrowserImpl> self(this);
  state_.store(State::kClosed);
  if (after_created_) {
    after_created_ = false;
    LogDebug(fmt::format("browser {}: closed", identifier_));
    if (CefRefPtr<CefLifeSpanHandler> handler = LifeSpanHandler())
      handler->OnBeforeClose(this);
  }
  features_.clear();
  UnregisterBrowser(this);
  frames_.Clear();
}

// Events of the target.

void BrowserImpl::OnTargetDetached() {
  // Detaching and destruction can both be reported for one target, and only the first may start
  // the close.
  if (target_gone_)
    return;
  target_gone_ = true;
  switch (state_.load()) {
    case State::kCreating:
      close_requested_ = true;
      return;
    case State::kLive:
    case State::kClosePending:
      // The page closed itself (window.close) or Page.close went through.
      DoCloseStep();
      return;
    default:
      return;
  }
}

void BrowserImpl::OnTargetDestroyed() {
  // Set before OnTargetDetached, which can run right through DoCloseStep to BeginTeardown: that
  // sees the flag and finishes without sending Target.closeTarget. If the teardown was already
  // waiting for this event, the FinishClose below ends the wait.
  target_destroyed_ = true;
  OnTargetDetached();
  if (torn_down_)
    FinishClose();
}

// The browser itself stays open after a renderer crash. Navigation and editable state are reset
// before the client is told, so a reload from its callback does not start from the dead document's
// state.
void BrowserImpl::OnTargetCrashed(const std::string& status) {
  if (!reporting_)
    return;
  const cef_termination_status_t termination = TerminationStatus(status);
  LogDebug(fmt::format("browser {}: the render process ended ({})", identifier_, status));
  navigation_->OnRendererGone();
  editable_.Clear();
  if (CefRefPtr<CefRequestHandler> handler = client_ ? client_->GetRequestHandler() : nullptr)
    handler->OnRenderProcessTerminated(this, termination);
}

void BrowserImpl::OnConnectionLost() {
  // Marking the target as destroyed lets a later teardown finish at once, without a command that
  // could no longer be sent.
  target_gone_ = true;
  target_destroyed_ = true;
  switch (state_.load()) {
    case State::kCreating:
      close_requested_ = true;
      return;
    case State::kLive:
      // DevTools windows are not brought back, nor is any browser while the engine is stopping;
      // those close instead.
      if (!EngineStopping() && !is_devtools_) {
        // Chromium died under the browser: it stays, and a load brings a new Chromium.
        OnChromiumGone();
        return;
      }
      DoCloseStep();
      return;
    case State::kClosePending:
      // The answer to Page.close can no longer be relied on, so the pending close is carried
      // through here.
      DoCloseStep();
      return;
    default:
      return;
  }
}

// Session events.

void BrowserImpl::OnBindingCalled(const Json& params) {
  if (json_read::String(params, "name") != core_names_.binding || !reporting_)
    return;
  // Who reports is the document the call came from, whatever the report says.
  const int context_id = Number(params, "executionContextId");
  const std::string frame_id = frames_.FrameOfDefaultContext(session_id(), context_id);
  if (frame_id.empty())
    return;  // not a frame's document (or one that is gone)
  const CefRefPtr<FrameImpl> main = frames_.main();
  const bool from_main_frame = main && main->devtools_id() == frame_id;
  const std::string payload = json_read::String(params, "payload");
  std::string title;
  // Only the main frame's title is the browser's; one from a sub frame is logged and goes no
  // further.
  if (TitleReport(payload, &title)) {
    if (from_main_frame)
      navigation_->OnTitle(title);
    else
      LogDebug(fmt::format("browser {}: a title report of sub frame {} is ignored", identifier_,
                           frame_id));
    return;
  }
  editable_.OnReport(context_id, from_main_frame, payload);
}

// Queues what the page said about a window it opens, until TakeWindowOpenRequest fetches it.
// Missing fields are tolerated, and without a userGesture value the request counts as not started
// by the user.
void BrowserImpl::OnWindowOpen(const Json& params) {
  WindowOpenRequest request;
  request.url = json_read::String(params, "url");
  request.name = json_read::String(params, "windowName");
  auto features = params.find("windowFeatures");
  if (features != params.end() && features->is_array()) {
    for (const auto& feature : *features) {
      if (feature.is_string())
        request.features.push_back(feature.get<std::string>());
    }
  }
  auto gesture = params.find("userGesture");
  request.user_gesture = gesture != params.end() && gesture->is_boolean() && gesture->get<bool>();
  window_requests_.push_back(std::move(request));
  // The oldest goes first: a 17th request pushes out the first.
  while (window_requests_.size() > kMaxWindowRequests)
    window_requests_.pop_front();
}

void BrowserImpl::OnMainDocumentCommitted() {
  // The core's script, for a document that took over its window from the one before (it runs
  // once per document, so this does nothing where it ran already).
  connection()->SendCommand("Runtime.evaluate", Json{{"expression", CoreScriptSource(core_names_)}},
                            session_id(), CallbackThread::kUI, nullptr);
}

// Hands requests out in the order they were announced. On false, *request is left as it was.
bool BrowserImpl::TakeWindowOpenRequest(WindowOpenRequest* request) {
  if (window_requests_.empty())
    return false;
  *request = std::move(window_requests_.front());
  window_requests_.pop_front();
  return true;
}

// Remembered because OnDialogClosed takes only the result from its event; the flag tells it that a
// beforeunload dialog was the one answered.
void BrowserImpl::OnDialogOpening(const Json& params) {
  if (json_read::String(params, "type") == "beforeunload")
    beforeunload_open_ = true;
}

void BrowserImpl::OnDialogClosed(const Json& params) {
  if (!beforeunload_open_)
    return;
  beforeunload_open_ = false;
  auto result = params.find("result");
  // A missing result counts as staying. Only kClosePending goes back to kLive, so a forced close
  // that has reached kClosing meanwhile is not undone.
  const bool leave = result != params.end() && result->is_boolean() && result->get<bool>();
  // The page was kept: the close is off.
  if (!leave && state_.load() == State::kClosePending)
    state_.store(State::kLive);
}

void BrowserImpl::CloseFeatures() {
  if (!features_open_)
    return;
  // Cleared before the loop, so a feature whose OnClosing leads back here does not cause a second
  // round.
  features_open_ = false;
  for (auto& feature : features_) {
    try {
      feature->OnClosing(*this);
    } catch (...) {
      LogDebug(fmt::format("browser {}: a page feature failed while closing", identifier_));
    }
  }
}

}  // namespace dzengine

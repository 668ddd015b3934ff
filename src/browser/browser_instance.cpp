// BrowserInstance: creation and the operations behind the exports.
#include "browser/browser_instance.h"

#include <atomic>

#include "bridge/render_messages.h"
#include "client/debug_trace.h"
#include "common/string_convert.h"
#include "include/cef_browser.h"
#include "include/cef_process_message.h"
#include "include/cef_task.h"
#include "include/cef_values.h"
#include "include/wrapper/cef_closure_task.h"
#include "log/logger.h"

#include <fmt/format.h>

namespace dz {

namespace {

using riveve::log::Logger;

// Handles of the process: 1 for the first browser, then 2, 3, ... also when a creation is
// skipped. Never reused.
LONG g_next_browser_handle = 0;
// Message ids of the script runs; used on the engine's UI thread only.
std::atomic<int> g_devtools_message_id{0};

// Child, clip siblings and children, tab stop; not visible: the window shows itself later.
constexpr DWORD kBrowserWindowStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP;
// The sum is 0x40000000 (child), 0x04000000 (clip siblings), 0x02000000 (clip children) and
// 0x00010000 (tab stop). WS_VISIBLE, 0x10000000, is absent, and adding it would stop the build
// here.
static_assert(kBrowserWindowStyle == 0x46010000, "browser window style");

// "[Scrpit] <n> pid : %ld,tid : %ld，ExecuteJavaScript" with the GBK full-width comma.
constexpr char kScriptPosted[] =
    "[Scrpit] 0 pid : %ld,tid : %ld\xA3\xAC"
    "ExecuteJavaScript\n";
// The literal is split after \xAC because the next letter, E, is a hex digit: joined, the escape
// would be read as \xACE and no longer fit a char. The digit tells the two traces apart: 0 when a
// run is posted to the UI thread, 1 when it executes there.
constexpr char kScriptRun[] =
    "[Scrpit] 1 pid : %ld,tid : %ld\xA3\xAC"
    "ExecuteJavaScript\n";

}  // namespace

// The result is non-null even when CreateBrowser skipped the request or the engine refused it;
// browser_requested_ tells the difference later. The engine browser itself does not exist yet on
// return: it arrives through OnBrowserCreated.
CefRefPtr<BrowserInstance> BrowserInstance::Create(const CreateParams& params) {
  CefRefPtr<BrowserInstance> instance(new BrowserInstance(params));
  // Must come before CreateBrowser, which takes the request context from client_handler_ and
  // passes the handler to the engine.
  instance->Init();
  instance->CreateBrowser(params.parent, params.rect, params.background_color,
                          params.no_initial_page);
  return instance;
}

// Members are initialized in the order the class declares them, not in the order written here.
// browser_handler_, home_thread_id_ and callbacks_ are declared before view_, bridge_ and
// reporter_, so the parts get values that are already set; keep that order when moving members.
BrowserInstance::BrowserInstance(const CreateParams& params)
    : browser_handler_(InterlockedIncrement(&g_next_browser_handle)),
      home_thread_id_(GetCurrentThreadId()),
      owner_(params.owner),
      methods_(params.methods),
      context_(params.context),
      view_(*this),
      bridge_(*this, callbacks_),
      reporter_(callbacks_, browser_handler_, home_thread_id_) {
  if (!params.user_agent_suffix.empty())
    user_agent_suffix_ = params.user_agent_suffix;
}

BrowserInstance::~BrowserInstance() {
  // The handler may outlive this object (the engine and queued reports hold it).
  if (client_handler_)
    client_handler_->DetachDelegate();
  CloseThreadSwitch();
}

// The handler gets plain pointers to this instance and to its bridge, which do not keep the
// instance alive; the destructor detaches them. The callback slots are reset first, before there
// is a handler that could report anything.
void BrowserInstance::Init() {
  callbacks_.ResetEventsAndInterception();
  // Created here, on the home thread, so the handler's home thread is this instance's.
  client_handler_ = new ClientHandler(this, &bridge_);
}

// Each early return below leaves browser_requested_ false and the creation times at 0.
// DestroyBrowser relies on that flag to report the close itself, since the engine will never do so
// for such an instance.
void BrowserInstance::CreateBrowser(HWND parent,
                                    const RECT& rect,
                                    uint32_t background_color,
                                    bool no_initial_page) {
  // Stored ahead of the early returns, so that DestroyBrowser can still take the host window down
  // when no browser was requested.
  parent_hwnd_ = parent;
  const std::wstring start_url = no_initial_page ? L"" : L"about:blank";

  CefWindowInfo window_info;
  window_info.style = kBrowserWindowStyle;
  window_info.ex_style = 0;
  window_info.window_name = L"";
  window_info.x = rect.left;
  window_info.y = rect.top;
  // The engine wants a size, the caller gives edges: left 10 and right 810 become x 10 and width
  // 800.
  window_info.width = rect.right - rect.left;
  window_info.height = rect.bottom - rect.top;
  window_info.parent_window = parent;
  CefBrowserSettings settings;
  // What a page without a background of its own shows, and the window before its first picture.
  settings.background_color = background_color;

  CefRefPtr<CefDictionaryValue> methods = BuildMethodsDictionary();
  if (!methods) {
    OutputDebugStringA("BrowserInstance::CreateBrowser null");
    return;
  }
  // An "external" entry with an empty list of names is enough to go on: the list is then non-null
  // and the loop below has nothing to print. Only a missing entry, or one that is not a list,
  // stops the creation.
  CefRefPtr<CefListValue> external =
      methods->HasKey(L"external") ? methods->GetList(L"external") : nullptr;
  if (!external) {
    OutputDebugStringA("BrowserInstance::method_list null");
    return;
  }
  for (size_t i = 0; i < external->GetSize(); ++i)
    OutputDebugStringW(external->GetString(i).c_str());

  // The extra info has two shapes. Without context and suffix it is the bare map, such as
  // {external: [a, b]}. With either of them the map moves one level down, such as {methods:
  // {external: [a, b]}, context: "c"}. Code that reads it has to accept both.
  CefRefPtr<CefDictionaryValue> extra_info = methods;
  if (!context_.empty() || !user_agent_suffix_.empty()) {
    if (CefRefPtr<CefDictionaryValue> wrapped = CefDictionaryValue::Create()) {
      // CEF moves an unowned dictionary into its new parent and invalidates the old reference, so
      // do not use methods after this call.
      wrapped->SetDictionary("methods", methods);
      if (!context_.empty())
        wrapped->SetString("context", context_);
      if (!user_agent_suffix_.empty())
        wrapped->SetString("appendUserAgent", user_agent_suffix_);
      extra_info = wrapped;
    }
  }

  CefRefPtr<CefRequestContext> request_context = client_handler_->GetRequestContext();
  // True means only that the engine accepted the request. The window and the browser are made
  // later, and OnAfterCreated and OnBrowserCreated report them.
  browser_requested_ = CefBrowserHost::CreateBrowser(window_info, client_handler_.get(), start_url,
                                                     settings, extra_info, request_context);
  if (!browser_requested_) {
    Logger::get("")->error(fmt::format(
        "BrowserInstance::CreateBrowser: the engine refused the browser, browser_handler_={}",
        browser_handler_));
  }
  // Milliseconds since system start. The end time stays 0 until OnBrowserCreated fills it in, and
  // OnLoadEnd hands both values to the host.
  browser_create_begin_time_ = GetTickCount64();
  browser_create_end_time_ = 0;
}

// Turns methods_ into object name to list of method names. It builds a new dictionary on each call
// because its callers give the result away to the engine. If one list cannot be created the whole
// result is null, so a caller never sees a partial map.
CefRefPtr<CefDictionaryValue> BrowserInstance::BuildMethodsDictionary() const {
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  if (!dictionary)
    return nullptr;
  for (const auto& object : methods_) {
    CefRefPtr<CefListValue> names = CefListValue::Create();
    if (!names)
      return nullptr;
    for (size_t i = 0; i < object.second.size(); ++i)
      names->SetString(i, object.second[i]);
    dictionary->SetList(object.first, names);
  }
  return dictionary;
}

// Sends the method lists and the context to the render process once the browser exists. It reads
// the browser through browser(), so browser_ has to be stored before the call. The numbered debug
// strings show how far a run got.
void BrowserInstance::SendInitializeInfo() {
  OutputDebugStringA("Browser CreateExternalMethods_0");
  CefRefPtr<CefProcessMessage> message =
      bridge::CreateInitializeInfo(BuildMethodsDictionary(), context_);
  CefRefPtr<CefBrowser> browser = this->browser();
  if (!browser || !message)
    return;
  OutputDebugStringA("CreateExternalMethods_1");
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) {
    OutputDebugStringA("CreateExternalMethods_2_null");
    return;
  }
  OutputDebugStringA("CreateExternalMethods_2");
  frame->SendProcessMessage(PID_RENDERER, message);
}

void BrowserInstance::AppendUserAgent(const std::string& suffix) {
  if (client_handler_)
    client_handler_->AddUserAgentSuffix(suffix);
}

// With no browser the URL is only kept, and a second call replaces the first: after "a" and then
// "b", OnBrowserCreated loads "b".
void BrowserInstance::Navigate(const std::string& utf8_url) {
  if (utf8_url.empty())
    return;
  client_handler_->SetLastNavigateUrl(utf8_url);
  Logger::get("")->info(fmt::format("BrowserInstance::Navigate, browser_handler_={}, url={}",
                                    browser_handler_, utf8_url));
  view_.HideCrashPage();
  CefRefPtr<CefBrowser> browser;
  {
    // The check for the browser and the storing of the URL share one lock with OnBrowserCreated,
    // which stores the browser and reads the URL together. So either this call sees the browser or
    // that one sees the URL; with two separate locks a navigation could fall in between and be
    // lost.
    std::lock_guard<std::mutex> guard(state_lock_);
    browser = browser_;
    if (!browser)
      pending_url_ = utf8_url;  // loaded by OnBrowserCreated
  }
  if (!browser)
    return;
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) {
    frame->LoadURL(Utf8ToWide(utf8_url));
    return;
  }
  std::lock_guard<std::mutex> guard(state_lock_);
  pending_url_ = utf8_url;
}

void BrowserInstance::ExecuteJavaScript(const std::wstring& script) {
  if (!CefCurrentlyOn(TID_UI)) {
    debugtrace::WriteWithIds(kScriptPosted);
    // The captured reference keeps the instance alive until the task has run, and the script is
    // captured by copy because the caller's string may be gone by then.
    CefRefPtr<BrowserInstance> self(this);
    CefPostTask(TID_UI, CefCreateClosureTask([self, script] { self->ExecuteJavaScript(script); }));
    return;
  }
  // Checked on the UI thread, at the time of the run: a script posted before the browser began to
  // close is dropped here without a report.
  CefRefPtr<CefBrowser> browser = this->browser();
  if (!browser || closing())
    return;
  debugtrace::WriteWithIds(kScriptRun);
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  if (!host || !params)
    return;
  // Runtime.evaluate is the DevTools protocol command that runs the text given as "expression".
  // Nothing here reads its result, so the caller does not learn what the script returned or
  // whether it threw.
  params->SetString("expression", script);
  host->ExecuteDevToolsMethod(g_devtools_message_id.load(), "Runtime.evaluate", params);
  ++g_devtools_message_id;
}

void BrowserInstance::MoveWindow(const RECT& rect) {
  view_.MoveWindow(rect);
}

void BrowserInstance::SetFocus(bool focus) {
  CefRefPtr<CefBrowser> browser = this->browser();
  if (CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr)
    host->SetFocus(focus);
}

void BrowserInstance::SetActiveWindow() {
  view_.SetActiveWindow();
}

void BrowserInstance::SetZoomLevel(double level, int mode) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<BrowserInstance> self(this);
    CefPostTask(TID_UI,
                CefCreateClosureTask([self, level, mode] { self->SetZoomLevel(level, mode); }));
    return;
  }
  // From here on the code is on the UI thread, which the engine requires for reading the zoom
  // level. Reading and setting it in one task also keeps two relative changes from overlapping.
  CefRefPtr<CefBrowser> browser = this->browser();
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  if (!host)
    return;
  // With a current level of 1.0 and a level argument of 0.5, mode 0 gives 0.5, mode 1 gives 1.5
  // and mode 2 leaves 1.0.
  if (mode == 0)
    host->SetZoomLevel(level);
  else if (mode == 1)
    host->SetZoomLevel(host->GetZoomLevel() + level);
}

void BrowserInstance::SetNavigateCanTakeFocus(bool can_take_focus) {
  // The view and the client handler each get the flag, so a change has to reach both.
  view_.SetNavigateCanTakeFocus(can_take_focus);
  client_handler_->SetNavigateCanTakeFocus(can_take_focus);
}

bool BrowserInstance::CanGoBack() {
  CefRefPtr<CefBrowser> browser = this->browser();
  return browser ? browser->CanGoBack() : false;
}

bool BrowserInstance::CanGoForward() {
  CefRefPtr<CefBrowser> browser = this->browser();
  return browser ? browser->CanGoForward() : false;
}

// A history step or a reload loads a page again, as a navigation does: the crash page goes.
void BrowserInstance::GoBack() {
  CefRefPtr<CefBrowser> browser = this->browser();
  if (!browser)
    return;
  // With no earlier page nothing will load, so the crash page stays up instead of uncovering a
  // dead page.
  if (browser->CanGoBack())
    view_.HideCrashPage();
  browser->GoBack();
}

void BrowserInstance::GoForward() {
  CefRefPtr<CefBrowser> browser = this->browser();
  if (!browser)
    return;
  if (browser->CanGoForward())
    view_.HideCrashPage();
  browser->GoForward();
}

void BrowserInstance::Refresh() {
  CefRefPtr<CefBrowser> browser = this->browser();
  if (!browser)
    return;
  // Unlike a history step, a reload needs no target, so the crash page goes without a test.
  view_.HideCrashPage();
  browser->Reload();
}

void BrowserInstance::Stop() {
  if (CefRefPtr<CefBrowser> browser = this->browser())
    browser->StopLoad();
}

HWND BrowserInstance::GetBrowserWnd() const {
  CefRefPtr<CefBrowser> browser = this->browser();
  // The closing test matters on its own: when the engine closes the browser without
  // DestroyBrowser, browser_ is still set while its window is going away.
  if (!browser || closing())
    return nullptr;
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  return host ? host->GetWindowHandle() : nullptr;
}

int BrowserInstance::GetBrowserId() const {
  // This identifier is the engine's and is unrelated to browser_handler_. It falls back to 0 after
  // DestroyBrowser, which clears browser_.
  CefRefPtr<CefBrowser> browser = this->browser();
  return browser ? browser->GetIdentifier() : 0;
}

void BrowserInstance::DestroyBrowser(bool destroy_parent) {
  // Marked before anything is torn down, so events that arrive during the teardown already see
  // closing(). It also covers a browser still being created: OnBrowserCreated finds the mark and
  // closes it.
  client_handler_->MarkClosing();
  Logger::get("")->info(
      fmt::format("BrowserInstance::DestroyBrowser browser_handler_={}", browser_handler_));
  CefRefPtr<CefBrowser> browser;
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    // Takes the reference out under the lock and uses it after the lock is released. A second call
    // finds null and does not close the browser twice.
    browser.swap(browser_);
  }
  bool parent_destroyed = false;
  if (destroy_parent && parent_hwnd_) {
    // The host window and the browser window inside it go together. Only the thread that owns
    // a window can destroy it: the host window of another thread stays and only the browser
    // inside it closes.
    if (GetWindowThreadProcessId(parent_hwnd_, nullptr) == GetCurrentThreadId())
      parent_destroyed = ::DestroyWindow(parent_hwnd_) != FALSE;
    if (!parent_destroyed) {
      Logger::get("")->info(fmt::format(
          "BrowserInstance::DestroyBrowser browser_handler_={}, host window {} is gone or not "
          "this thread's: closing the browser only",
          browser_handler_, static_cast<const void*>(parent_hwnd_)));
    }
  }
  // Destroying the host window already destroyed the browser window inside it, so the explicit
  // close is for the other cases. Forcing it keeps a page's beforeunload handler from prompting or
  // stopping the close.
  if (!parent_destroyed && browser) {
    if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
      host->CloseBrowser(/*force_close=*/true);
  }
  browser = nullptr;
  // Only the interception slot is emptied. The event callbacks stay registered, because events can
  // still be reported while the browser closes.
  callbacks_.SetResIntercept(nullptr, 0);
  if (!browser_requested_ && owner_) {
    // No engine browser was ever asked for, so none will report its close: done at once.
    owner_->OnBrowserClosed(browser_handler_);
  }
}

void BrowserInstance::AddSchemePattern(const std::string& pattern) {
  client_handler_->AddNavigationBlockPattern(pattern);
}

void BrowserInstance::RegisterCreated(DZ_CreatedCallback callback, void* user_data) {
  callbacks_.SetCreated(callback, user_data);
}

void BrowserInstance::RegisterLoadEnd(DZ_LoadEndCallback callback, void* user_data) {
  callbacks_.SetLoadEnd(callback, user_data);
}

void BrowserInstance::RegisterTitleChanged(DZ_TitleChangedCallback callback, void* user_data) {
  callbacks_.SetTitleChanged(callback, user_data);
}

void BrowserInstance::RegisterCrashed(DZ_CrashedCallback callback) {
  callbacks_.SetCrashed(callback);
}

void BrowserInstance::RegisterReload(DZ_ReloadCallback callback) {
  callbacks_.SetReload(callback);
}

void BrowserInstance::RegisterSessionReleased(DZ_SessionReleasedCallback callback,
                                              void* user_data) {
  callbacks_.SetSessionReleased(callback, user_data);
}

int BrowserInstance::RegisterEventNotify(unsigned index,
                                         DZ_EventNotifyCallback callback,
                                         void* user_data) {
  return callbacks_.SetEventNotify(index, callback, user_data);
}

void BrowserInstance::RegisterRequest(DZ_RequestCallback callback, void* user_data) {
  callbacks_.SetRequest(callback, user_data);
}

void BrowserInstance::RegisterResIntercept(DZ_ResInterceptCallback callback, int user_value) {
  callbacks_.SetResIntercept(callback, user_value);
}

// Returns a counted reference. Callers take it once and test that copy, because DestroyBrowser may
// clear browser_ from another thread between two calls.
CefRefPtr<CefBrowser> BrowserInstance::browser() const {
  std::lock_guard<std::mutex> guard(state_lock_);
  return browser_;
}

std::string BrowserInstance::pending_url() const {
  std::lock_guard<std::mutex> guard(state_lock_);
  return pending_url_;
}

std::wstring BrowserInstance::current_url() const {
  std::lock_guard<std::mutex> guard(state_lock_);
  return current_url_;
}

void BrowserInstance::ResponseQuery(long long query_id, const wchar_t* response) {
  bridge_.ResponseQuery(query_id, response);
}

void BrowserInstance::AddQueryRef(long long query_id) {
  bridge_.AddQueryRef(query_id);
}

void BrowserInstance::ReleaseQueryRef(long long query_id) {
  bridge_.ReleaseQueryRef(query_id);
}

void BrowserInstance::ReleaseQuery(long long query_id) {
  bridge_.ReleaseQuery(query_id);
}

void BrowserInstance::NotifyShowWindow(bool show) {
  view_.NotifyShowWindow(show);
}

void BrowserInstance::NotifyMoveOrResizeStarted() {
  view_.NotifyMoveOrResizeStarted();
}

}  // namespace dz

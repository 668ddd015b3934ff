/*
 * Drives a real off-page browser target through the DevTools protocol and gives feature code the
 * browser, frames and window it expects around it. EngineEnvironment starts the engine once with
 * its own UI thread; TestPage::Create then opens a target, attaches a session, makes the fake
 * browser and a hidden window, and attaches the requested features. From there Navigate, Eval and
 * Click send commands from the test's thread, while feature callbacks and window work are carried
 * to the UI thread by RunOnUiThread. The fake frames reach the page through a shared PageLink,
 * which Shut empties under its mutex before the target is closed, so a frame kept longer finds no
 * page and does nothing.
 */
#include "feature_test_page.h"

#include <windowsx.h>

#include <condition_variable>

#include "include/cef_app.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/chromium/engine_context.h"
#include "src/threads/engine_threads.h"
#include "page_script_source.h"

namespace features_test {
namespace {

using dzengine::DevToolsResponse;

std::atomic<bool> g_engine_running{false};
// Shared by the whole process, so two fake browsers do not get the same identifier even when pages
// are opened one after another.
std::atomic<int> g_next_browser_id{1000};
constexpr wchar_t kWindowClass[] = L"DzFeaturesTestWindow";

// The plain flag is enough because Open calls this on the UI thread. DefWindowProcW as the
// procedure means the window itself passes nothing to the features; WindowMessage does that.
void RegisterWindowClass() {
  static bool registered = false;
  if (registered)
    return;
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);
  registered = true;
}

// A refused or timed out command marks the test as failed but does not stop it. The response still
// goes back, so a caller that depends on the result has to check ok() itself.
DevToolsResponse Command(dzengine::DevToolsConnection& connection,
                         const char* method,
                         Json params,
                         const std::string& session,
                         DWORD timeout_ms = 15000) {
  DevToolsResponse response =
      connection.SendCommandSync(method, std::move(params), session, timeout_ms);
  if (!response.ok())
    ADD_FAILURE() << response.Describe(method);
  return response;
}

// The application's page script: the bridge these tests drive from their pages.
class PageScriptApp : public CefApp, public CefRenderProcessHandler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  void OnWebKitInitialized() override {
    std::vector<CefString> retained(std::begin(page_script::kRetainedMessages),
                                    std::end(page_script::kRetainedMessages));
    EXPECT_TRUE(CefRegisterExtension("dozurezu/bridge", page_script::kSource, retained));
  }

 private:
  IMPLEMENT_REFCOUNTING(PageScriptApp);
};

}  // namespace

void EngineEnvironment::SetUp() {
  CefSettings settings;
  // The engine runs its UI thread apart from the test's thread, which is why UI work in these
  // helpers goes through RunOnUiThread.
  settings.multi_threaded_message_loop = 1;
  settings.no_sandbox = 1;
  ASSERT_TRUE(CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, new PageScriptApp(),
                            nullptr));
  // The assertion above returns from SetUp when the engine does not start, so the flag stays false
  // and TearDown does not shut down an engine that never ran.
  g_engine_running = true;
}

void EngineEnvironment::TearDown() {
  if (g_engine_running)
    CefShutdown();
  g_engine_running = false;
}

bool EngineEnvironment::running() {
  return g_engine_running;
}

// Returns false when the task could not be posted or did not finish within the timeout; in the
// second case fn may still run later.
bool RunOnUiThread(const std::function<void()>& fn, DWORD timeout_ms) {
  // Posting and then waiting here would block the very thread that has to run the task, so a call
  // already on the UI thread runs fn directly.
  if (CefCurrentlyOn(TID_UI)) {
    fn();
    return true;
  }
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Owned by both the waiter and the task: if the wait times out and this function returns, the
  // late task still has a live mutex and flag to write to.
  auto state = std::make_shared<State>();
  if (!CefPostTask(TID_UI, CefCreateClosureTask([state, fn] {
                     fn();
                     std::lock_guard<std::mutex> lock(state->mutex);
                     state->done = true;
                     state->cv.notify_all();
                   })))
    return false;
  std::unique_lock<std::mutex> lock(state->mutex);
  // The predicate is tested before sleeping, so a task that finished before the wait began is not
  // missed.
  return state->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return state->done; });
}

// ---- FakeFrame / FakeBrowser ----

FakeFrame::FakeFrame(std::shared_ptr<PageLink> link,
                     CefRefPtr<FakeBrowser> browser,
                     int64_t id,
                     bool main)
    : link_(std::move(link)), browser_(std::move(browser)), id_(id), main_(main) {}

// The frame tree is flat: each sub-frame has the main frame as its parent, however deep it is
// nested in the page.
CefRefPtr<CefFrame> FakeFrame::GetParent() {
  return main_ || !browser_ ? nullptr : browser_->GetMainFrame();
}

// The address is known for the main frame only; sub-frames answer with an empty string, as does
// the main frame once the page is shut.
CefString FakeFrame::GetURL() {
  if (!main_)
    return CefString();
  std::lock_guard<std::mutex> lock(link_->mutex);
  return link_->page ? link_->page->main_url() : std::string();
}

CefRefPtr<CefBrowser> FakeFrame::GetBrowser() {
  return browser_.get();
}

void FakeFrame::LoadURL(const CefString& url) {
  // Shut clears the page pointer under this same mutex, so the page cannot go away between the
  // check and the command. The command is sent without a callback and its outcome is not reported.
  std::lock_guard<std::mutex> lock(link_->mutex);
  if (link_->page) {
    link_->page->connection()->SendCommand("Page.navigate", Json{{"url", url.ToString()}},
                                           link_->page->session_id(), dzengine::CallbackThread::kUI,
                                           nullptr);
  }
}

void FakeFrame::ExecuteJavaScript(const CefString& code,
                                  const CefString& script_url,
                                  int start_line) {
  std::lock_guard<std::mutex> lock(link_->mutex);
  if (link_->page) {
    link_->page->connection()->SendCommand(
        "Runtime.evaluate", Json{{"expression", code.ToString()}}, link_->page->session_id(),
        dzengine::CallbackThread::kUI, nullptr);
  }
}

// Messages for other processes are dropped. The frame's identifier goes along so that the message
// is delivered for this frame and not just for the page.
void FakeFrame::SendProcessMessage(CefProcessId target_process,
                                   CefRefPtr<CefProcessMessage> message) {
  if (target_process != PID_RENDERER)
    return;
  std::lock_guard<std::mutex> lock(link_->mutex);
  if (link_->page)
    dzengine::DeliverToRenderer(*link_->page, id_, message);
}

FakeBrowser::FakeBrowser(std::shared_ptr<PageLink> link, int64_t main_frame_id)
    : link_(std::move(link)), id_(g_next_browser_id++) {
  // The frame keeps a reference to this browser and the browser keeps one to the frame. That cycle
  // lasts until Clear drops the frame, so neither is freed without it.
  main_frame_ = new FakeFrame(link_, this, main_frame_id, true);
}

// Sub-frames are made on first request: an unknown positive identifier yields a new frame, and
// later calls with it return the same object. Zero and negative identifiers give null unless one
// is the main frame's own.
CefRefPtr<CefFrame> FakeBrowser::GetFrame(int64_t identifier) {
  if (main_frame_ && identifier == main_frame_->GetIdentifier())
    return main_frame_.get();
  if (identifier <= 0)
    return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto& frame = sub_frames_[identifier];
  if (!frame)
    frame = new FakeFrame(link_, this, identifier, false);
  return frame.get();
}

size_t FakeBrowser::GetFrameCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return 1 + sub_frames_.size();
}

void FakeBrowser::GetFrameIdentifiers(std::vector<int64_t>& identifiers) {
  identifiers.clear();
  if (main_frame_)
    identifiers.push_back(main_frame_->GetIdentifier());
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : sub_frames_)
    identifiers.push_back(entry.first);
}

void FakeBrowser::Clear() {
  std::map<int64_t, CefRefPtr<FakeFrame>> frames;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moves the frames out so that their last references are dropped after the lock is released,
    // not while the map is being changed.
    frames.swap(sub_frames_);
  }
  main_frame_ = nullptr;
}

// ---- TestPage ----

std::unique_ptr<TestPage> TestPage::Create(Options options) {
  std::unique_ptr<TestPage> page(new TestPage());
  if (!page->Open(std::move(options))) {
    ADD_FAILURE() << "the test page could not be opened";
    return nullptr;
  }
  return page;
}

bool TestPage::Open(Options options) {
  connection_ = dzengine::GetDevToolsConnection();
  if (!connection_)
    return false;
  client_ = options.client;
  extra_info_ = options.extra_info;
  link_->page = this;
  browser_ = new FakeBrowser(link_, kMainFrameId);
  DevToolsResponse created =
      Command(*connection_, "Target.createTarget", Json{{"url", "about:blank"}}, "");
  if (!created.ok())
    return false;
  target_id_ = created.result.value("targetId", "");
  DevToolsResponse attached = Command(*connection_, "Target.attachToTarget",
                                      Json{{"targetId", target_id_}, {"flatten", true}}, "");
  if (!attached.ok())
    return false;
  session_id_ = attached.result.value("sessionId", "");
  // With a scale factor of 1 a page pixel is a device pixel, so Click can give the same x and y to
  // the features and to the page.
  Command(*connection_, "Emulation.setDeviceMetricsOverride",
          Json{{"width", 800}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}},
          session_id_);
  // Windows ties a window to the thread that created it: its messages are handled there, and only
  // that thread may destroy it.
  RunOnUiThread([this] {
    RegisterWindowClass();
    // Hidden: under Xvfb without a window manager Wine waits two seconds for every visible
    // window it destroys.
    window_ = CreateWindowExW(0, kWindowClass, L"features test", WS_OVERLAPPEDWINDOW, 0, 0, 816,
                              639, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  });
  // Features are created in the order of the registry, not of options.features: a registry of a, b
  // and a wish for b, a still gives a, b. A name the registry lacks leaves the count short, which
  // the check below reports.
  dzengine::ForEachPageFeature([&](const char* name, const dzengine::PageFeatureFactory& factory) {
    for (const auto& wanted : options.features) {
      if (wanted == name)
        features_.push_back(factory());
    }
  });
  if (features_.size() != options.features.size())
    ADD_FAILURE() << "not every feature is registered";
  // Features are attached before the child targets start, so a frame session announced during
  // Start finds features that already know their page.
  for (auto& feature : features_)
    feature->OnAttached(*this);
  dzengine::ChildTargets::Callbacks callbacks;
  callbacks.attached = [this](dzengine::FrameSessionSetup& setup) {
    for (auto& feature : features_)
      feature->OnFrameSessionAttached(*this, setup);
  };
  callbacks.detached = [this](const std::string& session) {
    for (auto& feature : features_)
      feature->OnFrameSessionDetached(*this, session);
  };
  child_targets_ =
      std::make_shared<dzengine::ChildTargets>(connection_, session_id_, std::move(callbacks));
  if (!child_targets_->Start(10000))
    ADD_FAILURE() << "cross-site frames would not be attached";
  // A reply can be ok and still lack an identifier, which value() turns into an empty string; such
  // a page cannot be addressed and counts as not opened.
  return !target_id_.empty() && !session_id_.empty();
}

TestPage::~TestPage() {
  Shut();
}

void TestPage::Shut() {
  RunOnUiThread([this] {
    // The child targets close first because their callbacks walk features_, which is emptied just
    // below.
    if (child_targets_)
      child_targets_->Close();
    for (auto& feature : features_)
      feature->OnClosing(*this);
    features_.clear();
  });
  {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->page = nullptr;
  }
  if (connection_ && !target_id_.empty()) {
    // Sent directly instead of through Command, so a target that is already gone does not fail the
    // test.
    connection_->SendCommandSync("Target.closeTarget", Json{{"targetId", target_id_}}, "", 10000);
  }
  RunOnUiThread([this] {
    if (window_)
      DestroyWindow(window_);
    window_ = nullptr;
  });
  // Breaks the reference cycle between the fake browser and its frames.
  if (browser_)
    browser_->Clear();
}

std::string TestPage::main_url() {
  std::lock_guard<std::mutex> lock(url_mutex_);
  return url_;
}

bool TestPage::Navigate(const std::string& url, DWORD timeout_ms) {
  {
    std::lock_guard<std::mutex> lock(url_mutex_);
    // Stored before the command is sent, so main_url() already gives the new address while the
    // page loads.
    url_ = url;
  }
  DevToolsResponse response =
      Command(*connection_, "Page.navigate", Json{{"url", url}}, session_id_);
  if (!response.ok())
    return false;
  const std::string check =
      "document.readyState === 'complete' && location.href === " + Json(url).dump();
  return WaitForTrue(check, timeout_ms);
}

// Promises are awaited and the result comes back by value: "1 + 1" gives 2, and "undefined" gives
// null because the reply has no value. A failed command or a thrown error comes back as an object
// with an "exception" text and does not fail the test by itself.
Json TestPage::Eval(const std::string& expression, DWORD timeout_ms) {
  DevToolsResponse response = connection_->SendCommandSync(
      "Runtime.evaluate",
      Json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
      session_id_, timeout_ms);
  if (!response.ok())
    return Json{{"exception", response.Describe("Runtime.evaluate")}};
  if (response.result.contains("exceptionDetails")) {
    const Json& details = response.result["exceptionDetails"];
    std::string text = details.value("text", "");
    if (details.contains("exception"))
      text += " " + details["exception"].value("description", "");
    return Json{{"exception", text}};
  }
  const Json& result = response.result["result"];
  return result.contains("value") ? result["value"] : Json(nullptr);
}

// The double negation turns a truthy value into true, so a title of "a" passes. An expression that
// throws yields an exception object, which is not equal to true and simply counts as not yet.
bool TestPage::WaitForTrue(const std::string& expression, DWORD timeout_ms) {
  return WaitUntil([&] { return Eval("!!(" + expression + ")", 5000) == Json(true); }, timeout_ms);
}

// Hands the message straight to the features; it does not pass through the window.
void TestPage::WindowMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  RunOnUiThread([&] {
    for (auto& feature : features_)
      feature->OnWindowMessage(*this, message, wparam, lparam);
  });
}

// For both press and release the features get the window message before the page gets its mouse
// event. The release carries no button flag, since by then the button is up.
void TestPage::Click(int x, int y, const std::string& button) {
  const bool right = button == "right";
  WindowMessage(right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? MK_RBUTTON : MK_LBUTTON,
                MAKELPARAM(x, y));
  Command(*connection_, "Input.dispatchMouseEvent",
          Json{{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", button}, {"clickCount", 1}},
          session_id_);
  WindowMessage(right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  Command(
      *connection_, "Input.dispatchMouseEvent",
      Json{{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", button}, {"clickCount", 1}},
      session_id_);
}

std::string HtmlPage(const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body +
         "</body></html>";
}

}  // namespace features_test

namespace features_test {
namespace {

struct WindowSearch {
  const wchar_t* class_name;
  HWND found;
};

BOOL CALLBACK FindVisibleOfClass(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  // The class is compared as text, not by pointer. Hidden windows are passed over, among them the
  // test page's own.
  if (WindowClassOf(window) == search->class_name && IsWindowVisible(window)) {
    search->found = window;
    // FALSE ends the enumeration, so the first match is the one kept.
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM param) {
  if (WindowClassOf(child) == L"Static")
    *reinterpret_cast<std::wstring*>(param) += WindowTextOf(child);
  return TRUE;
}

}  // namespace

// The buffer starts zeroed, so a window that no longer exists gives an empty name; names over 63
// characters are cut.
std::wstring WindowClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// For a window of another thread in this process Windows sends it a message and waits for the
// answer, so the UI thread must be handling messages. Text over 1023 characters is cut.
std::wstring WindowTextOf(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

// Looks only at top-level windows of the engine's UI thread, so windows of the test's thread
// cannot match. Returns null when none appears in time.
HWND WaitForUiThreadWindow(const wchar_t* class_name, DWORD timeout_ms) {
  WindowSearch search{class_name, nullptr};
  WaitUntil(
      [&] {
        search.found = nullptr;
        EnumThreadWindows(dzengine::UiThreadId(), FindVisibleOfClass,
                          reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      timeout_ms);
  return search.found;
}

// Covers nested children too and joins the texts without a separator: labels "Save" and "File"
// give "SaveFile".
std::wstring StaticTextsOf(HWND dialog) {
  std::wstring all;
  EnumChildWindows(dialog, CollectStaticText, reinterpret_cast<LPARAM>(&all));
  return all;
}

}  // namespace features_test

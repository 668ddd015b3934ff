/*
 * Runs the engine with its UI loop on a thread of its own and lets the test thread follow what
 * happens there. Client callbacks turn their arguments into an Event and append it to a list under
 * a mutex; the waiting helpers pump the test thread's messages and search copies of that list
 * until a match turns up. Creating, loading and closing browsers all rest on those records, while
 * page values and targets are fetched over the DevTools connection. EnsureEngine has to come
 * before the browser helpers.
 */
#include "browser_test_support.h"

#include "support/screen_area.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "include/wrapper/cef_closure_task.h"
#include "engine/support/engine_log_capture.h"
#include "src/devtools/devtools_connection.h"
#include "src/chromium/engine_context.h"
#include "src/browser/page_feature.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

// What the last start left behind; with_port has a meaning just while running is true.
struct EngineState {
  bool running = false;
  bool with_port = false;
};

// Nothing locks this state, so EnsureEngine and StopEngine belong on the one test thread. CEF also
// wants CefShutdown on the thread that called CefInitialize.
EngineState& Engine() {
  static EngineState state;
  return state;
}

// DZ_TEST_LOG=1 shows the engine's log lines on standard error.
void InstallLogOutput() {
  static bool installed = false;
  if (installed)
    return;
  // Set before the variable is read, so the environment is consulted once per process, however
  // often the engine restarts.
  installed = true;
  const char* wanted = getenv("DZ_TEST_LOG");
  // Just the first character counts: "1" and "10" both turn the output on.
  if (wanted && *wanted == '1')
    engine_testlog::EchoEngineLogToStderr();
}

const wchar_t kHostClass[] = L"DzBrowserTestHost";

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The engine's browser object is also asked whether it is a PageContext; the cast gives null when
// it is not. The pointer is borrowed, so the caller must keep its browser reference while using
// it.
dzengine::PageContext* ContextOf(CefRefPtr<CefBrowser> browser) {
  return browser ? dynamic_cast<dzengine::PageContext*>(browser.get()) : nullptr;
}

Event FrameEvent(const char* name, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  Event event;
  event.name = name;
  // An event without a browser gets id 0, the value that Count and WaitForNamed take to mean any
  // browser.
  event.browser_id = browser ? browser->GetIdentifier() : 0;
  // Must be read here, inside the callback, since the test looks at the event later from another
  // thread.
  event.on_ui = CefCurrentlyOn(TID_UI);
  if (frame) {
    event.main_frame = frame->IsMain();
    event.frame_id = frame->GetIdentifier();
    CefRefPtr<CefFrame> parent = frame->GetParent();
    // Stays 0 for a frame without a parent, as it does for an event without a frame.
    event.parent_frame_id = parent ? parent->GetIdentifier() : 0;
  }
  return event;
}

}  // namespace

// Shuts the engine down before the test program exits.
class EngineEnvironment : public ::testing::Environment {
 public:
  // Does nothing if a test has already stopped the engine, because StopEngine checks the running
  // flag.
  void TearDown() override { StopEngine(); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object and deletes it, so nothing here may.
const auto* const kEngineEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

void EnsureEngine(bool with_debug_port) {
  InstallLogOutput();
  EngineState& engine = Engine();
  // Running in the other mode falls through: the port is a start-up setting, so changing it takes
  // a full stop and start.
  if (engine.running && engine.with_port == with_debug_port)
    return;
  StopEngine();
  CefSettings settings;
  settings.no_sandbox = 1;
  // Moves CEF's UI thread off the calling thread. This is why client callbacks need a mutex and
  // why RunOnUi has to post its work.
  settings.multi_threaded_message_loop = 1;
  if (with_debug_port)
    settings.remote_debugging_port = TestHttpServer::ClosedPort();
  CefMainArgs args(GetModuleHandleW(nullptr));
  // A failed start leaves running false, so the next EnsureEngine tries again and StopEngine does
  // not call CefShutdown.
  engine.running = CefInitialize(args, settings, nullptr, nullptr);
  engine.with_port = with_debug_port;
  if (!engine.running)
    fprintf(stderr, "CefInitialize failed\n");
}

void StopEngine() {
  EngineState& engine = Engine();
  if (!engine.running)
    return;
  CefShutdown();
  engine.running = false;
}

void RunOnUi(std::function<void()> work) {
  // Shared with the task rather than kept on the stack: if the wait times out and this function
  // returns, a task that runs late still writes to live memory.
  auto done = std::make_shared<std::atomic<bool>>(false);
  CefPostTask(TID_UI, CefCreateClosureTask([work, done] {
                work();
                done->store(true);
              }));
  PumpUntil([&] { return done->load(); });
}

HostWindow::HostWindow(int width, int height, Place place) {
  // The static initialiser registers the class once for all host windows; a second registration
  // under the same name would fail.
  static const bool registered = [] {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &HostProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Win32 accepts a system colour index plus one in place of a brush handle.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kHostClass;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
  RECT rect = {0, 0, width, height};
  // Grows the rectangle by the frame and caption so that the client area comes out as width by
  // height. Left and top turn negative, hence the subtractions when the size is passed on.
  AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
  // Shown without taking the activation from other programs: a test that needs it takes it.
  const int left = place == Place::kBeside ? testscreen::kSideBySideLeft : 0;
  // WS_CLIPCHILDREN keeps the host's background painting from covering the browser's child window.
  hwnd_ =
      CreateWindowExW(0, kHostClass, L"browser test host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                      left, 0, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                      GetModuleHandleW(nullptr), nullptr);
  if (hwnd_)
    ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
  // The condition is never true, so this simply handles messages for 50 ms, giving the new window
  // time to be shown and painted.
  PumpUntil([] { return false; }, 50);
}

HostWindow::~HostWindow() {
  Destroy();
}

void HostWindow::Destroy() {
  // The window may already be gone by other means. Clearing the handle afterwards makes the
  // destructor harmless after an explicit Destroy.
  if (hwnd_ && IsWindow(hwnd_))
    DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

// TestClient.

void TestClient::Record(Event event) {
  // The mutex is not recursive, so a callback must have released it before it calls Record.
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
}

bool TestClient::OnBeforePopup(CefRefPtr<CefBrowser> browser,
                               CefRefPtr<CefFrame> frame,
                               const CefString& target_url,
                               const CefString& target_frame_name,
                               WindowOpenDisposition target_disposition,
                               bool user_gesture,
                               const CefPopupFeatures& popupFeatures,
                               CefWindowInfo& windowInfo,
                               CefRefPtr<CefClient>& client,
                               CefBrowserSettings& settings,
                               CefRefPtr<CefDictionaryValue>& extra_info,
                               bool* no_javascript_access) {
  Event event = FrameEvent("OnBeforePopup", browser, frame);
  event.text = target_url.ToString();
  // For this event url carries the name of the target frame, while text has the address.
  event.url = target_frame_name.ToString();
  event.code = target_disposition;
  event.flag = user_gesture;
  // Recorded before the decision, so a cancelled popup is seen by the test too.
  Record(event);
  if (cancel_popups.load())
    return true;
  if (HWND parent = popup_parent.load()) {
    // Left, top, right, bottom: a child 400 wide and 300 high, starting 400 pixels from the
    // parent's left edge.
    RECT rect = {400, 0, 800, 300};
    windowInfo.SetAsChild(parent, rect);
  }
  return false;
}

void TestClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  {
    // Stored before the event is recorded, so a test that has seen OnAfterCreated also finds the
    // browser in Browsers(). The inner block releases the mutex that Record takes next.
    std::lock_guard<std::mutex> lock(mutex_);
    browsers_.push_back(browser);
  }
  Record(FrameEvent("OnAfterCreated", browser, nullptr));
}

bool TestClient::DoClose(CefRefPtr<CefBrowser> browser) {
  Record(FrameEvent("DoClose", browser, nullptr));
  // False lets CEF go on with its normal close, which leads to OnBeforeClose.
  return false;
}

void TestClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  Event event = FrameEvent("OnBeforeClose", browser, nullptr);
  HWND window = browser->GetHost()->GetWindowHandle();
  event.flag = window == nullptr || !IsWindow(window);  // the window is gone by now
  Record(event);
}

void TestClient::OnLoadingStateChange(CefRefPtr<CefBrowser> browser,
                                      bool isLoading,
                                      bool canGoBack,
                                      bool canGoForward) {
  Event event = FrameEvent("OnLoadingStateChange", browser, nullptr);
  event.flag = isLoading;
  // Bit 0 stands for back and bit 1 for forward: 0 is neither, 2 forward alone, 3 both.
  event.code = (canGoBack ? 1 : 0) | (canGoForward ? 2 : 0);
  Record(event);
}

void TestClient::OnLoadStart(CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefFrame> frame,
                             TransitionType transition_type) {
  Event event = FrameEvent("OnLoadStart", browser, frame);
  event.code = transition_type;
  event.text = frame ? frame->GetURL().ToString() : std::string();
  Record(event);
}

void TestClient::OnLoadEnd(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           int httpStatusCode) {
  Event event = FrameEvent("OnLoadEnd", browser, frame);
  event.code = httpStatusCode;
  // WaitForMainLoadEnd compares this text with the wanted URL, so it must be the frame's address
  // at the time of the callback.
  event.text = frame ? frame->GetURL().ToString() : std::string();
  Record(event);
}

void TestClient::OnLoadError(CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefFrame> frame,
                             ErrorCode errorCode,
                             const CefString& errorText,
                             const CefString& failedUrl) {
  Event event = FrameEvent("OnLoadError", browser, frame);
  event.code = errorCode;
  event.text = errorText.ToString();
  event.url = failedUrl.ToString();
  Record(event);
}

void TestClient::OnAddressChange(CefRefPtr<CefBrowser> browser,
                                 CefRefPtr<CefFrame> frame,
                                 const CefString& url) {
  Event event = FrameEvent("OnAddressChange", browser, frame);
  event.text = url.ToString();
  Record(event);
  // Called after Record has released the mutex, so the hook may use the client's own readers
  // without a deadlock. The hook itself is not guarded; set it before the browser can navigate.
  if (on_address_change)
    on_address_change(browser, url.ToString());
}

void TestClient::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
  Event event = FrameEvent("OnTitleChange", browser, nullptr);
  event.text = title.ToString();
  Record(event);
}

bool TestClient::OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) {
  Event event = FrameEvent("OnSetFocus", browser, nullptr);
  event.code = source;
  Record(event);
  // True refuses the focus. Navigation has its own switch; a request from another source follows
  // refuse_system_focus.
  return source == FOCUS_SOURCE_NAVIGATION ? refuse_navigation_focus.load()
                                           : refuse_system_focus.load();
}

void TestClient::OnGotFocus(CefRefPtr<CefBrowser> browser) {
  Record(FrameEvent("OnGotFocus", browser, nullptr));
}

bool TestClient::OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                               const CefKeyEvent& key,
                               CefEventHandle os_event,
                               bool* is_keyboard_shortcut) {
  Event event = FrameEvent("OnPreKeyEvent", browser, nullptr);
  event.code = key.windows_key_code;
  Record(event);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    key_events_.push_back(key);
    // The message is copied, or left zeroed when there is none. Both lists grow under one lock, so
    // the same index in each means the same key event.
    key_messages_.push_back(os_event ? *os_event : MSG());
  }
  // Flagging a shortcut does not consume the key: the checks below still decide the return value.
  if (key.type == KEYEVENT_RAWKEYDOWN && (key.windows_key_code == shortcut_key.load() ||
                                          key.windows_key_code == other_shortcut_key.load()))
    *is_keyboard_shortcut = true;
  if (key.type == KEYEVENT_RAWKEYDOWN && key.windows_key_code == consume_key_down.load())
    return true;
  // Character events carry the character, not the virtual key: a typed "a" is 97 here, while its
  // key down was 65.
  return key.type == KEYEVENT_CHAR && key.windows_key_code == consume_char.load();
}

bool TestClient::OnKeyEvent(CefRefPtr<CefBrowser> browser,
                            const CefKeyEvent& key,
                            CefEventHandle os_event) {
  Event event = FrameEvent("OnKeyEvent", browser, nullptr);
  event.code = key.windows_key_code;
  event.flag = os_event != nullptr;
  Record(event);
  return false;
}

void TestClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                           TerminationStatus status) {
  Event event = FrameEvent("OnRenderProcessTerminated", browser, nullptr);
  event.code = status;
  Record(event);
}

std::vector<Event> TestClient::Events() const {
  // The list is copied under the lock, so callers can walk it while the UI thread goes on
  // recording.
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<Event> TestClient::EventsNamed(const std::string& name) const {
  std::vector<Event> out;
  for (const auto& event : Events()) {
    if (event.name == name)
      out.push_back(event);
  }
  return out;
}

int TestClient::Count(const std::string& name, int browser_id) const {
  int count = 0;
  for (const auto& event : Events()) {
    if (event.name == name && (browser_id == 0 || event.browser_id == browser_id))
      ++count;
  }
  return count;
}

// Each pass searches the whole record from its start, so an event that came before the call
// satisfies it at once, and the oldest match is returned. To wait for a repeat, such as a second
// load of the same URL, call Clear first.
bool TestClient::WaitFor(const std::function<bool(const Event&)>& match,
                         Event* found,
                         DWORD timeout_ms) const {
  return PumpUntil(
      [&] {
        for (const auto& event : Events()) {
          if (match(event)) {
            if (found)
              *found = event;
            return true;
          }
        }
        return false;
      },
      timeout_ms);
}

bool TestClient::WaitForNamed(const std::string& name, int browser_id, DWORD timeout_ms) const {
  return WaitFor(
      [&](const Event& e) {
        return e.name == name && (browser_id == 0 || e.browser_id == browser_id);
      },
      nullptr, timeout_ms);
}

std::vector<CefRefPtr<CefBrowser>> TestClient::Browsers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return browsers_;
}

std::vector<CefKeyEvent> TestClient::KeyEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return key_events_;
}

std::vector<MSG> TestClient::KeyMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return key_messages_;
}

// The browsers are kept on purpose of later lookups: Browsers() and CloseOpenBrowsers still need
// them.
void TestClient::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
  key_events_.clear();
  key_messages_.clear();
}

// Browsers.

CefRefPtr<CefBrowser> CreateBrowser(CefRefPtr<TestClient> client,
                                    HWND parent,
                                    RECT rect,
                                    const std::string& url,
                                    bool visible) {
  // Counted before the request, because OnAfterCreated can arrive on the UI thread before the wait
  // begins. With one browser already there, the wait ends when the list holds two.
  const size_t before = client->Browsers().size();
  CefWindowInfo info;
  info.SetAsChild(parent, rect);
  // SetAsChild includes WS_VISIBLE in the style, so a hidden browser needs it taken out
  // afterwards.
  if (!visible)
    info.style &= ~WS_VISIBLE;
  // Success means just that the request was accepted; the browser itself arrives through
  // OnAfterCreated.
  if (!CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(), nullptr,
                                     nullptr)) {
    return nullptr;
  }
  if (!PumpUntil([&] { return client->Browsers().size() > before; }))
    return nullptr;
  return client->Browsers().back();
}

bool WaitForMainLoadEnd(CefRefPtr<TestClient> client,
                        CefRefPtr<CefBrowser> browser,
                        const std::string& url,
                        Event* found) {
  const int id = browser->GetIdentifier();
  return client->WaitFor(
      [&](const Event& e) {
        return e.name == "OnLoadEnd" && e.browser_id == id && e.main_frame &&
               (url.empty() || e.text == url);
      },
      found);
}

bool CloseAndWait(CefRefPtr<TestClient> client, CefRefPtr<CefBrowser> browser) {
  const int id = browser->GetIdentifier();
  browser->GetHost()->CloseBrowser(true);
  return client->WaitForNamed("OnBeforeClose", id);
}

void CloseOpenBrowsers(CefRefPtr<TestClient> client) {
  for (const auto& browser : client->Browsers()) {
    // A browser counts as closed once its OnBeforeClose is on record. The others are closed one
    // after another, each waited for before the next.
    if (client->Count("OnBeforeClose", browser->GetIdentifier()) == 0)
      CloseAndWait(client, browser);
  }
}

std::string Evaluate(CefRefPtr<CefBrowser> browser, const std::string& expression) {
  dzengine::PageContext* page = ContextOf(browser);
  if (!page || !page->connection())
    return std::string();
  dzengine::DevToolsResponse response = page->connection()->SendCommandSync(
      "Runtime.evaluate", dzengine::Json{{"expression", expression}, {"returnByValue", true}},
      page->session_id(), 5000);
  if (!response.ok())
    return std::string();
  auto result = response.result.find("result");
  if (result == response.result.end() || !result->is_object())
    return std::string();
  auto value = result->find("value");
  // The text is JSON, so strings keep their quotes: a page value of dark comes back as "dark" with
  // the quotes, and 3 as 3. A result without a value member, such as undefined or NaN, gives the
  // bare word undefined.
  return value == result->end() ? std::string("undefined") : value->dump();
}

bool WaitForValue(CefRefPtr<CefBrowser> browser,
                  const std::string& expression,
                  const std::string& expected,
                  DWORD timeout_ms) {
  // A failed evaluation gives an empty string and is simply tried again, so the wait can begin
  // before the page is ready.
  return PumpUntil([&] { return Evaluate(browser, expression) == expected; }, timeout_ms);
}

// Pixels.

void PostClick(HWND window, int x, int y) {
  // Posted, not sent: the call returns before the window has handled the click, and the queue
  // keeps move, press and release in order.
  PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

LPARAM KeyLParam(int scan_code, bool up) {
  // The repeat count sits in the low word and the scan code from bit 16. Scan code 0x1E gives
  // 0x001E0001, and 0xC01E0001 for a release, whose top two bits say that the key was down and is
  // now going up.
  LPARAM lparam = 1 | (scan_code << 16);
  if (up)
    lparam |= 0xC0000000;
  return lparam;
}

COLORREF PaintedPixel(HWND window, int x, int y) {
  RECT client = {};
  GetClientRect(window, &client);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  // Made from the screen's context, because a new memory context holds a monochrome bitmap and
  // would yield a bitmap without colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // Sent, so painting has finished when the pixel is read. Windows lying on top do not matter
  // here, unlike in ScreenPixel.
  SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  const COLORREF color = GetPixel(memory, x, y);
  // A bitmap cannot be deleted while it is selected, so the old one goes back first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return color;
}

COLORREF ScreenPixel(HWND window, int x, int y) {
  POINT point = {x, y};
  ClientToScreen(window, &point);
  HDC screen = GetDC(nullptr);
  // Reads what is really displayed, so another window covering the point gives its own colour.
  const COLORREF color = GetPixel(screen, point.x, point.y);
  ReleaseDC(nullptr, screen);
  return color;
}

bool ColorNear(COLORREF a, COLORREF b, int tolerance) {
  // Each channel must be within the tolerance by itself. With 30, green 128 against 150 passes and
  // 128 against 160 fails, however close red and blue are.
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
         std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

std::string ColorText(COLORREF color) {
  char text[32];
  snprintf(text, sizeof(text), "rgb(%d,%d,%d)", GetRValue(color), GetGValue(color),
           GetBValue(color));
  return text;
}

// Targets.

namespace {
std::vector<std::string> PageTargetField(const char* field) {
  std::vector<std::string> out;
  auto connection = dzengine::GetDevToolsConnection();
  if (!connection)
    return out;
  dzengine::DevToolsResponse response =
      connection->SendCommandSync("Target.getTargets", nullptr, "", 5000);
  auto infos = response.result.find("targetInfos");
  // The checks run left to right, so the iterator is not followed unless the member was found.
  if (!response.ok() || infos == response.result.end() || !infos->is_array())
    return out;
  for (const auto& info : *infos) {
    // Other target types are skipped. A page lacking the field still adds an empty string, so the
    // result has one entry per page.
    if (info.value("type", "") == "page")
      out.push_back(info.value(field, ""));
  }
  return out;
}
}  // namespace

std::vector<std::string> PageTargets() {
  return PageTargetField("targetId");
}

std::vector<std::string> PageTargetUrls() {
  return PageTargetField("url");
}

std::string TargetOf(CefRefPtr<CefBrowser> browser) {
  dzengine::PageContext* page = ContextOf(browser);
  return page ? page->target_id() : std::string();
}

}  // namespace browser_test

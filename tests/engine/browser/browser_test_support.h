// Helpers of the browser tests: the engine's start and stop, a host window on the test thread,
// a client that records every callback with the thread it came on, and probes of the page and
// of the pixels in the browser window.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"
#include "support/wait.h"

namespace browser_test {

constexpr DWORD kWaitMs = 30000;

// Starts the engine unless it runs in the wanted mode (with or without a loopback remote
// debugging port); restarts it when the mode differs.
void EnsureEngine(bool with_debug_port = true);
// Shuts the engine down (CefShutdown) if it runs.
void StopEngine();

// Runs the calling thread's messages until |done| answers true or |timeout_ms| has passed.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms = kWaitMs) {
  return testwait::PumpUntil(done, timeout_ms);
}
// Runs |work| on the engine's UI thread and waits for it (pumping this thread's messages).
void RunOnUi(std::function<void()> work);

// A visible top-level window of the calling thread.
class HostWindow {
 public:
  // Where the window stands: programs that take turns on the display (they read the screen)
  // use its origin; every other one stands beside that area.
  enum class Place { kBeside, kAtTheOrigin };
  explicit HostWindow(int width = 800, int height = 600, Place place = Place::kBeside);
  explicit HostWindow(Place place) : HostWindow(800, 600, place) {}
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;
  HWND hwnd() const { return hwnd_; }
  void Destroy();

 private:
  HWND hwnd_ = nullptr;
};

// One callback as the client saw it.
struct Event {
  std::string name;  // "OnLoadEnd", ...
  int browser_id = 0;
  bool on_ui = false;  // CefCurrentlyOn(TID_UI) in the callback
  bool main_frame = false;
  int64_t frame_id = 0;
  int64_t parent_frame_id = 0;
  int code = 0;       // status, error code, transition, termination status, source...
  std::string text;   // URL, title, error text
  std::string url;    // failed URL
  bool flag = false;  // isLoading, ...
};

class TestClient : public CefClient,
                   public CefLifeSpanHandler,
                   public CefLoadHandler,
                   public CefDisplayHandler,
                   public CefFocusHandler,
                   public CefKeyboardHandler,
                   public CefRequestHandler {
 public:
  TestClient() = default;

  // CefClient methods:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  // CefLifeSpanHandler methods:
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser,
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
                     bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefLoadHandler methods:
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser,
                            bool isLoading,
                            bool canGoBack,
                            bool canGoForward) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   TransitionType transition_type) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   ErrorCode errorCode,
                   const CefString& errorText,
                   const CefString& failedUrl) override;

  // CefDisplayHandler methods:
  void OnAddressChange(CefRefPtr<CefBrowser> browser,
                       CefRefPtr<CefFrame> frame,
                       const CefString& url) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;

  // CefFocusHandler methods:
  bool OnSetFocus(CefRefPtr<CefBrowser> browser, FocusSource source) override;
  void OnGotFocus(CefRefPtr<CefBrowser> browser) override;

  // CefKeyboardHandler methods:
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                     const CefKeyEvent& event,
                     CefEventHandle os_event,
                     bool* is_keyboard_shortcut) override;
  bool OnKeyEvent(CefRefPtr<CefBrowser> browser,
                  const CefKeyEvent& event,
                  CefEventHandle os_event) override;

  // CefRequestHandler methods:
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;

  // Behaviour (set before the browser needs it).
  std::atomic<bool> cancel_popups{true};
  std::atomic<HWND> popup_parent{nullptr};  // accepted popups become children of this window
  std::atomic<bool> refuse_navigation_focus{false};
  std::atomic<bool> refuse_system_focus{false};
  std::atomic<int> consume_char{0};      // WM_CHAR of this character is consumed by OnPreKeyEvent
  std::atomic<int> consume_key_down{0};  // so is the key down of this virtual key
  std::atomic<int> shortcut_key{0};      // these virtual keys are flagged as keyboard shortcuts
  std::atomic<int> other_shortcut_key{0};
  // Runs inside OnAddressChange (UI thread), after the event is recorded.
  std::function<void(CefRefPtr<CefBrowser>, const std::string& url)> on_address_change;

  // What happened.
  std::vector<Event> Events() const;
  std::vector<Event> EventsNamed(const std::string& name) const;
  int Count(const std::string& name, int browser_id = 0) const;
  // Waits (pumping) until an event matches |match|; returns it through |found|.
  bool WaitFor(const std::function<bool(const Event&)>& match,
               Event* found = nullptr,
               DWORD timeout_ms = kWaitMs) const;
  bool WaitForNamed(const std::string& name, int browser_id = 0, DWORD timeout_ms = kWaitMs) const;
  // The browsers created so far, oldest first.
  std::vector<CefRefPtr<CefBrowser>> Browsers() const;
  std::vector<CefKeyEvent> KeyEvents() const;
  std::vector<MSG> KeyMessages() const;
  void Clear();

 private:
  void Record(Event event);

  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<CefRefPtr<CefBrowser>> browsers_;
  std::vector<CefKeyEvent> key_events_;
  std::vector<MSG> key_messages_;

  IMPLEMENT_REFCOUNTING(TestClient);
};

// Creates a browser in |parent| at |rect| and waits for its OnAfterCreated.
CefRefPtr<CefBrowser> CreateBrowser(CefRefPtr<TestClient> client,
                                    HWND parent,
                                    RECT rect,
                                    const std::string& url,
                                    bool visible = true);
// Waits for the main frame's OnLoadEnd of |url| (any URL when empty) of |browser|.
bool WaitForMainLoadEnd(CefRefPtr<TestClient> client,
                        CefRefPtr<CefBrowser> browser,
                        const std::string& url = std::string(),
                        Event* found = nullptr);
// CloseBrowser(true) and waits for OnBeforeClose.
bool CloseAndWait(CefRefPtr<TestClient> client, CefRefPtr<CefBrowser> browser);
// Closes every browser of |client| that has not closed yet, and waits for each.
void CloseOpenBrowsers(CefRefPtr<TestClient> client);

// The value of |expression| in the page's main frame, as JSON text ("" on failure).
std::string Evaluate(CefRefPtr<CefBrowser> browser, const std::string& expression);
// Waits (pumping) until |expression| evaluates to |expected| (JSON text).
bool WaitForValue(CefRefPtr<CefBrowser> browser,
                  const std::string& expression,
                  const std::string& expected,
                  DWORD timeout_ms = kWaitMs);

// Input as the system posts it to |window|: a left click at (x, y) of its client area, and the
// lParam of a key message with |scan_code| (repeat count 1; |up|: a key release).
void PostClick(HWND window, int x, int y);
LPARAM KeyLParam(int scan_code, bool up);

// The colour painted at (x, y) of |window| (the window paints into a bitmap of ours).
COLORREF PaintedPixel(HWND window, int x, int y);
// The colour the screen shows at (x, y) of |window|'s client area.
COLORREF ScreenPixel(HWND window, int x, int y);
bool ColorNear(COLORREF a, COLORREF b, int tolerance = 30);
std::string ColorText(COLORREF color);

// The page targets Chromium has now (their ids, or their URLs), and the one of |browser|.
std::vector<std::string> PageTargets();
std::vector<std::string> PageTargetUrls();
std::string TargetOf(CefRefPtr<CefBrowser> browser);

}  // namespace browser_test

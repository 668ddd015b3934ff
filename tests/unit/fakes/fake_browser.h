// Test doubles of a browser, its host and its main frame: they record what the library asks of
// them. Safe to call from any thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/cef_request_context.h"

namespace fakes {

// Stands in for one frame: some answers are fixed, while the URL, the loads and the sent messages
// are kept behind lock_. LoadURL makes the new URL current at once and raises no load callbacks.
class FakeFrame : public CefFrame {
 public:
  FakeFrame(int64_t identifier, bool is_main) : identifier_(identifier), is_main_(is_main) {}

  void set_browser(CefBrowser* browser) { browser_ = browser; }
  void set_url(const std::wstring& url);
  std::vector<std::wstring> loads() const;
  std::vector<CefRefPtr<CefProcessMessage>> sent_messages() const;
  // The sent messages of one name.
  std::vector<CefRefPtr<CefProcessMessage>> sent_messages(const std::wstring& name) const;

  // CefFrame methods:
  bool IsValid() override { return true; }
  bool IsMain() override { return is_main_; }
  bool IsFocused() override { return false; }
  CefString GetName() override { return CefString(); }
  int64_t GetIdentifier() override { return identifier_; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override;
  // Turns the raw pointer into a counted reference, so the browser must still be alive when this
  // is called.
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  void LoadURL(const CefString& url) override;
  // Scripts are neither run nor recorded.
  void ExecuteJavaScript(const CefString& code,
                         const CefString& script_url,
                         int start_line) override {}
  void SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override;

 private:
  // 1 for the main frame and 2 for the sub-frame, as FakeBrowser creates them.
  const int64_t identifier_;
  const bool is_main_;
  CefBrowser* browser_ = nullptr;  // not counted: the browser owns the frame
  // Mutable, so that the const accessors can lock it.
  mutable std::mutex lock_;
  std::wstring url_;
  std::vector<std::wstring> loads_;
  // Holds references, not copies: a message changed after sending shows the change here too.
  std::vector<CefRefPtr<CefProcessMessage>> sent_;

  IMPLEMENT_REFCOUNTING(FakeFrame);
};

// One ShowDevTools call: the arguments a test may compare and the thread it came from. The browser
// settings are not kept.
struct DevToolsCall {
  CefWindowInfo window_info;
  CefPoint inspect_at;
  bool had_client = false;
  DWORD thread_id = 0;
};

struct MethodCall {
  int message_id = 0;
  std::wstring method;
  std::wstring expression;
  std::wstring user_agent;  // the "userAgent" parameter
  DWORD thread_id = 0;
};

class FakeBrowserHost : public CefBrowserHost {
 public:
  explicit FakeBrowserHost(HWND window) : window_(window) {}

  void set_browser(CefBrowser* browser) { browser_ = browser; }
  void set_client(CefRefPtr<CefClient> client) { client_ = client; }
  std::vector<bool> close_calls() const;
  std::vector<bool> focus_calls() const;
  std::vector<bool> hidden_calls() const;  // WasHidden's arguments, in order
  std::vector<DevToolsCall> devtools_calls() const;
  std::vector<MethodCall> method_calls() const;
  int move_notifications() const;
  double zoom_level() const;
  // Threads on which the zoom level was read or set.
  std::vector<DWORD> zoom_threads() const;

  // CefBrowserHost methods:
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override { return true; }
  void SetFocus(bool focus) override;
  HWND GetWindowHandle() override { return window_; }
  HWND GetOpenerWindowHandle() override { return nullptr; }
  CefRefPtr<CefClient> GetClient() override { return client_; }
  CefRefPtr<CefRequestContext> GetRequestContext() override { return nullptr; }
  double GetZoomLevel() override;
  void SetZoomLevel(double zoom_level) override;
  void ShowDevTools(const CefWindowInfo& window_info,
                    CefRefPtr<CefClient> client,
                    const CefBrowserSettings& settings,
                    const CefPoint& inspect_element_at) override;
  void CloseDevTools() override { ++close_devtools_calls_; }
  int close_devtools_calls() const { return close_devtools_calls_; }
  bool HasDevTools() override { return false; }
  int ExecuteDevToolsMethod(int message_id,
                            const CefString& method,
                            CefRefPtr<CefDictionaryValue> params) override;
  void NotifyMoveOrResizeStarted() override;
  void WasHidden(bool hidden) override;

 private:
  const HWND window_;
  CefBrowser* browser_ = nullptr;  // not counted: the browser owns the host
  CefRefPtr<CefClient> client_;
  mutable std::mutex lock_;
  std::vector<bool> close_calls_;
  std::vector<bool> focus_calls_;
  std::vector<bool> hidden_calls_;
  std::vector<DevToolsCall> devtools_calls_;
  std::vector<MethodCall> method_calls_;
  int move_notifications_ = 0;
  std::atomic<int> close_devtools_calls_{0};
  // Shared by GetZoomLevel and SetZoomLevel, so a level that was set is read back.
  double zoom_level_ = 0.0;
  // GetZoomLevel and SetZoomLevel add one entry per call, repeats included. The zoom_level()
  // accessor adds none, so a test can check the level without changing this log.
  std::vector<DWORD> zoom_threads_;

  IMPLEMENT_REFCOUNTING(FakeBrowserHost);
};

// Ties the host and both frames together by counted references and counts navigation calls. Those
// calls move no history and change no URL. The counters and switches are atomics, so the library
// and the test can use them from different threads without a lock.
class FakeBrowser : public CefBrowser {
 public:
  // `window` is the browser window (may be null); the main frame has identifier 1.
  FakeBrowser(int identifier, HWND window);
  ~FakeBrowser() override;

  CefRefPtr<FakeBrowserHost> fake_host() const { return host_; }
  CefRefPtr<FakeFrame> fake_main_frame() const { return main_frame_; }
  // A frame that is not the main frame, for sub-frame callbacks.
  CefRefPtr<FakeFrame> fake_sub_frame() const { return sub_frame_; }
  // With false, GetMainFrame and GetFocusedFrame return null, while GetFrame(1) and
  // fake_main_frame() still return the frame.
  void set_main_frame_present(bool present) { main_frame_present_ = present; }
  void set_can_go_back(bool value) { can_go_back_ = value; }

  int reloads() const { return reloads_; }
  int reloads_ignoring_cache() const { return reloads_ignoring_cache_; }
  int stops() const { return stops_; }
  int backs() const { return backs_; }
  int forwards() const { return forwards_; }

  // CefBrowser methods:
  CefRefPtr<CefBrowserHost> GetHost() override { return host_.get(); }
  // Follows set_can_go_back alone; GoBack does not change it.
  bool CanGoBack() override { return can_go_back_; }
  void GoBack() override { ++backs_; }
  bool CanGoForward() override { return false; }
  // Counted even though CanGoForward answers false, so a test can see a call made without asking
  // first.
  void GoForward() override { ++forwards_; }
  bool IsLoading() override { return false; }
  void Reload() override { ++reloads_; }
  void ReloadIgnoreCache() override { ++reloads_ignoring_cache_; }
  void StopLoad() override { ++stops_; }
  int GetIdentifier() override { return identifier_; }
  // Compares object identity; identifiers play no part.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFocusedFrame() override { return GetMainFrame(); }
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  // Must match the length of the list from GetFrameIdentifiers.
  size_t GetFrameCount() override { return 2; }
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override;

 private:
  const int identifier_;
  CefRefPtr<FakeBrowserHost> host_;
  CefRefPtr<FakeFrame> main_frame_;
  CefRefPtr<FakeFrame> sub_frame_;
  std::atomic<bool> main_frame_present_{true};
  std::atomic<bool> can_go_back_{false};
  std::atomic<int> reloads_{0};
  std::atomic<int> reloads_ignoring_cache_{0};
  std::atomic<int> stops_{0};
  std::atomic<int> backs_{0};
  std::atomic<int> forwards_{0};

  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

}  // namespace fakes

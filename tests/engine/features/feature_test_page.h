// A stand-in for the browser core in the feature tests: a page target created and attached over
// the engine's real DevTools connection, a plain window on the UI thread, and a small CefBrowser
// and CefFrame pair, so that the page features (render side, dialogs, downloads) run against
// real Chromium without the core.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/wait.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "src/browser/browser_child_targets.h"
#include "src/devtools/devtools_connection.h"
#include "src/browser/page_feature.h"

namespace features_test {

using dzengine::Json;

// Starts the engine (CefInitialize) for the whole test program.
class EngineEnvironment : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static bool running();
};

// Runs |fn| on the engine's UI thread and waits for it (bounded). False when it did not run.
bool RunOnUiThread(const std::function<void()>& fn, DWORD timeout_ms = 10000);

// Polls |done| until it is true or |timeout_ms| passed.
inline bool WaitUntil(const std::function<bool()>& done, DWORD timeout_ms = 15000) {
  return testwait::WaitUntil(done, timeout_ms);
}

class TestPage;

// What a fake frame or browser knows of its page; cleared when the page goes.
struct PageLink {
  std::mutex mutex;
  TestPage* page = nullptr;
};

class FakeBrowser;

class FakeFrame : public CefFrame {
 public:
  FakeFrame(std::shared_ptr<PageLink> link, CefRefPtr<FakeBrowser> browser, int64_t id, bool main);
  bool IsValid() override { return true; }
  bool IsMain() override { return main_; }
  bool IsFocused() override { return main_; }
  CefString GetName() override { return CefString(); }
  int64_t GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetParent() override;
  CefString GetURL() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  void LoadURL(const CefString& url) override;
  void ExecuteJavaScript(const CefString& code,
                         const CefString& script_url,
                         int start_line) override;
  void SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override;

 private:
  std::shared_ptr<PageLink> link_;
  CefRefPtr<FakeBrowser> browser_;  // a cycle with the browser, broken by FakeBrowser::Clear
  const int64_t id_;
  const bool main_;
  IMPLEMENT_REFCOUNTING(FakeFrame);
};

class FakeBrowser : public CefBrowser {
 public:
  FakeBrowser(std::shared_ptr<PageLink> link, int64_t main_frame_id);
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  void GoBack() override { ++back_count; }
  bool CanGoForward() override { return false; }
  void GoForward() override { ++forward_count; }
  bool IsLoading() override { return false; }
  void Reload() override { ++reload_count; }
  void ReloadIgnoreCache() override { ++reload_count; }
  void StopLoad() override {}
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_frame_; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return main_frame_; }
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  size_t GetFrameCount() override;
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override;

  // Drops the frames (and their references to this browser).
  void Clear();

  std::atomic<int> back_count{0};
  std::atomic<int> forward_count{0};
  std::atomic<int> reload_count{0};

 private:
  std::shared_ptr<PageLink> link_;
  const int id_;
  CefRefPtr<FakeFrame> main_frame_;
  std::mutex mutex_;
  std::map<int64_t, CefRefPtr<FakeFrame>> sub_frames_;
  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

class TestPage : public dzengine::PageContext {
 public:
  static constexpr int64_t kMainFrameId = 7;

  struct Options {
    CefRefPtr<CefClient> client;
    CefRefPtr<CefDictionaryValue> extra_info;
    // The features to run, by registered name.
    std::vector<std::string> features = {"render_side", "context_menu", "jsdialog", "downloads"};
  };

  // Creates the target, the window and the features; null (with a test failure) when that
  // failed.
  static std::unique_ptr<TestPage> Create(Options options);
  ~TestPage() override;

  // Loads |url| in the main frame and waits until its document is complete.
  bool Navigate(const std::string& url, DWORD timeout_ms = 20000);
  // Evaluates |expression| in the main frame's document (promises are awaited). The value, or
  // a JSON object {"exception": text} when it threw.
  Json Eval(const std::string& expression, DWORD timeout_ms = 15000);
  // Polls |expression| until it evaluates to true.
  bool WaitForTrue(const std::string& expression, DWORD timeout_ms = 15000);
  // Dispatches a mouse click of |button| ("left"/"right") at (x, y) CSS pixels, as the core
  // does, after telling the features of the matching window messages.
  void Click(int x, int y, const std::string& button);
  // Runs the features' OnWindowMessage on the UI thread.
  void WindowMessage(UINT message, WPARAM wparam, LPARAM lparam);

  CefRefPtr<FakeBrowser> fake_browser() const { return browser_; }
  std::string main_url();

  // dzengine::PageContext methods:
  CefRefPtr<CefBrowser> browser() override { return browser_.get(); }
  CefRefPtr<CefClient> client() override { return client_; }
  std::string session_id() override { return session_id_; }
  std::string target_id() override { return target_id_; }
  HWND window() override { return window_; }
  std::shared_ptr<dzengine::DevToolsConnection> connection() override { return connection_; }
  CefRefPtr<CefDictionaryValue> extra_info() override { return extra_info_; }
  int64_t main_frame_id() override { return kMainFrameId; }

 private:
  TestPage() = default;
  bool Open(Options options);
  void Shut();

  std::shared_ptr<PageLink> link_ = std::make_shared<PageLink>();
  std::shared_ptr<dzengine::DevToolsConnection> connection_;
  CefRefPtr<CefClient> client_;
  CefRefPtr<CefDictionaryValue> extra_info_;
  CefRefPtr<FakeBrowser> browser_;
  std::string target_id_;
  std::string session_id_;
  HWND window_ = nullptr;
  std::vector<std::unique_ptr<dzengine::PageFeature>> features_;
  // Cross-site frames and workers, as the core attaches them.
  std::shared_ptr<dzengine::ChildTargets> child_targets_;
  std::mutex url_mutex_;
  std::string url_;
};

// A page of |body| (UTF-8).
std::string HtmlPage(const std::string& body);

// Windows of the engine's UI thread (dialogs, menus) for tests that drive them.
std::wstring WindowClassOf(HWND window);
std::wstring WindowTextOf(HWND window);
// A visible top-level window of class |class_name| of the UI thread, waited for; null when none
// came within |timeout_ms|.
HWND WaitForUiThreadWindow(const wchar_t* class_name, DWORD timeout_ms = 15000);
// The texts of a dialog's static controls, joined.
std::wstring StaticTextsOf(HWND dialog);

}  // namespace features_test

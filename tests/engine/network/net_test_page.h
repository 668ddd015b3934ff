// A page of the running Chromium with the engine's request feature attached, without the
// browser core: a page target of its own (Target.createTarget, attached with a flat session),
// a stand-in CefBrowser/CefBrowserHost that names the client and request context, and the
// registered "requests" page feature. Navigation and script go straight to the page.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"
#include "src/browser/browser_child_targets.h"
#include "src/devtools/devtools_connection.h"
#include "src/browser/page_feature.h"

namespace nettest {

class TestPage : public dzengine::PageContext {
 public:
  explicit TestPage(CefRefPtr<CefClient> client, CefRefPtr<CefRequestContext> context = nullptr);
  ~TestPage() override;
  TestPage(const TestPage&) = delete;
  TestPage& operator=(const TestPage&) = delete;

  // Creates and attaches the page and runs the feature's OnAttached. Call on the test thread.
  bool Open();
  // Page.navigate; returns its reply (an errorText means the navigation did not start).
  dzengine::DevToolsResponse Navigate(const std::string& url);
  // Navigates and waits until the page's URL is |expected_url| (default: |url|) and it has
  // loaded.
  bool Load(const std::string& url, const std::string& expected_url = std::string());
  // Runs |expression| in the page (awaiting a promise) and returns its value (null on error).
  dzengine::Json Evaluate(const std::string& expression, DWORD timeout_ms = 30000);
  // The feature's OnClosing (on the UI thread), then the target is closed.
  void Close();

  CefRefPtr<CefBrowser> test_browser() { return browser_; }

  // PageContext methods:
  CefRefPtr<CefBrowser> browser() override { return browser_; }
  CefRefPtr<CefClient> client() override { return client_; }
  std::string session_id() override { return session_id_; }
  std::string target_id() override { return target_id_; }
  HWND window() override { return nullptr; }
  std::shared_ptr<dzengine::DevToolsConnection> connection() override { return connection_; }
  CefRefPtr<CefDictionaryValue> extra_info() override { return nullptr; }
  int64_t main_frame_id() override { return 1; }

 private:
  CefRefPtr<CefClient> client_;
  CefRefPtr<CefBrowser> browser_;
  std::shared_ptr<dzengine::DevToolsConnection> connection_;
  std::unique_ptr<dzengine::PageFeature> feature_;
  // Cross-site frames and workers, as the core attaches them.
  std::shared_ptr<dzengine::ChildTargets> child_targets_;
  std::string target_id_;
  std::string session_id_;
  bool closed_ = false;
};

}  // namespace nettest

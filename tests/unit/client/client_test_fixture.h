// A client handler under test: its delegate records every report with the thread it ran on;
// engine callbacks are made on the fake UI (or IO) thread, the test thread is the home thread.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/client_handler.h"
#include "fake_browser.h"
#include "fake_engine_threads.h"
#include "fake_message_router.h"
#include "test_support.h"

using namespace dz;

namespace clienttest {

struct Report {
  std::string operation;
  DWORD thread_id = 0;
  std::wstring text;
  int number = 0;  // OnBeforeBrowse: 1 when for the host
  int second_number = 0;
  CefKeyEvent key;
  MSG native = {};
  CefRefPtr<CefProcessMessage> message;
  CefRefPtr<CefBrowser> browser;
};

class RecordingDelegate : public ClientHandler::Delegate,
                          public CefMessageRouterBrowserSide::Handler {
 public:
  std::vector<Report> reports() const;
  std::vector<Report> reports(const std::string& operation) const;
  int count(const std::string& operation) const {
    return static_cast<int>(reports(operation).size());
  }
  std::vector<std::string> operations() const;

  // ClientHandler::Delegate methods:
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
  void OnDoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                      CefRefPtr<CefFrame> frame,
                      const std::wstring& url,
                      bool for_host) override;
  void OnAddressChange(const std::wstring& url) override;
  void OnPreKeyEvent(const CefKeyEvent& event, const MSG& native) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 cef_termination_status_t status) override;
  void OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;
  void OnLoadEnd(const std::wstring& url, int http_status_code) override;
  void OnMainFrameLoadStart(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   int error_code,
                   const std::wstring& error_text,
                   const std::wstring& failed_url) override;
  void OnTitleChange(const std::wstring& title) override;
  void OnResourceLoadError(CefRefPtr<CefBrowser> browser,
                           int http_status,
                           int error_code,
                           const std::wstring& frame_url,
                           const std::wstring& resource_url) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   const std::wstring& url) override;

 private:
  void Add(Report report);

  mutable std::mutex lock_;
  std::vector<Report> reports_;

  IMPLEMENT_REFCOUNTING(RecordingDelegate);
};

class ClientHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `fn` on the fake UI thread and waits.
  void OnUi(const std::function<void()>& fn);
  // Dispatches the test thread's messages until the delegate has `count` reports of `operation`.
  bool WaitForReports(const std::string& operation, int count = 1);
  // Dispatches the test thread's messages until every report the handler has posted from the
  // UI thread so far has been delivered: a marker posted now comes after them. The way to show
  // that a report did not come.
  bool WaitForPostedReports();
  // A browser whose window is a hidden (or visible) top-level window of the UI thread.
  CefRefPtr<fakes::FakeBrowser> MakeBrowser(bool visible_window = false);

  DWORD home_thread_id_ = 0;
  CefRefPtr<RecordingDelegate> delegate_;
  CefRefPtr<ClientHandler> handler_;
  std::vector<HWND> ui_windows_;
};

}  // namespace clienttest

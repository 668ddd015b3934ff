// Browsers made by a manager of the test's own on the test thread (their home thread), inside a
// host window; the engine's side is played by the fakes on their UI thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "browser/browser_instance.h"
#include "browser/browser_manager.h"
#include "fake_browser.h"
#include "fake_browser_factory.h"
#include "fake_engine_threads.h"
#include "fake_message_router.h"
#include "test_support.h"

using namespace dz;

namespace browsertest {

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A browser inside parent_ at `rect`.
  int Create(bool no_initial_page = false,
             const std::wstring& user_agent_suffix = L"",
             RECT rect = {5, 6, 305, 206});
  CefRefPtr<BrowserInstance> Instance(int handle) { return manager_->FindBrowser(handle); }
  // The creation request of a browser; fails the test when there is none.
  fakes::CreateCall CallFor(int handle);
  bool HasCall(int handle);
  // Completes the creation as the engine would and waits until the instance has its browser.
  CefRefPtr<fakes::FakeBrowser> Complete(int handle);
  // Closes the browser as the engine would and waits until the instance has detached itself.
  void Close(int handle);
  void OnUi(const std::function<void()>& fn);
  // Waits until everything the engine's UI thread has done so far has reached the browser's
  // host side: the UI thread's queue, then the client handler's and the instance's home-thread
  // queues, each flushed by a closure that runs after everything queued before it.
  bool FlushToHost(int handle) { return FlushToHost(Instance(handle)); }
  static bool FlushToHost(CefRefPtr<BrowserInstance> instance);
  // The browser window's rectangle in its parent's client coordinates.
  static RECT RectInParent(HWND window);

  CefRefPtr<BrowserManager> manager_;
  std::unique_ptr<testsupport::HostWindow> top_;
  std::unique_ptr<testsupport::HostWindow> parent_;
  std::map<int, CefRefPtr<fakes::FakeBrowser>> browsers_;
  DWORD home_thread_id_ = 0;
};

// Host callbacks that note their calls; one set per test.
struct HostCalls {
  struct Event {
    int index = 0;
    int browser = 0;
    void* user_data = nullptr;
    bool null_document = false;
    std::string document;
    int length = 0;
  };
  std::vector<int> created;
  std::vector<std::string> load_ends;
  std::vector<std::string> titles;
  std::vector<int> crashed;
  std::vector<int> reloads;
  std::vector<std::pair<int, std::string>> sessions;
  std::vector<Event> events;
  std::vector<Event> second_events;

  static HostCalls* current;
  static void __cdecl OnCreated(void* user_data);
  static void __cdecl OnLoadEnd(const char* url, void* user_data);
  static void __cdecl OnTitle(const char* title, void* user_data);
  static void __cdecl OnCrashed(int browser);
  static void __cdecl OnReload(int browser);
  static void __cdecl OnSession(const char* text, int session_id, void* user_data);
  static void __cdecl OnEvent(int index,
                              int browser,
                              void* user_data,
                              const char* json,
                              int length);
  static void __cdecl OnSecondEvent(int index,
                                    int browser,
                                    void* user_data,
                                    const char* json,
                                    int length);
};

// Makes a HostCalls current for the callbacks while it lives.
class ScopedHostCalls : public HostCalls {
 public:
  ScopedHostCalls() { current = this; }
  ~ScopedHostCalls() { current = nullptr; }
};

}  // namespace browsertest

// The process-wide table of live browsers and the settings every new browser copies.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "browser/browser_instance.h"
#include "include/cef_base.h"
#include "include/cef_urlrequest.h"

class BrowserManager : public BrowserInstance::Delegate, public virtual CefBaseRefCounted {
 public:
  using MethodMap = BrowserInstance::MethodMap;

  BrowserManager();
  ~BrowserManager() override;

  // Creates and registers a browser; the calling thread becomes its home thread. 0 (logged) when
  // `parent` is not a window.
  int CreateBrowser(HWND parent,
                    const RECT& rect,
                    bool no_initial_page,
                    const std::wstring& user_agent_suffix);
  // Asks one browser to close; it stays registered until it has closed.
  void DestroyBrowser(int browser_handle);
  // A counted reference to a registered browser, or null. Any thread.
  CefRefPtr<BrowserInstance> FindBrowser(int browser_handle);
  // Runs `call` on the home thread of the first browser (in handle order) whose engine
  // identifier is `identifier` and answers its text; empty when there is none (written to the
  // debugger) or when that browser is closing. The caller waits (in 50 ms slices, dispatching
  // its own messages) while the home thread runs the call. Any thread.
  std::string FindBrowserByIdentifier(int identifier,
                                      const std::function<std::string(BrowserInstance&)>& call);

  // Process-wide registrations copied by browsers created afterwards. Any thread.
  void AppendUserAgent(const char* suffix);
  void RegisterContext(const std::wstring& context);
  void RegisterMethods(const std::wstring& object_name, const std::vector<std::wstring>& methods);
  void SetBackgroundColor(COLORREF color);

  // The manager's part of shutdown; `remaining` receives the number of browsers still registered.
  void Shutdown(int* remaining);
  // Cancels the outstanding cookie request; works on the engine's IO thread (posts itself there).
  void CancelPendingRequest();
  // Writes the cookie store to disk and logs the outcome.
  void FlushCookies();

  // BrowserInstance::Delegate methods:
  void OnBrowserClosed(int browser_handle) override;
  void OnBrowserDoClose(int browser_handle) override {}

  // Read access for tests and diagnostics.
  MethodMap methods() const;
  std::wstring context() const;
  uint32_t background_color() const;
  std::set<std::string> user_agent_suffixes() const;
  size_t browser_count() const;

 private:
  void CloseAllBrowsers();
  void WaitForBrowsersClosed();
  bool AllBrowsersClosed() const;

  // Guards every member below except shutdown_event_.
  mutable std::recursive_mutex lock_;
  std::map<int, CefRefPtr<BrowserInstance>> browsers_;
  MethodMap methods_;
  std::wstring context_;
  std::set<std::string> user_agent_suffixes_;
  uint32_t background_color_ = 0xFFFFFFFF;
  CefRefPtr<CefURLRequest> pending_request_;  // the outstanding cookie request; IO thread
  HANDLE shutdown_event_ = nullptr;           // auto-reset, signalled: serialises Shutdown

  IMPLEMENT_REFCOUNTING(BrowserManager);
  DISALLOW_COPY_AND_ASSIGN(BrowserManager);
};

// The process-wide table of live browsers and the settings every new browser copies.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DoZurEzu.h"
#include "browser/browser_instance.h"
#include "include/cef_base.h"
#include "include/cef_urlrequest.h"

namespace dz {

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

  // The global cookie store (src/net), shared by every browser; on the calling thread.
  // Sets a session cookie for the host of `url`; the store's verdict (waited for at most
  // netcookies::StoreWaitMs(); on the engine's UI thread only whether the store took it).
  bool SetCookie(const std::wstring& url, const std::wstring& name, const std::wstring& value);
  // Deletes cookie `name` of `url` (every cookie of `url` when the name is empty; with an empty
  // URL the cookies of that name, or of every site when the name is empty too). Does not wait.
  bool DeleteCookies(const std::wstring& url, const std::wstring& name);
  // The same, waiting (bounded) for the store to finish. False, with an error line, when the
  // store refused, did not answer in time, or when called on the engine's UI thread.
  bool DeleteCookiesSync(const std::wstring& url, const std::wstring& name);
  // Hands "name=value;..." of the cookies of `utf8_url` to `callback` once, on the engine's UI
  // thread; never when the URL has no cookies.
  void GetCefCookie(const std::string& utf8_url, DZ_GetCefCookieCallback callback);
  // The owner check: unless forced, the GET of `url` is sent only when the "u_name" cookie of
  // the URL's origin does not name `user`.
  void DoCookie(const std::wstring& url, const std::wstring& user, bool force);
  // Starts the cookie request (engine IO thread; posts itself there) and keeps it as the
  // pending one, releasing the previous one without cancelling it.
  void SendCookieRequest(const std::wstring& url);
  // A GET of `url` in the global context whose answer's cookies land in the store (IO thread;
  // posts itself there). Not kept, not reported.
  void HttpRequest(const std::wstring& url);

  // Custom schemes (src/scheme). Any thread.
  // Serves POST requests to scheme://domain from `callback` of the requesting browser, and
  // records the callback, pattern and user value for `browser_handle` (0: nothing happens).
  void RegisterCustomScheme(int browser_handle,
                            const std::string& scheme,
                            const std::string& domain,
                            const std::string& pattern,
                            DZ_CustomSchemeCallback callback,
                            int user_value);
  // Serves POST requests to scheme://domain from `callback`, whichever browser asks.
  void RegisterRelatedScheme(const std::string& scheme,
                             const std::string& domain,
                             DZ_RelatedSchemeCallback callback);
  // The text of the custom-scheme callback recorded for `browser_handle` (the latest
  // registration, whatever its scheme); a user value of 0 takes the recorded one. Empty when
  // nothing is recorded or the callback answers null. Runs the host's code on the calling thread.
  std::string CallSchemeCallback(int browser_handle,
                                 const std::string& url,
                                 const std::string& scheme,
                                 int user_value,
                                 const std::string& body);
  // Like FindBrowserByIdentifier without waiting: `call` is posted to the browser's home thread
  // and `done` gets its text there. `done` gets an empty text at once when no browser matches
  // (written to the debugger unless `quiet`), when it is closing or the post fails; when the
  // browser closes before the call runs, neither runs. Identifier 0 matches no browser.
  void PostToBrowserByIdentifier(int identifier,
                                 bool quiet,
                                 std::function<std::string(BrowserInstance&)> call,
                                 std::function<void(std::string)> done);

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
  // The first browser (handle order) with this engine identifier; null for 0 or none.
  CefRefPtr<BrowserInstance> BrowserWithIdentifier(int identifier);

  struct SchemeRegistration {
    DZ_CustomSchemeCallback callback = nullptr;
    std::string pattern;
  };

  // Guards every member below except shutdown_event_.
  mutable std::recursive_mutex lock_;
  std::map<int, CefRefPtr<BrowserInstance>> browsers_;
  std::map<int, SchemeRegistration> scheme_callbacks_;
  std::map<int, int> scheme_user_data_;
  MethodMap methods_;
  std::wstring context_;
  std::set<std::string> user_agent_suffixes_;
  uint32_t background_color_ = 0xFFFFFFFF;
  bool background_color_set_ = false;         // Browser_SetBackgroundColor was called
  CefRefPtr<CefURLRequest> pending_request_;  // the outstanding cookie request; IO thread
  HANDLE shutdown_event_ = nullptr;           // auto-reset, signalled: serialises Shutdown

  IMPLEMENT_REFCOUNTING(BrowserManager);
  DISALLOW_COPY_AND_ASSIGN(BrowserManager);
};

}  // namespace dz

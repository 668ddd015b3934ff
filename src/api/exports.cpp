// The 65 exported functions: argument checks, text conversion and dispatch to the manager
// and the browser instances.
#define DOZUREZU_BUILD
#include "DoZurEzu.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "api/api_result.h"
#include "api/invoke_on_browser.h"
#include "api/lifecycle.h"
#include "api/process_state.h"
#include "browser/browser_manager.h"
#include "common/string_convert.h"
#include "include/cef_app.h"
#include "log/logger.h"

#include <fmt/format.h>

using namespace dz;

namespace {

// Only the lowest eight bits of a host's flag decide: 1 and 0x101 are true, 0 and 0x100 are false.
// Leftover bits above a one-byte bool therefore do not turn a false into a true. Flags that are
// acted on here go through this instead of a comparison with TRUE or 0.
bool LowByte(BOOL value) {
  return (static_cast<unsigned>(value) & 0xFF) != 0;
}

// A std::wstring must not be built from a null pointer, so null becomes the empty string. Code
// behind this call cannot tell the two apart.
std::wstring WideOrEmpty(const wchar_t* text) {
  return text ? std::wstring(text) : std::wstring();
}

// Query ids cross the boundary as their low 32 bits.
long long WidenQueryId(int query_id) {
  // The step through unsigned stops sign extension: an id that arrives as -1 becomes 4294967295,
  // not -1. Ids with the top bit set thus still match the positive 64-bit value they were cut
  // from.
  return static_cast<long long>(static_cast<unsigned int>(query_id));
}

}  // namespace

extern "C" {

// Windows calls this under the loader lock, where starting threads and waiting or loading other
// modules can deadlock. Set-up is left to Browser_Initialize2, which the host calls later.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}

// Lifecycle and process-wide settings ---------------------------------------------------------

bool WINAPI Browser_Initialize2(BOOL asSubProcess, const BrowserInitInfo* info) {
  // A null info is a normal value here, as Browser_Initialize passes it, so InitializeLibrary has
  // to accept it.
  return InitializeLibrary(LowByte(asSubProcess), info);
}

bool WINAPI Browser_Initialize(BOOL asSubProcess) {
  // This calls the other body, not its guarded entry. A failure inside therefore unwinds to the
  // guard of Browser_Initialize and is logged under the name the host called. The other exports
  // that forward to a sibling work the same way.
  return Browser_Initialize2(asSubProcess, nullptr);
}

void WINAPI Browser_Shutdown(void) {
  ShutdownLibrary();
}

void WINAPI Browser_EnableHighDpiSupport(void) {
  // Neither step needs the manager, so this works before initialisation. CEF expects its high-DPI
  // call during process startup, so the host should make this call before Browser_Initialize.
  process_state::SetHighDpiEnabled(true);
  CefEnableHighDPISupport();
}

void WINAPI Browser_SetMainDpi(int dpi) {
  // Kept in the process state and not in the manager, so the host can set it before
  // initialisation.
  process_state::SetMainDpi(dpi);
}

void WINAPI Browser_ShowContextMenu(BOOL show) {
  // TRUE forces the menu on whatever config.ini says. FALSE only lifts the force: the ContextMenu
  // setting then decides, and its default is on.
  process_state::SetContextMenuForced(LowByte(show));
}

void WINAPI Browser_SetBackgroundColor(COLORREF color) {
  // Without a manager the colour is dropped, not stored for later, so this has to follow
  // initialisation.
  if (auto manager = process_state::Manager())
    manager->SetBackgroundColor(color);
}

void WINAPI Browser_AppendUserAgent(int hBrowser, const char* suffix) {
  if (!suffix)
    return;
  // Handle 0 addresses the manager, and so the whole process, instead of one browser. Without a
  // manager the suffix is dropped.
  if (hBrowser == 0) {
    if (auto manager = process_state::Manager())
      manager->AppendUserAgent(suffix);
    return;
  }
  const std::string text(suffix);
  // The lambdas in this file capture locals and parameters by reference. That holds only while
  // InvokeOnBrowser has run or discarded the lambda by the time it returns; if it ever queued one
  // for later, the captures would have to become copies.
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) { browser.AppendUserAgent(text); });
}

int WINAPI Browser_RegisterContext(const char* context) {
  auto manager = process_state::Manager();
  // Initialisation is tested before the argument, so a null context before Browser_Initialize
  // answers kNotInitialized, not kInvalidArgument.
  if (!manager)
    return kNotInitialized;
  // Only null is refused; an empty context name goes on to the manager.
  if (!context)
    return kInvalidArgument;
  manager->RegisterContext(AnsiToWide(context));
  return kOk;
}

int WINAPI Browser_RegisterMethodsW(const wchar_t* objectName,
                                    const wchar_t** methodNames,
                                    int count) {
  auto manager = process_state::Manager();
  if (!manager)
    return kNotInitialized;
  // The null test has to precede *objectName, which refuses an empty name. Refusing count <= 0
  // also protects reserve below, where a negative int would turn into a huge size and throw.
  if (!objectName || !*objectName || !methodNames || count <= 0)
    return kInvalidArgument;
  // All names are copied before the manager hears of any, so registration is all or nothing: with
  // three names and a null in the last place, the first two are not registered either.
  std::vector<std::wstring> names;
  names.reserve(count);
  for (int i = 0; i < count; ++i) {
    if (!methodNames[i])
      return kInvalidArgument;
    names.emplace_back(methodNames[i]);
  }
  manager->RegisterMethods(objectName, names);
  return kOk;
}

int WINAPI Browser_RegisterMethods(const char* objectName, const char** methodNames, int count) {
  // The narrow form refuses bad arguments before it asks whether the library is initialised.
  if (!objectName || !*objectName || !methodNames || count <= 0)
    return kInvalidArgument;
  // Entries are checked here although the wide form checks them again. That form asks for the
  // manager first, so without this loop a null entry before initialisation would answer
  // kNotInitialized. It also keeps null away from AnsiToWide.
  for (int i = 0; i < count; ++i) {
    if (!methodNames[i])
      return kInvalidArgument;
  }
  std::vector<std::wstring> names;
  names.reserve(count);
  for (int i = 0; i < count; ++i)
    names.push_back(AnsiToWide(methodNames[i]));
  // These pointers borrow the buffers of names, so they are taken only once names is full. Adding
  // to names afterwards could move its strings and leave the pointers dangling.
  std::vector<const wchar_t*> pointers;
  pointers.reserve(count);
  for (const auto& name : names)
    pointers.push_back(name.c_str());
  const std::wstring object = AnsiToWide(objectName);
  // kNotInitialized can still come from here, as this function does not look for the manager
  // itself. The borrowed buffers live until the call returns, and the wide form makes its own
  // copies.
  return Browser_RegisterMethodsW(object.c_str(), pointers.data(), count);
}

// Browser creation and window -----------------------------------------------------------------

int WINAPI Browser_CreateEx2(HWND parent,
                             RECT rect,
                             BOOL noInitialPage,
                             const wchar_t* userAgentSuffix) {
  auto manager = process_state::Manager();
  // 0 means that no browser was made, the same answer the guard gives after a failure.
  if (!manager)
    return 0;
  return manager->CreateBrowser(parent, rect, LowByte(noInitialPage), WideOrEmpty(userAgentSuffix));
}

int WINAPI Browser_CreateEx(HWND parent, RECT rect, BOOL noInitialPage) {
  // The null suffix becomes an empty string in Browser_CreateEx2, so no extra user agent text is
  // asked for.
  return Browser_CreateEx2(parent, rect, noInitialPage, nullptr);
}

int WINAPI Browser_Create(HWND parent, RECT rect) {
  return Browser_CreateEx2(parent, rect, FALSE, nullptr);
}

void WINAPI Browser_Destroy(int hBrowser) {
  // Goes to the manager and not through InvokeOnBrowser, since it is the manager that finds
  // browsers by handle.
  if (auto manager = process_state::Manager())
    manager->DestroyBrowser(hBrowser);
}

HWND WINAPI Browser_GetBrowserWnd(int hBrowser) {
  auto manager = process_state::Manager();
  if (!manager)
    return nullptr;
  // The CefRefPtr holds a reference of its own, so the instance stays alive through GetBrowserWnd
  // even if another thread destroys the browser meanwhile. An unknown handle gives an empty
  // pointer and the host gets nullptr.
  CefRefPtr<BrowserInstance> browser = manager->FindBrowser(hBrowser);
  return browser ? browser->GetBrowserWnd() : nullptr;
}

void WINAPI Browser_MoveWindow(int hBrowser, RECT rect) {
  // rect arrived by value, so the lambda refers to this function's copy and not to memory of the
  // host.
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) { browser.MoveWindow(rect); });
}

void WINAPI Browser_NotifyShowWindow(int hBrowser, BOOL show) {
  InvokeOnBrowser(hBrowser,
                  [&](BrowserInstance& browser) { browser.NotifyShowWindow(LowByte(show)); });
}

void WINAPI Browser_SetActiveWindow(int hBrowser) {
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) { browser.SetActiveWindow(); });
}

void WINAPI Browser_SetFocus(int hBrowser, BOOL focus) {
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) { browser.SetFocus(LowByte(focus)); });
}

void WINAPI Browser_SetNavigateCanTakeFocus(int hBrowser, BOOL canTakeFocus) {
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) {
    browser.SetNavigateCanTakeFocus(LowByte(canTakeFocus));
  });
}

void WINAPI Browser_SetZoomLevel(int hBrowser, double level, int mode) {
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) { browser.SetZoomLevel(level, mode); });
}

// Navigation and page -------------------------------------------------------------------------

void WINAPI Browser_NavigateW(int hBrowser, const wchar_t* url) {
  // A null url still reaches Navigate, as an empty string. The conversion sits inside the lambda,
  // so it costs nothing when the lambda is not run.
  InvokeOnBrowser(
      hBrowser, [&](BrowserInstance& browser) { browser.Navigate(WideToUtf8(WideOrEmpty(url))); });
}

void WINAPI Browser_Navigate(int hBrowser, const char* url) {
  // Narrow text takes two conversions, ANSI to UTF-16 here and UTF-16 to UTF-8 in
  // Browser_NavigateW. On a system with code page 1252 the byte E9 becomes U+00E9 and then the
  // bytes C3 A9. Handing the ANSI bytes straight to Navigate would give it invalid UTF-8.
  const std::wstring wide = url ? AnsiToWide(url) : std::wstring();
  Browser_NavigateW(hBrowser, wide.c_str());
}

void WINAPI Browser_GoBack(int hBrowser) {
  InvokeOnBrowser(hBrowser, [](BrowserInstance& browser) { browser.GoBack(); });
}

void WINAPI Browser_GoForward(int hBrowser) {
  InvokeOnBrowser(hBrowser, [](BrowserInstance& browser) { browser.GoForward(); });
}

void WINAPI Browser_Refresh(int hBrowser) {
  InvokeOnBrowser(hBrowser, [](BrowserInstance& browser) { browser.Refresh(); });
}

void WINAPI Browser_Stop(int hBrowser) {
  InvokeOnBrowser(hBrowser, [](BrowserInstance& browser) { browser.Stop(); });
}

bool WINAPI Browser_CanGoBack(int hBrowser) {
  // false is the answer when the lambda does not run, for instance because no browser has this
  // handle. Reading result right after the call relies on InvokeOnBrowser being synchronous.
  bool result = false;
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) { result = browser.CanGoBack(); });
  return result;
}

bool WINAPI Browser_CanGoForward(int hBrowser) {
  bool result = false;
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) { result = browser.CanGoForward(); });
  return result;
}

void WINAPI Browser_ExecuteJavaScriptW(int hBrowser, const wchar_t* script) {
  // A null script is passed on as an empty one, not refused.
  InvokeOnBrowser(
      hBrowser, [&](BrowserInstance& browser) { browser.ExecuteJavaScript(WideOrEmpty(script)); });
}

void WINAPI Browser_ExecuteJavaScriptEx(int hBrowser, const char* script, BOOL isUtf8) {
  std::wstring wide;
  // The flag only chooses the decoder. The bytes C3 A9 are one character, U+00E9, as UTF-8, but
  // two characters, U+00C3 and U+00A9, as ANSI text under code page 1252. A null script leaves
  // wide empty.
  if (script)
    wide = LowByte(isUtf8) ? Utf8ToWide(script) : AnsiToWide(script);
  Browser_ExecuteJavaScriptW(hBrowser, wide.c_str());
}

void WINAPI Browser_ExecuteJavaScript(int hBrowser, const char* script) {
  // FALSE means ANSI: a host with UTF-8 text has to call Browser_ExecuteJavaScriptEx and say so.
  Browser_ExecuteJavaScriptEx(hBrowser, script, FALSE);
}

// Host callbacks ------------------------------------------------------------------------------

void WINAPI Browser_RegisterCreated(int hBrowser, DZ_CreatedCallback callback, void* userData) {
  // userData is handed over as an opaque pointer and is not read here. What it points to stays the
  // host's, which must keep it valid for as long as the callback can be called. This goes for the
  // other registrations with a userData pointer too.
  InvokeOnBrowser(hBrowser,
                  [&](BrowserInstance& browser) { browser.RegisterCreated(callback, userData); });
}

void WINAPI Browser_RegisterLoadEnd(int hBrowser, DZ_LoadEndCallback callback, void* userData) {
  InvokeOnBrowser(hBrowser,
                  [&](BrowserInstance& browser) { browser.RegisterLoadEnd(callback, userData); });
}

void WINAPI Browser_RegisterTitleChanged(int hBrowser,
                                         DZ_TitleChangedCallback callback,
                                         void* userData) {
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) {
    browser.RegisterTitleChanged(callback, userData);
  });
}

void WINAPI Browser_RegisterCrashed(int hBrowser, DZ_CrashedCallback callback) {
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) { browser.RegisterCrashed(callback); });
}

void WINAPI Browser_RegisterReload(int hBrowser, DZ_ReloadCallback callback) {
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) { browser.RegisterReload(callback); });
}

void WINAPI Browser_RegisterSessionReleased(int hBrowser,
                                            DZ_SessionReleasedCallback callback,
                                            void* userData) {
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) {
    browser.RegisterSessionReleased(callback, userData);
  });
}

int WINAPI Browser_RegisterEventNotify(int hBrowser,
                                       unsigned eventIndex,
                                       DZ_EventNotifyCallback callback,
                                       void* userData) {
  // 0 tells the host that nothing was registered, and it stays 0 when the lambda does not run. The
  // event index is not checked here; RegisterEventNotify receives it as given.
  int result = 0;
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) {
    result = browser.RegisterEventNotify(eventIndex, callback, userData);
  });
  return result;
}

void WINAPI Browser_RegisterRequest2(int hBrowser, DZ_RequestCallback callback, void* userData) {
  InvokeOnBrowser(hBrowser,
                  [&](BrowserInstance& browser) { browser.RegisterRequest(callback, userData); });
}

void WINAPI Browser_RegisterResInterceptHandleEx(int hBrowser,
                                                 DZ_ResInterceptCallback callback,
                                                 void* userData) {
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) {
    // Here userData is a number carried in a pointer, not an address: (void*)7 arrives as 7. The
    // cast to INT_PTR comes first because a pointer cannot be cast straight to a narrower int on
    // every target.
    browser.RegisterResIntercept(callback, static_cast<int>(reinterpret_cast<INT_PTR>(userData)));
  });
}

// Script bridge -------------------------------------------------------------------------------

void WINAPI Browser_ResponseQuery(int hBrowser, BOOL flag, const wchar_t* response, int queryId) {
  InvokeOnBrowser(hBrowser, [&](BrowserInstance& browser) {
    // The response goes on as given, without WideOrEmpty, so ResponseQuery can receive null. The
    // id is widened here, as in the three functions below, so all four name the same query for the
    // same int.
    browser.ResponseQuery(WidenQueryId(queryId), response);
  });
}

void WINAPI Browser_AddQueryRef(int hBrowser, int queryId) {
  InvokeOnBrowser(hBrowser,
                  [&](BrowserInstance& browser) { browser.AddQueryRef(WidenQueryId(queryId)); });
}

void WINAPI Browser_ReleaseQueryRef(int hBrowser, int queryId) {
  InvokeOnBrowser(
      hBrowser, [&](BrowserInstance& browser) { browser.ReleaseQueryRef(WidenQueryId(queryId)); });
}

void WINAPI Browser_ReleaseQuery(int hBrowser, int queryId) {
  InvokeOnBrowser(hBrowser,
                  [&](BrowserInstance& browser) { browser.ReleaseQuery(WidenQueryId(queryId)); });
}

// Cookies, HTTP, schemes ----------------------------------------------------------------------
// Each works on the process-wide cookie store and scheme registry, on the caller's thread.
// Before initialisation they do nothing (false) and log nothing; a null text is refused with an
// error line.

namespace {
// False, with an error line naming the export, when any of `texts` is null.
bool TextsGiven(const char* export_name, std::initializer_list<const void*> texts) {
  // const void* lets one list take narrow and wide texts alike, since only the address is tested.
  // Empty strings pass. The first null ends the loop, so a call with several nulls logs one line.
  for (const void* text : texts) {
    if (!text) {
      riveve::log::Logger::get("")->error(
          fmt::format("{} refused: a text argument is null", export_name));
      return false;
    }
  }
  return true;
}
}  // namespace

bool WINAPI Browser_SetCookieW(const wchar_t* url, const wchar_t* name, const wchar_t* value) {
  auto manager = process_state::Manager();
  // The order matters: TextsGiven writes to the log, and testing the manager first keeps calls
  // before initialisation silent.
  if (!manager || !TextsGiven("Browser_SetCookieW", {url, name, value}))
    return false;
  return manager->SetCookie(url, name, value);
}

bool WINAPI Browser_SetCookie(const char* url, const char* name, const char* value) {
  auto manager = process_state::Manager();
  // The narrow form checks for itself instead of forwarding, so the error line names the export
  // the host called and AnsiToWide is not given null.
  if (!manager || !TextsGiven("Browser_SetCookie", {url, name, value}))
    return false;
  return manager->SetCookie(AnsiToWide(url), AnsiToWide(name), AnsiToWide(value));
}

bool WINAPI Browser_DeleteCookiesW(const wchar_t* url, const wchar_t* name) {
  auto manager = process_state::Manager();
  // An empty name is not refused, so a host that has no name to give must pass an empty string and
  // not null.
  if (!manager || !TextsGiven("Browser_DeleteCookiesW", {url, name}))
    return false;
  return manager->DeleteCookies(url, name);
}

bool WINAPI Browser_DeleteCookies(const char* url, const char* name) {
  auto manager = process_state::Manager();
  if (!manager || !TextsGiven("Browser_DeleteCookies", {url, name}))
    return false;
  return manager->DeleteCookies(AnsiToWide(url), AnsiToWide(name));
}

bool WINAPI Browser_DeleteCookiesWSync(const wchar_t* url, const wchar_t* name) {
  auto manager = process_state::Manager();
  if (!manager || !TextsGiven("Browser_DeleteCookiesWSync", {url, name}))
    return false;
  // Accepts the same arguments as Browser_DeleteCookiesW; the difference lies wholly in the
  // manager's method.
  return manager->DeleteCookiesSync(url, name);
}

void WINAPI Browser_DoCookieW(const wchar_t* url, const wchar_t* user, BOOL force) {
  auto manager = process_state::Manager();
  // Only the url is required. A null user is allowed and reaches DoCookie as an empty string.
  if (!manager || !TextsGiven("Browser_DoCookieW", {url}))
    return;
  manager->DoCookie(url, WideOrEmpty(user), LowByte(force));
}

void WINAPI Browser_DoCookie(const char* url) {
  auto manager = process_state::Manager();
  if (!manager || !TextsGiven("Browser_DoCookie", {url}))
    return;
  // This form reads its url as UTF-8, whereas Browser_DoCookie2 reads it as ANSI, so a url with
  // characters outside ASCII has to be encoded to suit the export called. The user is empty and
  // force is always on.
  manager->DoCookie(Utf8ToWide(url), std::wstring(), true);
}

void WINAPI Browser_DoCookie2(const char* url, const char* user, BOOL force) {
  auto manager = process_state::Manager();
  if (!manager || !TextsGiven("Browser_DoCookie2", {url}))
    return;
  manager->DoCookie(AnsiToWide(url), AnsiToWide(user), LowByte(force));
}

void WINAPI Browser_GetCefCookie(const char* url, DZ_GetCefCookieCallback callback) {
  auto manager = process_state::Manager();
  if (!manager || !TextsGiven("Browser_GetCefCookie", {url}))
    return;
  // The url stays in the host's narrow encoding; no conversion happens on this path.
  manager->GetCefCookie(url, callback);
}

void WINAPI Browser_HttpRequest(const wchar_t* request) {
  auto manager = process_state::Manager();
  if (!manager || !TextsGiven("Browser_HttpRequest", {request}))
    return;
  manager->HttpRequest(request);
}

void WINAPI Browser_RegisterCustomSchme3(int hBrowser,
                                         const char* scheme,
                                         const char* domain,
                                         const char* pattern,
                                         DZ_CustomSchemeCallback callback,
                                         int userData) {
  auto manager = process_state::Manager();
  // Scheme and domain are required, while a null pattern is allowed and becomes an empty string
  // below. The handle goes to the manager as a plain number, with no check here that such a
  // browser exists.
  if (!manager || !TextsGiven("Browser_RegisterCustomSchme3", {scheme, domain}))
    return;
  manager->RegisterCustomScheme(hBrowser, scheme, domain, pattern ? pattern : "", callback,
                                userData);
}

void WINAPI Browser_RegisterCustomSchmeRelatedBrowser(const char* scheme,
                                                      const char* domain,
                                                      DZ_RelatedSchemeCallback callback) {
  auto manager = process_state::Manager();
  if (!manager || !TextsGiven("Browser_RegisterCustomSchmeRelatedBrowser", {scheme, domain}))
    return;
  // No handle is involved, so this registration is not tied to a browser by the caller.
  manager->RegisterRelatedScheme(scheme, domain, callback);
}

// Accepted and ignored ------------------------------------------------------------------------

void WINAPI Browser_Update(void) {}
// The empty bodies cannot fail, which is why these exports need no guard. They remain so that a
// host which links to them or looks them up by name still finds them.
void WINAPI Browser_OnDomContentLoaded(int) {}
void WINAPI Browser_RegisterDnsFuncs(void*, void*) {}
void WINAPI Browser_RegisterResInterceptHandle(void*, void*) {}
// The parameter lists matter although nothing reads them. On 32-bit x86 a WINAPI function removes
// its own arguments from the stack, here 12 bytes, so a list that differs from the host's
// declaration would leave the caller's stack unbalanced.
void WINAPI Browser_RegisterRequest(int, void*, void*) {}
void WINAPI Browser_RegisterCustomSchme(const char*, const char*, void*, int) {}
void WINAPI Browser_RegisterCustomSchme2(const char*, const char*, void*, int) {}

}  // extern "C"

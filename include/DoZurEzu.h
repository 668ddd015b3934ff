/*
 * DoZurEzu — Chromium browser views inside the windows of a Win32 host.
 *
 * Usable from C and C++. Every export uses the standard Windows calling convention
 * (callee pops); every host callback uses the C convention (caller pops), except the two
 * functions the library hands to the host (DZ_ResponseFunction, DZ_SetResInterceptResult),
 * which are stdcall.
 *
 * Threads: any export may be called from any host thread. The thread that creates a
 * browser is its "home thread": it must run a Windows message loop while the browser
 * lives, and every callback of that browser runs on it.
 *
 * Texts: "narrow" texts are in the system ANSI code page unless a function says UTF-8.
 * Every text the library hands to a callback is valid only during that call; every text
 * or buffer the host passes in is copied before the export returns.
 *
 * Boolean results: only the low byte of the result register is set; read them as bool.
 *
 * What every browser does without being asked:
 *  - Proxy: the current Windows user's proxy settings at Browser_Initialize2 (fixed proxy,
 *    bypass list, automatic configuration script; not automatic detection) go to Chromium; the
 *    fixed proxy and its bypass list also carry the library's own HTTP and cookie requests.
 *    A proxy that asks for credentials gets, on its first challenge per browser, those stored
 *    under HKEY_CURRENT_USER\Software\NorixSoft\CEF ("proxy_username" REG_SZ,
 *    "proxy_password" protected for the user with DPAPI); otherwise the dialog "浏览器代理设置"
 *    asks on the browser's home thread (keep its message loop running) and stores what the
 *    user confirms; Cancel refuses the challenge, and the request does not get through.
 *    Servers that ask for credentials are not answered.
 *  - Context menu: a right-click on a page or frame adds "刷新" (reload) and "查看网址" (the
 *    frame's address in a dialog on the home thread) after the engine's items; in developer
 *    mode ([Cef] DevMode) also "&Show DevTools", "Close DevTools" and "Inspect Element". Both
 *    settings are re-read at most once a second. [Cef] ContextMenu=0 shows no menu at all
 *    (see Browser_ShowContextMenu). The developer tools open only when a remote debugging port
 *    was open from start-up (DevMode at Browser_Initialize2, or the [CefCmdLine] switch);
 *    switching DevMode on later shows the items, but the tools stay closed (logged).
 *  - Links to protocols the browser cannot load (mailto: and the like) go to the system only
 *    when the user clicked or typed them; a page that starts one by itself is refused (logged).
 *  - User agent: Chromium's own with "HeadlessChrome" reading "Chrome", unless the record sets
 *    user_agent.
 */
#ifndef DOZUREZU_H_
#define DOZUREZU_H_

#include <windows.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef DOZUREZU_BUILD
#define DZ_API /* exported through the module definition file */
#else
#define DZ_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------ */
/* Result codes of the exports that return an int status.                                      */

enum {
  DZ_OK = 0,                  /* done */
  DZ_NOT_INITIALIZED = 1,     /* Browser_Initialize2 has not run */
  DZ_BROWSER_NOT_FOUND = 3,   /* no live browser has this handle */
  DZ_INVALID_ARGUMENT = 6,    /* a required pointer is null, a text empty or a count not positive */
  DZ_BROWSER_CLOSING = 8      /* the browser is closing */
};

/* ------------------------------------------------------------------------------------------ */
/* The initialisation record of Browser_Initialize2: 1620 bytes, little-endian, no padding.    */
/* Set `size` to the number of bytes you filled; fields past it take their defaults. A record  */
/* whose `size` is larger than 1620 is refused: Browser_Initialize2 returns false, logs the    */
/* refusal and starts nothing (the library never reads past byte 1620).                         */

#pragma pack(push, 1)
typedef struct BrowserInitInfo {
  DWORD size;                        /* bytes of the record the host filled */
  WCHAR user_agent[256];             /* browser user agent; empty: Chromium's own (no "Headless") */
  WCHAR locale[32];                  /* empty: "zh-CN" */
  WCHAR accept_language_list[256];   /* empty: "zh-CN,zh,zh-TW,en" */
  WCHAR cache_path[260];             /* empty: <directory of DoZurEzu.dll>\Cache */
  DWORD background_color;            /* ARGB default background of every page */
  int remote_debugging_port;         /* used only in developer mode ([Cef] DevMode); 0: 8731 */
} BrowserInitInfo;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(BrowserInitInfo) == 1620, "BrowserInitInfo must be 1620 bytes");
#else
typedef char dz_browser_init_info_size_check[(sizeof(BrowserInitInfo) == 1620) ? 1 : -1];
#endif

/* ------------------------------------------------------------------------------------------ */
/* Host callbacks (cdecl). userData is handed back unchanged.                                   */

typedef void (__cdecl* DZ_CreatedCallback)(void* userData);
/* url: ANSI, never null. */
typedef void (__cdecl* DZ_LoadEndCallback)(const char* url, void* userData);
/* title: ANSI, never null. */
typedef void (__cdecl* DZ_TitleChangedCallback)(const char* title, void* userData);
typedef void (__cdecl* DZ_CrashedCallback)(int hBrowser);
typedef void (__cdecl* DZ_ReloadCallback)(int hBrowser);
/* text: UTF-8. */
typedef void (__cdecl* DZ_SessionReleasedCallback)(const char* text, int sessionId, void* userData);
/* json: compact UTF-8 JSON document of the event, or null (events 3 and 5) with length 0. */
typedef void (__cdecl* DZ_EventNotifyCallback)(int eventIndex, int hBrowser, void* userData,
                                               const char* json, int length);

/* Event indexes of Browser_RegisterEventNotify. */
enum {
  DZ_EVENT_LOAD_ERROR = 0,       /* {"error_code","error_text","url"} of the main frame */
  DZ_EVENT_LOAD_END = 1,         /* timings, "http_status_code", "url" */
  DZ_EVENT_TITLE_CHANGED = 2,    /* {"title"} */
  DZ_EVENT_CREATED = 3,          /* no document */
  DZ_EVENT_RENDER_TERMINATED = 4,/* {"status"} */
  DZ_EVENT_CRASH_RELOAD = 5,     /* no document */
  DZ_EVENT_PAGE_NOTIFY = 6,      /* {"message"} */
  DZ_EVENT_RESOURCE_ERROR = 7,   /* {"errorCode","frameUrl","resUrl","status"} */
  DZ_EVENT_ADDRESS_CHANGED = 8   /* {"url"} */
};

/* Answers a page request of the script bridge. Supplied by the library, one per browser, and
 * callable from any thread at any time: once the browser is gone it does nothing. response:
 * UTF-16, may be null. */
typedef void (__stdcall* DZ_ResponseFunction)(long long queryId, int code, const wchar_t* response);

/* A page request: request is the whole UTF-8 request text; answer it with respond (now or
 * later) or with Browser_ResponseQuery. */
typedef void (__cdecl* DZ_RequestCallback)(long long queryId, const char* request, int sessionId,
                                           DZ_ResponseFunction respond, void* userData);

/* Cookie text of Browser_GetCefCookie; both texts UTF-8. */
typedef void (__cdecl* DZ_GetCefCookieCallback)(const char* url, const char* cookies);

/* Custom-scheme content. Return a zero-terminated text that stays valid until the call
 * returns; the library copies it at once. */
typedef const char* (__cdecl* DZ_CustomSchemeCallback)(int hBrowser, const char* url,
                                                      const char* scheme, int userData,
                                                      const char* body);
typedef const char* (__cdecl* DZ_RelatedSchemeCallback)(const char* url, const char* scheme,
                                                       int hBrowser, const char* body);

/* Resource interception. Call set_result (with the context given) during the callback to
 * serve `length` bytes of `data` (status 0, action 1); anything else lets the request go on. */
typedef void (__stdcall* DZ_SetResInterceptResult)(int status, int action, const void* data,
                                                   int length, void* context);
typedef void (__cdecl* DZ_ResInterceptCallback)(const char* url, DZ_SetResInterceptResult set_result,
                                                int userData, void* context, int hBrowser);

/* ------------------------------------------------------------------------------------------ */
/* Lifecycle and process-wide settings.                                                         */

/* Browser_Initialize2 with no record. */
DZ_API bool WINAPI Browser_Initialize(BOOL asSubProcess);
/* Starts the browser engine once per process (or, with asSubProcess, runs the engine's
 * sub-process logic and returns true). info may be null (all defaults); it is copied.
 * Returns false when the engine could not be started. Call on the thread that will call
 * Browser_Shutdown. */
DZ_API bool WINAPI Browser_Initialize2(BOOL asSubProcess, const BrowserInitInfo* info);
/* Closes every browser, waits up to 3 seconds for them, stops the engine. Call last. */
DZ_API void WINAPI Browser_Shutdown(void);
/* Lets the engine follow the system DPI. Call before Browser_Initialize2. */
DZ_API void WINAPI Browser_EnableHighDpiSupport(void);
/* DPI of the host's main monitor, used for the page scale at initialisation (default 96). */
DZ_API void WINAPI Browser_SetMainDpi(int dpi);
/* true forces the page context menu on (within a second); false leaves it to config.ini
 * [Cef] ContextMenu. */
DZ_API void WINAPI Browser_ShowContextMenu(BOOL show);
/* Background colour (0x00BBGGRR) of browsers created afterwards; shown opaque. */
DZ_API void WINAPI Browser_SetBackgroundColor(COLORREF color);
/* hBrowser 0: adds suffix to the user agent of browsers created afterwards; otherwise to that
 * browser's. suffix is taken as bytes; null does nothing. The suffixes a request's User-Agent
 * lacks are appended to it (in byte order, one space before each) and the page's
 * navigator.userAgent says the same. */
DZ_API void WINAPI Browser_AppendUserAgent(int hBrowser, const char* suffix);
/* Context text handed to the render side of browsers created afterwards (ANSI). Returns
 * DZ_OK, DZ_NOT_INITIALIZED or DZ_INVALID_ARGUMENT (null). */
DZ_API int WINAPI Browser_RegisterContext(const char* context);
/* Replaces the method list of objectName for browsers created afterwards. A browser is only
 * created when an "external" object is registered. Returns DZ_OK, DZ_NOT_INITIALIZED or
 * DZ_INVALID_ARGUMENT. The narrow form checks its arguments before initialisation. */
DZ_API int WINAPI Browser_RegisterMethods(const char* objectName, const char** methodNames, int count);
DZ_API int WINAPI Browser_RegisterMethodsW(const wchar_t* objectName, const wchar_t** methodNames,
                                           int count);

/* ------------------------------------------------------------------------------------------ */
/* Browsers. A browser handle is 1, 2, 3 ... in creation order, never reused; 0 is no handle.   */
/* Every function taking a handle does nothing for a handle that is not live or is closing.    */

/* Creates a browser as a hidden child window of parent at rect (parent coordinates) on the
 * calling thread, which becomes its home thread; starts at "about:blank". Returns the handle
 * at once (creation completes later); 0 before initialisation or when parent is not a window
 * (no handle is used up then). */
DZ_API int WINAPI Browser_Create(HWND parent, RECT rect);
/* As Browser_Create; noInitialPage starts with no page at all. */
DZ_API int WINAPI Browser_CreateEx(HWND parent, RECT rect, BOOL noInitialPage);
/* As Browser_CreateEx; userAgentSuffix (may be null or empty) is this browser's own suffix. */
DZ_API int WINAPI Browser_CreateEx2(HWND parent, RECT rect, BOOL noInitialPage,
                                    const wchar_t* userAgentSuffix);
/* Starts closing the browser; its handle stops working at once. */
DZ_API void WINAPI Browser_Destroy(int hBrowser);
/* The browser's window, or NULL (not live, not yet created, closing). */
DZ_API HWND WINAPI Browser_GetBrowserWnd(int hBrowser);
DZ_API void WINAPI Browser_MoveWindow(int hBrowser, RECT rect);
DZ_API void WINAPI Browser_NotifyShowWindow(int hBrowser, BOOL show);
DZ_API void WINAPI Browser_SetActiveWindow(int hBrowser);
DZ_API void WINAPI Browser_SetFocus(int hBrowser, BOOL focus);
DZ_API void WINAPI Browser_SetNavigateCanTakeFocus(int hBrowser, BOOL canTakeFocus);
/* mode 0 sets the zoom level, mode 1 adds to it; other modes do nothing. Level z is a
 * factor of 1.2^z. */
DZ_API void WINAPI Browser_SetZoomLevel(int hBrowser, double level, int mode);

/* ------------------------------------------------------------------------------------------ */
/* Navigation and script.                                                                       */

DZ_API void WINAPI Browser_Navigate(int hBrowser, const char* url);
DZ_API void WINAPI Browser_NavigateW(int hBrowser, const wchar_t* url);
DZ_API void WINAPI Browser_GoBack(int hBrowser);
DZ_API void WINAPI Browser_GoForward(int hBrowser);
DZ_API void WINAPI Browser_Refresh(int hBrowser);
DZ_API void WINAPI Browser_Stop(int hBrowser);
DZ_API bool WINAPI Browser_CanGoBack(int hBrowser);
DZ_API bool WINAPI Browser_CanGoForward(int hBrowser);
DZ_API void WINAPI Browser_ExecuteJavaScript(int hBrowser, const char* script);
/* isUtf8: script is UTF-8; otherwise ANSI. */
DZ_API void WINAPI Browser_ExecuteJavaScriptEx(int hBrowser, const char* script, BOOL isUtf8);
DZ_API void WINAPI Browser_ExecuteJavaScriptW(int hBrowser, const wchar_t* script);

/* ------------------------------------------------------------------------------------------ */
/* Host callbacks of one browser. A single-purpose callback is replaced by a later one; a null */
/* function empties it. A registered event-notify callback takes precedence over the single-   */
/* purpose callback of the same event.                                                          */

DZ_API void WINAPI Browser_RegisterCreated(int hBrowser, DZ_CreatedCallback callback, void* userData);
DZ_API void WINAPI Browser_RegisterLoadEnd(int hBrowser, DZ_LoadEndCallback callback, void* userData);
DZ_API void WINAPI Browser_RegisterTitleChanged(int hBrowser, DZ_TitleChangedCallback callback,
                                                void* userData);
DZ_API void WINAPI Browser_RegisterCrashed(int hBrowser, DZ_CrashedCallback callback);
DZ_API void WINAPI Browser_RegisterReload(int hBrowser, DZ_ReloadCallback callback);
DZ_API void WINAPI Browser_RegisterSessionReleased(int hBrowser, DZ_SessionReleasedCallback callback,
                                                   void* userData);
/* Returns 1 when stored; 0 for an index above 8, a null callback, an event that already has
 * one (the first stays) or a handle that is not live. */
DZ_API int WINAPI Browser_RegisterEventNotify(int hBrowser, unsigned eventIndex,
                                              DZ_EventNotifyCallback callback, void* userData);
DZ_API void WINAPI Browser_RegisterRequest2(int hBrowser, DZ_RequestCallback callback, void* userData);
DZ_API void WINAPI Browser_RegisterResInterceptHandleEx(int hBrowser, DZ_ResInterceptCallback callback,
                                                        void* userData);

/* ------------------------------------------------------------------------------------------ */
/* Script bridge: queryId is the low 32 bits of the request's id.                               */

DZ_API void WINAPI Browser_ResponseQuery(int hBrowser, BOOL flag, const wchar_t* response, int queryId);
DZ_API void WINAPI Browser_AddQueryRef(int hBrowser, int queryId);
DZ_API void WINAPI Browser_ReleaseQueryRef(int hBrowser, int queryId);
DZ_API void WINAPI Browser_ReleaseQuery(int hBrowser, int queryId);

/* ------------------------------------------------------------------------------------------ */
/* Cookies, HTTP and custom schemes. They do nothing (or return false) before initialisation.  */

DZ_API bool WINAPI Browser_SetCookie(const char* url, const char* name, const char* value);
DZ_API bool WINAPI Browser_SetCookieW(const wchar_t* url, const wchar_t* name, const wchar_t* value);
DZ_API bool WINAPI Browser_DeleteCookies(const char* url, const char* name);
DZ_API bool WINAPI Browser_DeleteCookiesW(const wchar_t* url, const wchar_t* name);
/* As Browser_DeleteCookiesW, waiting for the outcome. */
DZ_API bool WINAPI Browser_DeleteCookiesWSync(const wchar_t* url, const wchar_t* name);
/* url: UTF-8. */
DZ_API void WINAPI Browser_DoCookie(const char* url);
DZ_API void WINAPI Browser_DoCookie2(const char* url, const char* user, BOOL force);
DZ_API void WINAPI Browser_DoCookieW(const wchar_t* url, const wchar_t* user, BOOL force);
/* url: UTF-8; callback runs later with the accumulated cookie text. */
DZ_API void WINAPI Browser_GetCefCookie(const char* url, DZ_GetCefCookieCallback callback);
DZ_API void WINAPI Browser_HttpRequest(const wchar_t* request);
DZ_API void WINAPI Browser_RegisterCustomSchme3(int hBrowser, const char* scheme, const char* domain,
                                                const char* pattern, DZ_CustomSchemeCallback callback,
                                                int userData);
DZ_API void WINAPI Browser_RegisterCustomSchmeRelatedBrowser(const char* scheme, const char* domain,
                                                             DZ_RelatedSchemeCallback callback);

/* ------------------------------------------------------------------------------------------ */
/* Accepted and ignored: kept for compatibility, they have no effect.                           */

DZ_API void WINAPI Browser_Update(void);
DZ_API void WINAPI Browser_OnDomContentLoaded(int unused);
DZ_API void WINAPI Browser_RegisterDnsFuncs(void* unused1, void* unused2); /* exported as _Browser_RegisterDnsFuncs@8 */
DZ_API void WINAPI Browser_RegisterResInterceptHandle(void* unused1, void* unused2);
DZ_API void WINAPI Browser_RegisterRequest(int unused1, void* unused2, void* unused3);
DZ_API void WINAPI Browser_RegisterCustomSchme(const char* unused1, const char* unused2, void* unused3,
                                               int unused4);
DZ_API void WINAPI Browser_RegisterCustomSchme2(const char* scheme, const char* domain, void* callback,
                                                int value);

#ifdef __cplusplus
}
#endif

#endif /* DOZUREZU_H_ */

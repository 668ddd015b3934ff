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
 * Linking: the import library DoZurEzu.lib serves Visual Studio (its defaults for 32-bit
 * programs, /SAFESEH included) and MinGW. A program that loads the DLL by name finds every
 * export under its name as declared here, undecorated, except Browser_RegisterDnsFuncs, which
 * is exported as _Browser_RegisterDnsFuncs@8.
 *
 * Failures: no C++ or structured exception leaves an export. A failure inside one (for
 * example memory running out) is logged at error level with the export's name, and the
 * export answers as it does for bad input (0, NULL, false, or DZ_INVALID_ARGUMENT where the
 * export returns a result code). A host callback that throws or faults is stopped where the
 * library calls it and logged; the library carries on.
 *
 * What every browser does without being asked:
 *  - Proxy: the current Windows user's proxy settings at Browser_Initialize2 (fixed proxy,
 *    bypass list, automatic configuration script; not automatic detection) go to Chromium; the
 *    fixed proxy and its bypass list also carry the library's own HTTP and cookie requests.
 *    A proxy that asks for credentials gets, on its first challenge per browser, those stored
 *    for it under HKEY_CURRENT_USER\Software\NorixSoft\CEF ("proxy_username" REG_SZ,
 *    "proxy_password" protected for the user with DPAPI, and the proxy they were entered for,
 *    "proxy_host" REG_SZ and "proxy_port" REG_DWORD; an entry without these goes only to the
 *    fixed proxy of the Internet Settings); otherwise the dialog "浏览器代理设置" asks on the
 *    browser's home thread (keep its message loop running) and stores what the user confirms,
 *    with the proxy; Cancel refuses the challenge, and the request does not get through. One
 *    dialog per proxy at a time: challenges of that proxy meanwhile, from any browser, wait
 *    for it and share its answer. Closing the browser closes its dialog and refuses what
 *    waits. Servers that ask for credentials are not answered.
 *  - Context menu: a right-click on a page or frame adds "刷新" (reload) and "查看网址" (the
 *    frame's address in a dialog on the home thread) after the engine's items; in developer
 *    mode ([Cef] DevMode) also "&Show DevTools", "Close DevTools" and "Inspect Element". Both
 *    settings are re-read at most once a second. [Cef] ContextMenu=0 shows no menu at all
 *    (see Browser_ShowContextMenu). "&Show DevTools" and "Inspect Element" open Chromium's
 *    developer tools for the page in a top-level window "develop tools", also when DevMode was
 *    switched on after start-up; they talk to the page over the library's private pipe and
 *    open no TCP port. "Close DevTools", or closing the browser, closes them. (DevMode at
 *    Browser_Initialize2, or [CefCmdLine] remote_debugging_port, asks for a loopback remote
 *    debugging port for outside tools; it opens only when config.ini also says
 *    [Cef] AllowRemoteDebugging=1, since every local user could take over the browser through
 *    it. Otherwise the log names the ignored request; an open port is named in the log, at
 *    error level, at every start.)
 *  - Clipboard: the Windows clipboard is the page's. Copies and cuts (Ctrl+C, Ctrl+X,
 *    Ctrl+Insert, Shift+Delete, the context menu, the page's execCommand and
 *    navigator.clipboard.write*) put text, and "HTML Format" for rich text, on it; pastes
 *    (Ctrl+V, Shift+Insert, the context menu) give the page's paste event what any program put
 *    there. Pages cannot read it otherwise (navigator.clipboard.readText is refused). Details,
 *    limits and failures: docs/clipboard.md.
 *  - Links to protocols the browser cannot load (mailto: and the like) go to the system only
 *    when the user clicked or typed them, or the host passed exactly that address to
 *    Browser_Navigate(W) (not what it redirects to, nor script the host runs); a page that
 *    starts one by itself is refused (logged). Only schemes registered as URL protocols go,
 *    never drive letters, file:, shell:, ms-*: and other schemes of files, the shell or
 *    script; [Cef] ExternalProtocols in config.ini narrows them further. The address is
 *    percent-encoded (quotes, spaces, controls), so the handler gets it as one argument.
 *  - User agent: Chromium's own with "HeadlessChrome" reading "Chrome", unless the record sets
 *    user_agent.
 *  - No traffic of its own: Chromium's background services (updates, Google sign-in, time
 *    queries, prediction and preconnects, autofill and optimisation hints, ...) are off, through
 *    switches and the profile's own preferences in the cache directory; no policy is set. A
 *    browser reaches the hosts its pages name and nothing else (checked for a minute on a
 *    loopback page with Debian's Chromium).
 *  - Pictures: what the browser window shows of a page at rest is exactly what Chromium drew.
 *    While a page moves with large pictures in quick succession (video, photographs being
 *    scrolled) lossy pictures stand in, and the exact one follows about 0.2 s after the last.
 *  - Hidden views: a browser window that is hidden (itself or a parent), whose top-level window
 *    is minimised, or that the host hides (Browser_NotifyShowWindow) holds a page treated as a
 *    background tab (document.visibilityState "hidden", no animation frames, nothing drawn).
 *  - The system's look: pages' prefers-color-scheme follows the user's Windows app theme and
 *    forced-colors follows high-contrast mode, at a browser's start and on every change Windows
 *    announces.
 *  - Lists and pickers: a drop-down <select> opens its list in a window of the view's, under
 *    the select, usable with the mouse, the wheel and the keys; date and time inputs open
 *    Windows' month calendar and time control, colour inputs Windows' colour dialog. The
 *    choice fires input and change in the page. docs/popups.md says exactly what works.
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
  DZ_OK = 0,                /* done */
  DZ_NOT_INITIALIZED = 1,   /* Browser_Initialize2 has not run */
  DZ_BROWSER_NOT_FOUND = 3, /* no live browser has this handle */
  DZ_INVALID_ARGUMENT = 6,  /* a required pointer is null, a text empty or a count not positive */
  DZ_BROWSER_CLOSING = 8    /* the browser is closing */
};

/* ------------------------------------------------------------------------------------------ */
/* The initialisation record of Browser_Initialize2: 1620 bytes, little-endian, no padding.    */
/* Set `size` to the number of bytes you filled; fields past it take their defaults. A record  */
/* whose `size` is larger than 1620 is refused: Browser_Initialize2 returns false, logs the    */
/* refusal and starts nothing (the library never reads past byte 1620).                         */

#pragma pack(push, 1)
typedef struct BrowserInitInfo {
  DWORD size;                      /* bytes of the record the host filled */
  WCHAR user_agent[256];           /* browser user agent; empty: Chromium's own (no "Headless") */
  WCHAR locale[32];                /* empty: "zh-CN" */
  WCHAR accept_language_list[256]; /* empty: "zh-CN,zh,zh-TW,en" */
  WCHAR cache_path[260];           /* empty: <directory of DoZurEzu.dll>\Cache */
  DWORD background_color;          /* ARGB default background of every page */
  int remote_debugging_port;       /* asked for only in developer mode ([Cef] DevMode) and opened
                                      only with [Cef] AllowRemoteDebugging=1; 0: 8731 */
} BrowserInitInfo;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(BrowserInitInfo) == 1620, "BrowserInitInfo must be 1620 bytes");
#else
typedef char dz_browser_init_info_size_check[(sizeof(BrowserInitInfo) == 1620) ? 1 : -1];
#endif

/* ------------------------------------------------------------------------------------------ */
/* Host callbacks (cdecl). userData is handed back unchanged.                                   */

typedef void(__cdecl* DZ_CreatedCallback)(void* userData);
/* url: ANSI, never null. */
typedef void(__cdecl* DZ_LoadEndCallback)(const char* url, void* userData);
/* title: ANSI, never null. */
typedef void(__cdecl* DZ_TitleChangedCallback)(const char* title, void* userData);
/* Also called when Chromium itself ends: the browser keeps its handle and window, and the next
 * navigation, refresh, history step or crash-page reload starts a new Chromium (docs/bridge.md,
 * event 4). */
typedef void(__cdecl* DZ_CrashedCallback)(int hBrowser);
typedef void(__cdecl* DZ_ReloadCallback)(int hBrowser);
/* text: UTF-8. Only from the frame that holds the session: the one whose call first carried
 * its id (docs/bridge.md, "Sessions"). */
typedef void(__cdecl* DZ_SessionReleasedCallback)(const char* text, int sessionId, void* userData);
/* json: compact UTF-8 JSON document of the event, or null (events 3 and 5) with length 0. */
typedef void(__cdecl* DZ_EventNotifyCallback)(int eventIndex,
                                              int hBrowser,
                                              void* userData,
                                              const char* json,
                                              int length);

/* Event indexes of Browser_RegisterEventNotify. */
enum {
  DZ_EVENT_LOAD_ERROR = 0,        /* {"error_code","error_text","url"} of the main frame */
  DZ_EVENT_LOAD_END = 1,          /* timings, "http_status_code", "url" */
  DZ_EVENT_TITLE_CHANGED = 2,     /* {"title"} */
  DZ_EVENT_CREATED = 3,           /* no document */
  DZ_EVENT_RENDER_TERMINATED = 4, /* {"status"} */
  DZ_EVENT_CRASH_RELOAD = 5,      /* no document */
  DZ_EVENT_PAGE_NOTIFY = 6,       /* {"message"} */
  DZ_EVENT_RESOURCE_ERROR = 7,    /* {"errorCode","frameUrl","resUrl","status"} */
  DZ_EVENT_ADDRESS_CHANGED = 8    /* {"url"} */
};

/* Answers a page request of the script bridge. Supplied by the library, one per browser, and
 * callable from any thread at any time: once the browser is gone it does nothing. response:
 * UTF-16, may be null. */
typedef void(__stdcall* DZ_ResponseFunction)(long long queryId, int code, const wchar_t* response);

/* A page request: request is the whole UTF-8 request text; answer it with respond (now or
 * later) or with Browser_ResponseQuery. The requests of one browser that wait for an answer (or
 * for this callback) hold at most 64 MiB of text together: a request past that fails at once
 * with -10 "CefApi client internal error" and never reaches the callback. */
typedef void(__cdecl* DZ_RequestCallback)(long long queryId,
                                          const char* request,
                                          int sessionId,
                                          DZ_ResponseFunction respond,
                                          void* userData);

/* Cookie text of Browser_GetCefCookie: url is the URL exactly as the host passed it, cookies
 * "name=value;" for every cookie of the URL (a ';' after each pair, no spaces), both UTF-8 and
 * valid only during the call. Runs on an engine thread, not on the thread that asked. */
typedef void(__cdecl* DZ_GetCefCookieCallback)(const char* url, const char* cookies);

/* Custom-scheme content, called on the home thread of the browser that made the request. url:
 * the request's URL (UTF-8); scheme: the scheme text given at registration; body: the request
 * body up to its first zero byte (only the first body element). Return a zero-terminated text
 * that stays valid until the call returns (the library copies it at once); NULL counts as "". */
typedef const char*(__cdecl* DZ_CustomSchemeCallback)(int hBrowser,
                                                      const char* url,
                                                      const char* scheme,
                                                      int userData,
                                                      const char* body);
typedef const char*(__cdecl* DZ_RelatedSchemeCallback)(const char* url,
                                                       const char* scheme,
                                                       int hBrowser,
                                                       const char* body);

/* Resource interception, called on the engine's IO thread while the request waits (a slow
 * callback holds up the requests of every browser meanwhile). url: the request's URL (UTF-8).
 * To serve the request call set_result(0, 1, data, length, context) during the callback, on its
 * thread: the library copies length bytes of data (zero bytes included) before set_result
 * returns. Any other status or action, length <= 0, NULL data, or no call lets the request go
 * to the network. context is valid only during the call; a later call, or one from another
 * thread, does nothing. */
typedef void(__stdcall* DZ_SetResInterceptResult)(int status,
                                                  int action,
                                                  const void* data,
                                                  int length,
                                                  void* context);
typedef void(__cdecl* DZ_ResInterceptCallback)(const char* url,
                                               DZ_SetResInterceptResult set_result,
                                               int userData,
                                               void* context,
                                               int hBrowser);

/* ------------------------------------------------------------------------------------------ */
/* Lifecycle and process-wide settings.                                                         */

/* Browser_Initialize2 with no record. */
DZ_API bool WINAPI Browser_Initialize(BOOL asSubProcess);
/* Starts the browser engine once per process (or, with asSubProcess, runs the engine's
 * sub-process logic and returns true). info may be null (all defaults); it is copied.
 * The browser started is config.ini [Engine] ChromiumPath, else the installed Edge, Chrome or
 * Chromium (README, "On Windows"). Returns false when the engine could not be started, for
 * instance when no browser is found (the log's error line lists where it looked). Call on the
 * thread that will call Browser_Shutdown. */
DZ_API bool WINAPI Browser_Initialize2(BOOL asSubProcess, const BrowserInitInfo* info);
/* Closes every browser, waits up to 3 seconds for them, stops the engine. Call last. May be
 * called from any thread: a host window that belongs to the calling thread is destroyed
 * with the browser inside it; another thread's host window stays (the host destroys it) and
 * only the browser inside it closes. The home threads keep running their message loops
 * meanwhile. */
DZ_API void WINAPI Browser_Shutdown(void);
/* Lets the engine follow the system DPI. Call before Browser_Initialize2. */
DZ_API void WINAPI Browser_EnableHighDpiSupport(void);
/* DPI of the host's main monitor, used for the page scale at initialisation (default 96). */
DZ_API void WINAPI Browser_SetMainDpi(int dpi);
/* true forces the page context menu on (within a second); false leaves it to config.ini
 * [Cef] ContextMenu. */
DZ_API void WINAPI Browser_ShowContextMenu(BOOL show);
/* Background colour (0x00BBGGRR, shown opaque) of browsers created afterwards: what a page
 * without a background of its own shows, and the browser window before its first picture.
 * Until it is called, browsers take background_color of the initialisation record. */
DZ_API void WINAPI Browser_SetBackgroundColor(COLORREF color);
/* hBrowser 0: adds suffix to the user agent of browsers created afterwards; otherwise to that
 * browser's. suffix is taken as bytes; null does nothing. The suffixes a request's User-Agent
 * lacks are appended to it (in byte order, one space before each), and that becomes the
 * browser's user agent: the document the request is for and every later one, their frames
 * (of any site) and their dedicated workers say it in navigator.userAgent and send it. */
DZ_API void WINAPI Browser_AppendUserAgent(int hBrowser, const char* suffix);
/* Context text handed to the render side of browsers created afterwards (ANSI). Returns
 * DZ_OK, DZ_NOT_INITIALIZED or DZ_INVALID_ARGUMENT (null). */
DZ_API int WINAPI Browser_RegisterContext(const char* context);
/* Replaces the method list of objectName for browsers created afterwards. A browser is only
 * created when an "external" object is registered. Returns DZ_OK, DZ_NOT_INITIALIZED or
 * DZ_INVALID_ARGUMENT. The narrow form checks its arguments before initialisation. */
DZ_API int WINAPI Browser_RegisterMethods(const char* objectName,
                                          const char** methodNames,
                                          int count);
DZ_API int WINAPI Browser_RegisterMethodsW(const wchar_t* objectName,
                                           const wchar_t** methodNames,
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
DZ_API int WINAPI Browser_CreateEx2(HWND parent,
                                    RECT rect,
                                    BOOL noInitialPage,
                                    const wchar_t* userAgentSuffix);
/* Starts closing the browser; its handle stops working at once. */
DZ_API void WINAPI Browser_Destroy(int hBrowser);
/* The browser's window, or NULL (not live, not yet created, closing). */
DZ_API HWND WINAPI Browser_GetBrowserWnd(int hBrowser);
DZ_API void WINAPI Browser_MoveWindow(int hBrowser, RECT rect);
/* Tells the browser whether the host shows it (only changes count; the first TRUE is the
 * starting state). While hidden its page is a background tab: document.visibilityState
 * "hidden", no animation frames, throttled timers, nothing drawn; the page script's "shown"
 * state follows too. Minimising the host's top-level window hides the page the same way by
 * itself. */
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

DZ_API void WINAPI Browser_RegisterCreated(int hBrowser,
                                           DZ_CreatedCallback callback,
                                           void* userData);
DZ_API void WINAPI Browser_RegisterLoadEnd(int hBrowser,
                                           DZ_LoadEndCallback callback,
                                           void* userData);
DZ_API void WINAPI Browser_RegisterTitleChanged(int hBrowser,
                                                DZ_TitleChangedCallback callback,
                                                void* userData);
DZ_API void WINAPI Browser_RegisterCrashed(int hBrowser, DZ_CrashedCallback callback);
DZ_API void WINAPI Browser_RegisterReload(int hBrowser, DZ_ReloadCallback callback);
DZ_API void WINAPI Browser_RegisterSessionReleased(int hBrowser,
                                                   DZ_SessionReleasedCallback callback,
                                                   void* userData);
/* Returns 1 when stored; 0 for an index above 8, a null callback, an event that already has
 * one (the first stays) or a handle that is not live. */
DZ_API int WINAPI Browser_RegisterEventNotify(int hBrowser,
                                              unsigned eventIndex,
                                              DZ_EventNotifyCallback callback,
                                              void* userData);
DZ_API void WINAPI Browser_RegisterRequest2(int hBrowser,
                                            DZ_RequestCallback callback,
                                            void* userData);
/* Offers every request of the browser (documents, scripts, images, fetch/XHR, sub-frames of any
 * site, worker scripts and what dedicated workers load; not the script of a worker's own
 * worker) to callback first; served requests get status 200, the MIME type of the URL's
 * extension (text/html when unknown; query and fragment ignored) and
 * "Access-Control-Allow-Origin: *".
 * userData is passed as an int; 0 (or a NULL callback) turns interception off. The latest
 * registration decides. Any thread. */
DZ_API void WINAPI Browser_RegisterResInterceptHandleEx(int hBrowser,
                                                        DZ_ResInterceptCallback callback,
                                                        void* userData);

/* ------------------------------------------------------------------------------------------ */
/* Script bridge: queryId is the low 32 bits of the request's id.                               */

DZ_API void WINAPI Browser_ResponseQuery(int hBrowser,
                                         BOOL flag,
                                         const wchar_t* response,
                                         int queryId);
DZ_API void WINAPI Browser_AddQueryRef(int hBrowser, int queryId);
DZ_API void WINAPI Browser_ReleaseQueryRef(int hBrowser, int queryId);
DZ_API void WINAPI Browser_ReleaseQuery(int hBrowser, int queryId);

/* ------------------------------------------------------------------------------------------ */
/* Cookies, HTTP and custom schemes. All of them work on the one cookie store and scheme
 * registry of the process, shared by every browser and by page script (document.cookie), and
 * run on the calling thread (any thread). Narrow texts are ANSI unless marked UTF-8. Before
 * initialisation they do nothing (or return false) and log nothing; a NULL text is refused with
 * an error line in the log.                                                                    */

/* Sets a session cookie (no expiry, path from the URL, not secure, not HttpOnly) for the host of
 * url. Waits for the store's verdict (at most 10 s) and returns it: false when the store refuses
 * the cookie (a URL that does not parse, a bad name). Called on the engine's thread (from a
 * DZ_GetCefCookieCallback) it cannot wait: true then means the store took it for storing. */
DZ_API bool WINAPI Browser_SetCookie(const char* url, const char* name, const char* value);
DZ_API bool WINAPI Browser_SetCookieW(const wchar_t* url,
                                      const wchar_t* name,
                                      const wchar_t* value);
/* Deletes cookie name of url; with an empty name every cookie kept for exactly the URL's host
 * (its host cookies and the cookies of the domain "." + host, which is what Browser_SetCookie
 * stores; cookies of parent domains stay); with an empty url the cookies of that name on every
 * site; both empty: every cookie. Does not wait: true when the store took the request. */
DZ_API bool WINAPI Browser_DeleteCookies(const char* url, const char* name);
DZ_API bool WINAPI Browser_DeleteCookiesW(const wchar_t* url, const wchar_t* name);
/* As Browser_DeleteCookiesW, and returns once the store has deleted: true also when nothing
 * matched. False (with an error line) when the store refuses (a URL that does not parse), does
 * not finish within 10 s, or when called from a DZ_GetCefCookieCallback (the engine's thread,
 * where the deletion would have to finish). */
DZ_API bool WINAPI Browser_DeleteCookiesWSync(const wchar_t* url, const wchar_t* name);
/* The owner check: makes the engine GET url (UTF-8 here), with the stored cookies, so that the
 * cookies its answer sets land in the store. Browser_DoCookie always sends; the others send only
 * when force is set (its lowest byte: 256 counts as not set) or when the "u_name" cookie of the
 * URL's scheme and host, percent-decoded ('+' a space) and read as text of the ANSI code page,
 * is not exactly user. Bytes or characters the code page cannot hold name nobody (the request is
 * sent); no look-alike stands in for them. The answer's body is discarded; its outcome is not
 * reported. A NULL user counts as "". */
DZ_API void WINAPI Browser_DoCookie(const char* url);
DZ_API void WINAPI Browser_DoCookie2(const char* url, const char* user, BOOL force);
DZ_API void WINAPI Browser_DoCookieW(const wchar_t* url, const wchar_t* user, BOOL force);
/* url: UTF-8. Calls callback once, later and on an engine thread, with every cookie of the URL
 * (HttpOnly ones included); never when the URL has no cookies or does not parse. A NULL
 * callback gets nothing. */
DZ_API void WINAPI Browser_GetCefCookie(const char* url, DZ_GetCefCookieCallback callback);
/* Makes the engine GET the URL request (UTF-16) with the stored cookies and credentials; the
 * cookies of its answer land in the store. Returns at once; nothing of the answer is reported
 * and no credentials are asked for. */
DZ_API void WINAPI Browser_HttpRequest(const wchar_t* request);
/* Serves scheme://domain (UTF-8; an empty domain: every domain; scheme names may hold letters,
 * digits, '+', '-' and '.') from the DZ_CustomSchemeCallback recorded for the browser that
 * makes the request, on that browser's home thread, with the request body; the page gets the
 * returned text with status 200, "text/html" and "Access-Control-Allow-Origin: *". Pages of any
 * origin, https: ones included, may send; the browser's preflight of a request (a JSON body,
 * headers of its own) is answered without calling the callback. Only requests with a body
 * (POST) are answered: a GET asks the callback and then fails. Records callback, userData and
 * pattern for hBrowser (0: nothing happens), replacing its earlier record: the latest record
 * decides whatever scheme a request used. pattern (NULL: none), added to the patterns of
 * hBrowser: navigations whose URL contains it (or matches it as an ECMAScript regular
 * expression, without back-references or lookahead) call the callback (scheme "nxa" for URLs
 * starting "nxa://", else "client", user value from the record, empty body) and do not load. A
 * URL longer than 2 MB, or one whose match would take more than about 0.1 s, is cancelled
 * without a call. The record goes when the browser closes; the registration stays until
 * Browser_Shutdown or a later one for the same pair. */
DZ_API void WINAPI Browser_RegisterCustomSchme3(int hBrowser,
                                                const char* scheme,
                                                const char* domain,
                                                const char* pattern,
                                                DZ_CustomSchemeCallback callback,
                                                int userData);
/* Serves scheme://domain from callback for whichever browser makes the request, on that
 * browser's home thread, as Browser_RegisterCustomSchme3 does. */
DZ_API void WINAPI Browser_RegisterCustomSchmeRelatedBrowser(const char* scheme,
                                                             const char* domain,
                                                             DZ_RelatedSchemeCallback callback);

/* ------------------------------------------------------------------------------------------ */
/* Accepted and ignored: kept for compatibility, they have no effect.                           */

DZ_API void WINAPI Browser_Update(void);
DZ_API void WINAPI Browser_OnDomContentLoaded(int unused);
DZ_API void WINAPI
Browser_RegisterDnsFuncs(void* unused1,
                         void* unused2); /* exported as _Browser_RegisterDnsFuncs@8 */
DZ_API void WINAPI Browser_RegisterResInterceptHandle(void* unused1, void* unused2);
DZ_API void WINAPI Browser_RegisterRequest(int unused1, void* unused2, void* unused3);
DZ_API void WINAPI Browser_RegisterCustomSchme(const char* unused1,
                                               const char* unused2,
                                               void* unused3,
                                               int unused4);
DZ_API void WINAPI Browser_RegisterCustomSchme2(const char* scheme,
                                                const char* domain,
                                                void* callback,
                                                int value);

#ifdef __cplusplus
}
#endif

#endif /* DOZUREZU_H_ */

/* A host that calls every export of the released DLL through its import library, with no C
 * runtime: the same source is built for the MSVC ABI (clang, lld-link /SAFESEH, the Win32
 * declarations of msvc/windows.h) and with MinGW, both linked against the archive's
 * lib/DoZurEzu.lib. The entry point is HostMain; the host prints "CHECK ok|FAIL <what>" lines
 * and "RESULT PASS|FAIL", and exits 0 when every check held.
 *
 *   every_export_host            starts the engine, creates browsers, loads a page that the
 *                                host serves itself, drives the page, cookies and schemes, and
 *                                shuts down
 *   every_export_host subprocess Browser_Initialize as a sub-process, then Browser_Shutdown
 */
#include <windows.h>

#include "DoZurEzu.h"

/* Referenced by MSVC-ABI code that uses floating point (Browser_SetZoomLevel's double). */
int _fltused = 0;

/* The compiler may call these for structure copies and initialisation. */
void* memset(void* to, int value, size_t n) {
  /* The volatile pointer keeps the compiler from recognising the loop as a memset and replacing it
     with a call to this same function, which would recurse without end. */
  volatile unsigned char* p = (volatile unsigned char*)to;
  while (n--)
    *p++ = (unsigned char)value;
  return to;
}
void* memcpy(void* to, const void* from, size_t n) {
  /* Volatile for the same reason as in memset. The copy runs upwards from the first byte, so the
     two ranges must not overlap. */
  volatile unsigned char* p = (volatile unsigned char*)to;
  const unsigned char* q = (const unsigned char*)from;
  while (n--)
    *p++ = *q++;
  return to;
}

/* ------------------------------------------------------------------------------------------ */
/* Text and output without a C runtime.                                                        */

static HANDLE g_out;
/* Failed checks so far. A failure does not stop the run; HostMain turns a non-zero count into
   RESULT FAIL and exit code 1. */
static int g_failures;

/* Counts bytes up to the terminator, which is left out: "abc" gives 3. The text must not be null. */
static size_t text_length(const char* text) {
  size_t n = 0;
  while (text[n])
    ++n;
  return n;
}

/* Plain substring search at each start position. A null text contains nothing, while an empty part
   is found in any non-null text, even an empty one, through the last return. */
static int contains(const char* text, const char* part) {
  size_t i, j;
  if (!text)
    return 0;
  for (i = 0; text[i]; ++i) {
    /* A terminator in the text differs from any remaining character of the part, so the comparison
       stops there and does not read past the end. */
    for (j = 0; part[j] && text[i + j] == part[j]; ++j) {
    }
    if (!part[j])
      return 1;
  }
  return !part[0];
}

/* Walks both texts while they agree and then compares where it stopped: "ab" and "a" stop at 'b'
   against the terminator and differ; equal texts stop at both terminators. */
static int same(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

/* The wide counterpart of contains, but the text must not be null and an empty text answers 0 for
   every part. */
static int wide_contains(const wchar_t* text, const wchar_t* part) {
  size_t i, j;
  for (i = 0; text[i]; ++i) {
    for (j = 0; part[j] && text[i + j] == part[j]; ++j) {
    }
    if (!part[j])
      return 1;
  }
  return 0;
}

/* Copies at most size - 1 bytes and terminates the result, so size must be at least 1. With size
   4, "hello" becomes "hel"; a null source gives an empty text. */
static void copy_text(char* to, size_t size, const char* from) {
  size_t n = 0;
  if (from) {
    while (from[n] && n + 1 < size) {
      to[n] = from[n];
      ++n;
    }
  }
  to[n] = '\0';
}

/* Writes straight to the handle with no buffer, so lines already printed survive if the process
   dies later. HostMain must have set g_out first. */
static void put(const char* text) {
  DWORD written = 0;
  WriteFile(g_out, text, (DWORD)text_length(text), &written, NULL);
}

static void check(int ok, const char* what) {
  put(ok ? "CHECK ok " : "CHECK FAIL ");
  put(what);
  put("\n");
  if (!ok)
    ++g_failures;
}

/* ------------------------------------------------------------------------------------------ */
/* What the library reports.                                                                   */

#define USER_VALUE ((void*)0x5A5A)
/* A macro rather than a variable, so that the compiler can join it with neighbouring literals:
   into the page addresses, into the JSON fragments on_event looks for, and after L"" into wide
   text. */
#define SERVED_ORIGIN "http://package.test/"
#define INDEX_URL SERVED_ORIGIN "index.html"
#define SECOND_URL SERVED_ORIGIN "second.html"

/* Set at the start of HostMain, on the thread that creates the browsers and pumps messages. */
static DWORD g_home_thread;
static int g_off_home;             /* a callback of the home thread ran on another thread */
static int g_created;              /* DZ_CreatedCallback with USER_VALUE */
/* A count and not a flag, so that a later step can wait for one more load than has been seen so
   far. */
static int g_index_loads;          /* event 1 of INDEX_URL */
static int g_index_served;         /* one of them with status 200 */
static int g_second_loads;         /* event 1 of SECOND_URL */
static char g_title[256];          /* the last title */
static char g_request[512];        /* the last page request */
static char g_scheme_body[64];     /* the body of the last custom-scheme request */
/* Starts at -1 so that a callback that has not run cannot be mistaken for one that received the
   registered value 7. */
static int g_scheme_user = -1;     /* its user value */
/* Written on an engine thread and polled by pump_until on the host's thread; volatile makes each
   poll read it again. */
static volatile LONG g_cookies_in; /* Browser_GetCefCookie's callback has run */
static char g_cookies[256];

/* Records a wrong thread instead of reporting it at once. The flag is not cleared again, so one
   check near the end of browsers_run covers the callbacks up to then. on_intercept and on_cookies
   leave this out because they run on engine threads. */
static void on_home_thread(void) {
  if (GetCurrentThreadId() != g_home_thread)
    g_off_home = 1;
}

/* A wrong user value leaves g_created at 0, so the wait in browsers_run times out and its check
   fails. */
static void CDECL on_created(void* user) {
  on_home_thread();
  if (user == USER_VALUE)
    g_created = 1;
}

static void CDECL on_load_end(const char* url, void* user) {
  /* Not called: the event-notify callback of event 1 takes precedence. */
  on_home_thread();
}

/* Keeps only the latest title. The scripts report their results through document.title, so this
   callback is how expect_title sees them. */
static void CDECL on_title(const char* title, void* user) {
  on_home_thread();
  if (user == USER_VALUE)
    copy_text(g_title, sizeof(g_title), title);
}

/* Only prints. The line helps explain the timeouts that may follow, but does not count as a
   failure by itself. */
static void CDECL on_crashed(int browser) {
  put("INFO render process of the browser ended\n");
}

static void CDECL on_reload(int browser) {}

static void CDECL on_session(const char* text, int session, void* user) {}

/* Counts finished loads per page for index_loaded and second_loaded. The length is not used, so
   the JSON is read as terminated text. */
static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {
  on_home_thread();
  if (index != DZ_EVENT_LOAD_END || user != USER_VALUE || !json)
    return;
  put("INFO load end: ");
  put(json);
  put("\n");
  if (contains(json, "\"url\":\"" INDEX_URL "\"")) {
    ++g_index_loads;
    if (contains(json, "\"http_status_code\":200"))
      g_index_served = 1;
  } else if (contains(json, "\"url\":\"" SECOND_URL "\"")) {
    ++g_second_loads;
  }
}

/* Answers each request before returning, passing back the id it came with. The request is copied
   before respond is called, so g_request is filled by the time the page shows the answer in its
   title. */
static void CDECL on_request(long long id,
                             const char* request,
                             int session,
                             DZ_ResponseFunction respond,
                             void* user) {
  on_home_thread();
  /* Only this request is kept. If the page's other notices were stored too, they could overwrite
     it before page_and_script looks at it. */
  if (contains(request, "\"external.hello\"")) {
    copy_text(g_request, sizeof(g_request), request);
    respond(id, 0, L"hi from the host");
  } else {
    respond(id, 0, L""); /* the page script's own notices, such as external._OnDOMContentLoaded */
  }
}

/* The script calls the host and puts the outcome in the title: "answer:hi from the host" when
   on_request's reply arrives, or "failed:" and the error code when the promise is rejected. */
static const char kIndexPage[] =
    "<!doctype html><html><head><title>index</title></head><body>index\n"
    "<script>external.hello('from the page').then(function (a) { document.title = 'answer:' + a;"
    " }, function (e) { document.title = 'failed:' + e.code; });</script></body></html>\n";
static const char kSecondPage[] =
    "<!doctype html><html><head><title>second</title></head><body>second</body></html>\n";

/* On the engine's IO thread: serves the two pages of SERVED_ORIGIN. */
static void CDECL on_intercept(const char* url,
                               DZ_SetResInterceptResult set_result,
                               int user,
                               void* context,
                               int browser) {
  /* Addresses must match exactly; for any other one set_result is not called. The length passed
     leaves out the terminator, and context goes back unchanged. */
  if (same(url, INDEX_URL))
    set_result(0, 1, kIndexPage, (int)text_length(kIndexPage), context);
  else if (same(url, SECOND_URL))
    set_result(0, 1, kSecondPage, (int)text_length(kSecondPage), context);
}

/* Keeps the body and user value for page_and_script to check. The returned literal has static
   storage, so the pointer stays valid after the callback returns. */
static const char* CDECL
on_scheme(int browser, const char* url, const char* scheme, int user, const char* body) {
  on_home_thread();
  copy_text(g_scheme_body, sizeof(g_scheme_body), body);
  g_scheme_user = user;
  return "served";
}

static const char* CDECL on_related(const char* url,
                                    const char* scheme,
                                    int browser,
                                    const char* body) {
  return "related";
}

/* On an engine thread. */
static void CDECL on_cookies(const char* url, const char* cookies) {
  if (!same(url, SERVED_ORIGIN))
    return;
  /* The text is copied before the flag is set, because the host's thread reads g_cookies as soon
     as it sees the flag. */
  copy_text(g_cookies, sizeof(g_cookies), cookies);
  g_cookies_in = 1;
}

/* ------------------------------------------------------------------------------------------ */
/* The host window and its message loop.                                                       */

static LRESULT CALLBACK host_proc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(window, message, wp, lp);
}

static HWND create_host_window(void) {
  /* Static storage starts as zero, so the fields not set below are null without an explicit
     clearing step. */
  static WNDCLASSW wc;
  wc.lpfnWndProc = host_proc;
  wc.hInstance = GetModuleHandleW(NULL);
  wc.lpszClassName = L"DzPackageHost";
  RegisterClassW(&wc);
  /* WS_POPUP gives no border or caption, so the client area is the full 640 by 480 that the
     browsers are given. WS_CLIPCHILDREN keeps the host from painting over its child windows. */
  return CreateWindowExW(0, wc.lpszClassName, L"package host",
                         WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 640, 480, NULL, NULL,
                         wc.hInstance, NULL);
}

/* Runs the message loop until done() answers non-zero or timeout_ms pass; answers done(). */
static int pump_until(int (*done)(void), DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  MSG msg;
  for (;;) {
    /* Empties the queue before done() is asked, so the condition sees the effect of callbacks that
       were delivered through these messages. */
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    /* With a null done the loop simply pumps for the whole time and answers 1. */
    if (done && done())
      return 1;
    /* Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
       ms. done() is asked once more at the deadline. */
    if (GetTickCount() - start >= timeout_ms)
      return done ? done() : 1;
    /* Sleeps until a message arrives, but for 20 ms at most, because some conditions change
       without a message to this thread, such as the cookie flag set on an engine thread. */
    MsgWaitForMultipleObjects(0, NULL, FALSE, 20, QS_ALLINPUT);
  }
}

/* These three are the arguments of the conditions below, which pump_until calls without any. Set
   them before starting the action to be waited for. */
static int g_main;
static int g_loads_wanted;
static const char* g_title_wanted;

static int created(void) {
  return g_created;
}
/* At least, not exactly, so an extra load of the page does not make the wait miss its target. */
static int index_loaded(void) {
  return g_index_loads >= g_loads_wanted;
}
static int second_loaded(void) {
  return g_second_loads >= g_loads_wanted;
}
static int title_is_wanted(void) {
  return same(g_title, g_title_wanted);
}
static int can_go_back(void) {
  return Browser_CanGoBack(g_main);
}
static int can_go_forward(void) {
  return Browser_CanGoForward(g_main);
}
static int cookies_in(void) {
  return g_cookies_in != 0;
}
/* A client rectangle starts at 0,0, so right and bottom are its width and height. The 320 by 240
   here must match the rectangle in window(). */
static int view_resized(void) {
  RECT rect = {0, 0, 0, 0};
  HWND view = Browser_GetBrowserWnd(g_main);
  return view && GetClientRect(view, &rect) && rect.right == 320 && rect.bottom == 240;
}

/* The title is not cleared first, so each expected title must differ from the one before it;
   otherwise the wait would succeed at once on the old title. On failure the actual title is
   printed. */
static void expect_title(const char* title, const char* what) {
  g_title_wanted = title;
  check(pump_until(title_is_wanted, 15000), what);
  if (!title_is_wanted()) {
    put("INFO the title is \"");
    put(g_title);
    put("\"\n");
  }
}

/* ------------------------------------------------------------------------------------------ */
/* The exports, in the order a host uses them.                                                 */

static void before_initialisation(void) {
  RECT rect = {0, 0, 100, 100};
  Browser_EnableHighDpiSupport();
  Browser_SetMainDpi(96);
  Browser_ShowContextMenu(FALSE);
  check(Browser_Create(NULL, rect) == 0, "Browser_Create before initialisation answers 0");
  check(Browser_RegisterContext("early") == DZ_NOT_INITIALIZED,
        "Browser_RegisterContext before initialisation answers DZ_NOT_INITIALIZED");
  check(!Browser_CanGoBack(1), "Browser_CanGoBack before initialisation answers false");
}

/* Called once the engine has started and before the first browser is created. The page's script
   relies on the name external.hello registered here. */
static void process_wide_settings(void) {
  const char* narrow_methods[] = {"hello"};
  const wchar_t* wide_methods[] = {L"hello", L"later"};
  Browser_SetBackgroundColor(0x00FFFFFF);
  Browser_AppendUserAgent(0, "DzPackage/1");
  check(Browser_RegisterContext("package") == DZ_OK, "Browser_RegisterContext answers DZ_OK");
  check(Browser_RegisterMethods("external", narrow_methods, 1) == DZ_OK,
        "Browser_RegisterMethods answers DZ_OK");
  /* "hello" is already registered by the narrow call above, so this also checks that repeating a
     name along with a new one still answers DZ_OK. */
  check(Browser_RegisterMethodsW(L"external", wide_methods, 2) == DZ_OK,
        "Browser_RegisterMethodsW answers DZ_OK");
}

/* Runs right after g_main is created and before the next message pumping, which waits for the
   created callback registered here. */
static void register_callbacks(int browser) {
  Browser_RegisterCreated(browser, on_created, USER_VALUE);
  Browser_RegisterLoadEnd(browser, on_load_end, USER_VALUE);
  Browser_RegisterTitleChanged(browser, on_title, USER_VALUE);
  Browser_RegisterCrashed(browser, on_crashed);
  Browser_RegisterReload(browser, on_reload);
  Browser_RegisterSessionReleased(browser, on_session, USER_VALUE);
  check(Browser_RegisterEventNotify(browser, DZ_EVENT_LOAD_END, on_event, USER_VALUE) == 1,
        "Browser_RegisterEventNotify stores the load-end callback");
  /* The null user value also shows which registration holds: on_event ignores anything but
     USER_VALUE, so if this call replaced the first, the page loads would not be counted and their
     checks would fail. */
  check(Browser_RegisterEventNotify(browser, DZ_EVENT_LOAD_END, on_event, NULL) == 0,
        "a second callback for the same event is refused");
  check(Browser_RegisterEventNotify(browser, 9, on_event, NULL) == 0, "event 9 is refused");
  Browser_RegisterRequest2(browser, on_request, USER_VALUE);
  Browser_RegisterResInterceptHandleEx(browser, on_intercept, (void*)1);
  /* "client" and "package" are the scheme and host of the address that page_and_script fetches,
     and 7 is the user value it expects back. */
  Browser_RegisterCustomSchme3(browser, "client", "package", NULL, on_scheme, 7);
  Browser_RegisterCustomSchmeRelatedBrowser("related", "package", on_related);
}

/* Each step leaves a different title, and the next starts only after that title arrived or its
   wait ran out. The page has to load first, since the later scripts run in it. */
static void page_and_script(void) {
  g_loads_wanted = 1;
  Browser_Navigate(g_main, INDEX_URL);
  check(pump_until(index_loaded, 30000) && g_index_served,
        "the served page loads (event 1, status 200)");
  expect_title("answer:hi from the host", "the page's external.hello gets the host's answer");
  check(contains(g_request, "\"method\":\"external.hello\""),
        "the request callback receives the page's request");

  Browser_ExecuteJavaScript(g_main, "document.title = 'narrow script'");
  expect_title("narrow script", "Browser_ExecuteJavaScript runs in the page");
  Browser_ExecuteJavaScriptEx(g_main, "document.title = 'utf-8 script'", TRUE);
  expect_title("utf-8 script", "Browser_ExecuteJavaScriptEx runs in the page");
  Browser_ExecuteJavaScriptW(g_main, L"document.title = 'wide script'");
  expect_title("wide script", "Browser_ExecuteJavaScriptW runs in the page");

  /* The whole round trip: "posted" reaches on_scheme as the body, its "served" comes back as the
     response, and the script sets the title "scheme:served". */
  Browser_ExecuteJavaScriptW(g_main,
                             L"fetch('client://package/x', {method: 'POST', body: 'posted'})"
                             L".then(function (r) { return r.text(); })"
                             L".then(function (t) { document.title = 'scheme:' + t; })");
  expect_title("scheme:served", "a custom-scheme request gets the host's text");
  check(same(g_scheme_body, "posted") && g_scheme_user == 7,
        "the scheme callback receives the body and its user value");
}

static void history(void) {
  g_loads_wanted = 1;
  Browser_NavigateW(g_main, L"" SECOND_URL);
  check(pump_until(second_loaded, 30000), "Browser_NavigateW loads the second page");
  /* The history the two answers come from follows the load by a moment. */
  check(pump_until(can_go_back, 10000), "Browser_CanGoBack answers true after a navigation");
  /* Relative to the loads already seen: after one load of the index page the target is 2. It is
     set before Browser_GoBack so that the earlier load cannot satisfy the wait. */
  g_loads_wanted = g_index_loads + 1;
  Browser_GoBack(g_main);
  check(pump_until(index_loaded, 30000), "Browser_GoBack returns to the first page");
  check(pump_until(can_go_forward, 10000), "Browser_CanGoForward answers true after going back");
  g_loads_wanted = g_second_loads + 1;
  Browser_GoForward(g_main);
  check(pump_until(second_loaded, 30000), "Browser_GoForward goes to the second page again");
  g_loads_wanted = g_second_loads + 1;
  Browser_Refresh(g_main);
  check(pump_until(second_loaded, 30000), "Browser_Refresh loads the page again");
  Browser_Stop(g_main);
}

/* Only the new size is checked, by polling the view. The focus, activation and zoom calls after it
   are exercised without a check of their effect. */
static void window(void) {
  RECT smaller = {0, 0, 320, 240};
  Browser_MoveWindow(g_main, smaller);
  check(pump_until(view_resized, 10000), "Browser_MoveWindow gives the view its new size");
  Browser_NotifyShowWindow(g_main, TRUE);
  Browser_SetActiveWindow(g_main);
  Browser_SetFocus(g_main, TRUE);
  Browser_SetNavigateCanTakeFocus(g_main, TRUE);
  Browser_SetZoomLevel(g_main, 1.0, 0);
  Browser_SetZoomLevel(g_main, -1.0, 1);
}

static void queries_not_pending(void) {
  /* No page request has this id: each of them does nothing. */
  Browser_ResponseQuery(g_main, FALSE, L"nobody asked", 999999);
  Browser_AddQueryRef(g_main, 999999);
  Browser_ReleaseQueryRef(g_main, 999999);
  Browser_ReleaseQuery(g_main, 999999);
}

static void cookies_and_requests(void) {
  check(Browser_SetCookie(SERVED_ORIGIN, "narrow", "1"), "Browser_SetCookie stores a cookie");
  check(Browser_SetCookieW(L"" SERVED_ORIGIN, L"wide", L"2"), "Browser_SetCookieW stores one");
  Browser_GetCefCookie(SERVED_ORIGIN, on_cookies);
  /* The callback may come later and on another thread, hence the wait. The semicolon in the
     searched text keeps "narrow=1;" from matching a value such as 12. */
  check(pump_until(cookies_in, 10000) && contains(g_cookies, "narrow=1;") &&
            contains(g_cookies, "wide=2;"),
        "Browser_GetCefCookie reads both cookies back");
  check(Browser_DeleteCookies(SERVED_ORIGIN, "narrow"), "Browser_DeleteCookies takes the request");
  check(Browser_DeleteCookiesW(L"" SERVED_ORIGIN, L"wide"), "Browser_DeleteCookiesW takes it");
  check(Browser_DeleteCookiesWSync(L"" SERVED_ORIGIN, L""), "Browser_DeleteCookiesWSync deletes");
  /* Requests to a closed loopback port: sent, refused, and nothing is reported. */
  Browser_DoCookie("http://127.0.0.1:9/owner");
  Browser_DoCookie2("http://127.0.0.1:9/owner", "someone", FALSE);
  Browser_DoCookieW(L"http://127.0.0.1:9/owner", L"someone", TRUE);
  Browser_HttpRequest(L"http://127.0.0.1:9/request");
}

/* No results are checked here: the calls only have to return with null or zero arguments while the
   engine is running. */
static void inert_exports(void) {
  Browser_Update();
  Browser_OnDomContentLoaded(0);
  Browser_RegisterDnsFuncs(NULL, NULL);
  Browser_RegisterResInterceptHandle(NULL, NULL);
  Browser_RegisterRequest(0, NULL, NULL);
  Browser_RegisterCustomSchme(NULL, NULL, NULL, 0);
  Browser_RegisterCustomSchme2("inert", "package", NULL, 0);
}

static void browsers_run(void) {
  /* Static, so it starts as zero without a clearing step; only the size is filled in before use. */
  static BrowserInitInfo info; /* zero: every default */
  RECT rect = {0, 0, 640, 480};
  HWND host;
  int first, second;
  DWORD start;

  /* Must stay ahead of Browser_Initialize2, since its checks expect the answers of an engine that
     has not started. */
  before_initialisation();
  info.size = sizeof(info);
  check(Browser_Initialize2(FALSE, &info), "Browser_Initialize2 starts the engine");
  process_wide_settings();

  host = create_host_window();
  /* These two only exercise creation and destruction. Callbacks are registered for g_main alone,
     and the later steps drive only that one. */
  first = Browser_Create(host, rect);
  second = Browser_CreateEx(host, rect, TRUE);
  g_main = Browser_CreateEx2(host, rect, FALSE, L"Main/1");
  check(first > 0 && second > first && g_main > second,
        "Browser_Create, Browser_CreateEx and Browser_CreateEx2 answer new handles");
  register_callbacks(g_main);
  check(pump_until(created, 30000), "the browser is created (its callback gets the user value)");
  check(Browser_GetBrowserWnd(g_main) != NULL, "Browser_GetBrowserWnd answers its window");

  page_and_script();
  history();
  window();
  queries_not_pending();
  cookies_and_requests();
  inert_exports();
  check(!g_off_home, "every callback of the browser ran on its home thread");

  Browser_Destroy(first);
  Browser_Destroy(second);
  Browser_Destroy(g_main);
  /* Keeps messages flowing for half a second after the destroy calls, so that closing work that
     needs this thread can proceed before shutdown. */
  pump_until(NULL, 500);
  start = GetTickCount();
  Browser_Shutdown();
  check(GetTickCount() - start < 15000, "Browser_Shutdown returns within its bound");
  /* The host window goes last because it was given to the browsers as their parent. */
  DestroyWindow(host);
}

/* Needs no window, callbacks or message loop: it only starts the library in its sub-process role
   and shuts it down. */
static void subprocess_run(void) {
  check(Browser_Initialize(TRUE), "Browser_Initialize as a sub-process answers true");
  Browser_Shutdown();
}

/* The process starts here with no C runtime, so there is no argv and no ready output stream. The
   output handle must be set before the first put, and the thread id before any callback can run. */
void HostMain(void) {
  g_out = GetStdHandle(STD_OUTPUT_HANDLE);
  g_home_thread = GetCurrentThreadId();
  if (wide_contains(GetCommandLineW(), L" subprocess"))
    subprocess_run();
  else
    browsers_run();
  put(g_failures ? "RESULT FAIL\n" : "RESULT PASS\n");
  /* There is no runtime to return to. ExitProcess also ends any other threads still running and
     sets the exit code. */
  ExitProcess(g_failures ? 1 : 0);
}

/* A host program for the request policy with real browsers: the user agent of requests and of
 * the page, external protocols (here and in policy_protocols.c), the context menu and its URL
 * dialog, and (policy_proxy.c) a proxy that asks for credentials. include/DoZurEzu.h and the
 * import library only, as a customer's host is written.
 * Usage: policy_host <scenario>; prints "CHECK ok|FAIL <what>" lines and exits 0 when every
 * check held. Scenarios: useragent, menu, mailto, protocols, proxy. The host serves its pages
 * from its own loopback server. "policy_host record-mailto <url>" is the mailto handler the
 * mailto scenario registers: it appends the URL to mailto-marker.txt beside the program; the
 * protocols scenario registers "record-protocol" (policy_protocols.c). */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"
#include "loopback_listener.h"
#include "policy_host.h"
#include "ui_driver.h"

/* ---------------------------------------------------------------------------------------- */
/* The loopback server: one request per connection.                                            */

static SOCKET g_listener = INVALID_SOCKET;
/* Guards the user agent texts and the last event texts, which are written while requests and
   browser events arrive and copied out by the scenarios. server_start initialises it, so nothing
   that records or reads those texts may run earlier. */
static CRITICAL_SECTION g_lock;
static char g_page_agent[8192];   /* User-Agent of the page's document */
static char g_script_agent[8192]; /* navigator.userAgent, as the page reported it */
/* Raised only after g_script_agent is filled, so a waiter that sees a non-zero count can read the
   finished text. */
static volatile LONG g_reports;
static volatile LONG g_frames_loaded;
static char g_extra_path[64]; /* "GET /path " of a page a scenario serves, and its body */
static char* g_extra_body;

/* The image request reports the agent at once, and the jump follows after 300 ms with no click
   behind it. encodeURIComponent leaves no raw space in the value, so the server can cut it at the
   first space. */
static const char kPage[] =
    "<!doctype html><title>ua</title><script>"
    "new Image().src = '/report?ua=' + encodeURIComponent(navigator.userAgent);"
    "setTimeout(function () { location.href = 'mailto:nobody@example.com'; }, 300);"
    "</script><p>user agent</p>";

/* A sub-frame over the top left quarter, and a mailto link below it. The page's own script
 * jumps to another mailto address once loaded. */
static const char kFramesPage[] =
    "<!doctype html><title>frames</title><style>body{margin:0;background:#fff}"
    "iframe{position:absolute;left:0;top:0;width:320px;height:200px;border:0}"
    "#mail{position:absolute;left:0;top:260px;width:320px;height:120px;display:block;"
    "background:#0a0}</style>"
    "<iframe src='/inner.html'></iframe>"
    "<a id='mail' href='mailto:clicked@example.com'>mail</a>"
    "<script>addEventListener('load', function () {"
    "  new Image().src = '/loaded';"
    "  if (location.hash == '#script-mailto')"
    "    setTimeout(function () { location.href = 'mailto:script@example.com'; }, 0);"
    "});</script>";
static const char kInnerPage[] =
    "<!doctype html><title>inner</title><body style='margin:0;background:#48c'>inner</body>";

static int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

/* Writes at most size - 1 characters and always terminates, so size must be at least 1. "%2F"
   becomes 2 * 16 + 15 = 47, which is '/'. A '+' stays as it is, because encodeURIComponent writes
   a space as %20. */
static void url_decode(const char* in, size_t length, char* out, size_t size) {
  size_t n = 0, i;
  for (i = 0; i < length && n + 1 < size; ++i) {
    /* Both digits must lie inside length, since the input goes on after the value. A cut or
       malformed escape such as a final "%4" is copied literally. */
    if (in[i] == '%' && i + 2 < length && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out[n++] = (char)(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out[n++] = in[i];
    }
  }
  out[n] = '\0';
}

/* Answers one request and then closes. It owns the socket and the buffer, so every path has to end
   in closesocket. Each compared path includes the space that follows it in the request line, so
   "/ua.html?x" does not match "/ua.html". */
static DWORD WINAPI serve_connection(LPVOID param) {
  SOCKET s = (SOCKET)(UINT_PTR)param;
  char head[256];
  char* buffer = (char*)malloc(65536);
  if (!buffer) {
    closesocket(s);
    return 0;
  }
  listener_read_head(s, buffer, 65536);
  if (strncmp(buffer, "GET /ua.html ", 13) == 0) {
    EnterCriticalSection(&g_lock);
    listener_header_value(buffer, "User-Agent", g_page_agent, sizeof(g_page_agent));
    LeaveCriticalSection(&g_lock);
    sprintf(head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
            "Connection: close\r\n\r\n",
            (int)strlen(kPage));
    listener_send_all(s, head, (int)strlen(head));
    listener_send_all(s, kPage, (int)strlen(kPage));
  } else if (strncmp(buffer, "GET /frames.html ", 17) == 0 ||
             strncmp(buffer, "GET /inner.html ", 16) == 0) {
    /* "GET /" fills indexes 0 to 4, so index 5 is the first letter of the path: 'f' for
       frames.html, 'i' for inner.html. */
    const char* body = buffer[5] == 'f' ? kFramesPage : kInnerPage;
    sprintf(head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
            "Connection: close\r\n\r\n",
            (int)strlen(body));
    listener_send_all(s, head, (int)strlen(head));
    listener_send_all(s, body, (int)strlen(body));
  } else if (g_extra_body && g_extra_path[0] &&
             strncmp(buffer, g_extra_path, strlen(g_extra_path)) == 0) {
    /* strlen counts bytes, not characters, which is what Content-Length needs for a UTF-8 body. */
    sprintf(head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %d\r\n"
            "Connection: close\r\n\r\n",
            (int)strlen(g_extra_body));
    listener_send_all(s, head, (int)strlen(head));
    listener_send_all(s, g_extra_body, (int)strlen(g_extra_body));
  } else if (strncmp(buffer, "GET /loaded", 11) == 0 && (buffer[11] == ' ' || buffer[11] == '?')) {
    /* The page asks for /loaded from its load event, which fires only after the sub-frame has
       loaded too, so one count covers both documents. */
    InterlockedIncrement(&g_frames_loaded);
    strcpy(head, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    listener_send_all(s, head, (int)strlen(head));
  } else if (strncmp(buffer, "GET /report?ua=", 15) == 0) {
    /* The value starts after the 15 characters of "GET /report?ua=" and runs to the space before
       the HTTP version. */
    const char* value = buffer + 15;
    const char* end = strchr(value, ' ');
    EnterCriticalSection(&g_lock);
    url_decode(value, end ? (size_t)(end - value) : strlen(value), g_script_agent,
               sizeof(g_script_agent));
    LeaveCriticalSection(&g_lock);
    InterlockedIncrement(&g_reports);
    strcpy(head, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    listener_send_all(s, head, (int)strlen(head));
  } else {
    strcpy(head, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    listener_send_all(s, head, (int)strlen(head));
  }
  free(buffer);
  /* Ends the sending side first, so the client sees the end of the response after the data already
     queued. */
  shutdown(s, SD_SEND);
  closesocket(s);
  return 0;
}

/* Returns the port that main stores, or 0 when Winsock does not start. The lock comes first
   because a connection may need it as soon as the listener runs. */
static int server_start(void) {
  WSADATA wsa;
  InitializeCriticalSection(&g_lock);
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
    return 0;
  return listener_start(&g_listener, serve_connection);
}

static void server_stop(void) {
  listener_stop(&g_listener);
}

/* ---------------------------------------------------------------------------------------- */
/* Shared pieces (policy_host.h).                                                             */

static int g_port;
static HWND g_host;

int origin_port(void) {
  return g_port;
}

/* Both buffers must hold size bytes; a longer text is cut and still terminated. One lock covers
   both copies, so neither is taken halfway through a write. */
void origin_agents(char* page, char* script, size_t size) {
  EnterCriticalSection(&g_lock);
  lstrcpynA(page, g_page_agent, (int)size);
  lstrcpynA(script, g_script_agent, (int)size);
  LeaveCriticalSection(&g_lock);
}

LONG origin_reports(void) {
  return g_reports;
}

void origin_reset_reports(void) {
  InterlockedExchange(&g_reports, 0);
}

HWND host_window(void) {
  return g_host;
}

/* Only one extra page exists at a time: a second call replaces the first. The body is copied, so
   the caller keeps its own. If memory runs out, the previous page stays in place. */
void serve_page(const char* path, const char* body) {
  size_t length = strlen(body);
  char* copy = (char*)malloc(length + 1);
  if (!copy)
    return;
  memcpy(copy, body, length + 1);
  EnterCriticalSection(&g_lock);
  /* The space after the path makes the match cover the whole path. The 64 bytes leave room for 58
     path characters, after "GET ", that space and the terminator. _snprintf does not terminate a
     full buffer, hence the next line. */
  _snprintf(g_extra_path, sizeof(g_extra_path), "GET %s ", path);
  g_extra_path[sizeof(g_extra_path) - 1] = '\0';
  free(g_extra_body);
  g_extra_body = copy;
  LeaveCriticalSection(&g_lock);
}

LONG origin_loads(void) {
  return g_frames_loaded;
}

void origin_reset_loads(void) {
  InterlockedExchange(&g_frames_loaded, 0);
}

/* Browser ids index the arrays below directly. Ids are positive, so slot 0 stays unused and ids 1
   to 15 fit. */
enum { kMaxBrowsers = 16 };
static volatile LONG g_created[kMaxBrowsers];
static volatile LONG g_load_ends[kMaxBrowsers];
static volatile LONG g_load_errors[kMaxBrowsers];
static char g_last_error[kMaxBrowsers][1024];
static char g_last_end[kMaxBrowsers][1024];

/* One callback serves all three events. For load events the text is stored before the count goes
   up, so code that waits on the count then finds the text of that event or a later one. Text
   beyond 1023 characters is cut. */
static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {
  (void)user;
  if (browser <= 0 || browser >= kMaxBrowsers)
    return;
  if (index == DZ_EVENT_CREATED)
    InterlockedIncrement(&g_created[browser]);
  if (index == DZ_EVENT_LOAD_END) {
    EnterCriticalSection(&g_lock);
    /* An event without a payload stores an empty text, which also clears the one from the event
       before. */
    lstrcpynA(g_last_end[browser], json && length > 0 ? json : "",
              (int)sizeof(g_last_end[browser]));
    LeaveCriticalSection(&g_lock);
    InterlockedIncrement(&g_load_ends[browser]);
  }
  if (index == DZ_EVENT_LOAD_ERROR) {
    EnterCriticalSection(&g_lock);
    lstrcpynA(g_last_error[browser], json && length > 0 ? json : "",
              (int)sizeof(g_last_error[browser]));
    LeaveCriticalSection(&g_lock);
    InterlockedIncrement(&g_load_errors[browser]);
  }
}

/* pump_until takes a condition without arguments, so the browser to wait for is passed through
   this variable. */
static int g_waited_browser;
static int browser_created(void) {
  return g_created[g_waited_browser] > 0;
}

/* Returns the browser's id once its created event has arrived, or 0 on failure or after 30
   seconds. The wait pumps messages, so call it from the thread that owns the host window. */
int make_browser(void) {
  RECT rect = {0, 0, 640, 480};
  int browser = Browser_CreateEx2(g_host, rect, FALSE, NULL);
  /* An id outside the arrays could not be tracked by on_event, so it counts as a failure. */
  if (browser <= 0 || browser >= kMaxBrowsers)
    return 0;
  Browser_RegisterEventNotify(browser, DZ_EVENT_CREATED, on_event, NULL);
  Browser_RegisterEventNotify(browser, DZ_EVENT_LOAD_END, on_event, NULL);
  Browser_RegisterEventNotify(browser, DZ_EVENT_LOAD_ERROR, on_event, NULL);
  g_waited_browser = browser;
  return pump_until(browser_created, 30000) ? browser : 0;
}

LONG load_ends(int browser) {
  return browser > 0 && browser < kMaxBrowsers ? g_load_ends[browser] : 0;
}

/* Searches only the latest load end and the latest load error of the browser. A later event of the
   same kind overwrites the text, so an earlier URL may no longer be found. */
int loaded_or_failed(int browser, const char* url_part) {
  int found;
  if (browser <= 0 || browser >= kMaxBrowsers)
    return 0;
  EnterCriticalSection(&g_lock);
  found = strstr(g_last_end[browser], url_part) != NULL ||
          strstr(g_last_error[browser], url_part) != NULL;
  LeaveCriticalSection(&g_lock);
  return found;
}

LONG load_errors(int browser) {
  return browser > 0 && browser < kMaxBrowsers ? g_load_errors[browser] : 0;
}

/* The output is emptied first, so a bad id gives an empty string. Every index other than
   DZ_EVENT_LOAD_END selects the error text. */
void last_load_event(int browser, int index, char* out, size_t size) {
  out[0] = '\0';
  if (browser <= 0 || browser >= kMaxBrowsers)
    return;
  EnterCriticalSection(&g_lock);
  lstrcpynA(out, index == DZ_EVENT_LOAD_END ? g_last_end[browser] : g_last_error[browser],
            (int)size);
  LeaveCriticalSection(&g_lock);
}

/* Lives on the stack of drive and is shared with its thread, so drive must not return while the
   thread still runs. */
struct drive_job {
  void (*work)(void* param);
  void* param;
  volatile LONG done;
};
static struct drive_job* g_job;

static DWORD WINAPI drive_thread(LPVOID param) {
  struct drive_job* job = (struct drive_job*)param;
  job->work(job->param);
  /* Set last, so whatever work wrote through param is complete when drive sees the flag. */
  InterlockedExchange(&job->done, 1);
  return 0;
}

static int job_done(void) {
  return g_job->done != 0;
}

/* Runs work on a second thread while this one keeps pumping messages. The work clicks and waits
   for menus and dialogs, which could not respond if this thread blocked. Returns 0 when the thread
   cannot start or the time runs out, even if the work ends later. g_job holds a single job, so
   calls must not overlap. */
int drive(void (*work)(void* param), void* param, DWORD timeout_ms) {
  struct drive_job job = {work, param, 0};
  HANDLE thread;
  int finished;
  g_job = &job;
  thread = CreateThread(NULL, 0, drive_thread, &job, 0, NULL);
  if (!thread)
    return 0;
  finished = pump_until(job_done, timeout_ms);
  if (!finished) {
    /* The thread still uses `job`: wait for it to give up (its own waits are bounded). */
    while (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT)
      pump_until(NULL, 50);
  }
  CloseHandle(thread);
  return finished;
}

/* ---------------------------------------------------------------------------------------- */
/* Scenarios.                                                                                  */

static int reported(void) {
  return g_reports > 0;
}

/* The URL log_has_refusal looks for. Set it before waiting on that condition. */
static const char* g_refused_url;
static int log_has_refusal(void);

static void scenario_useragent(void) {
  wchar_t url[128];
  int browser;
  char page[8192], script[8192];

  /* For every browser created from now on, and for this one alone. */
  Browser_AppendUserAgent(0, "DzToken/1.0");
  browser = make_browser();
  check(browser > 0, "the browser exists");
  /* Added before the navigation, so the first request already carries it. */
  Browser_AppendUserAgent(browser, "PerBrowser/2");
  _snwprintf(url, 128, L"http://127.0.0.1:%d/ua.html", g_port);
  Browser_NavigateW(browser, url);
  check(pump_until(reported, 30000), "the page reported navigator.userAgent");

  /* The document request fills the page's agent before its script can report, so after a
     successful wait both texts are present. */
  origin_agents(page, script, sizeof(page));
  printf("INFO header     %s\nINFO navigator  %s\n", page, script);
  check(strstr(page, "Mozilla/5.0") != NULL, "the header is Chromium's user agent");
  /* The leading space in the expected text also proves that the first token is separated from what
     stands before it. */
  check(strstr(page, " DzToken/1.0 PerBrowser/2") != NULL,
        "the header carries both tokens, sorted, one space each");
  check(strstr(page, "Headless") == NULL, "the header does not say Headless");
  check(strcmp(page, script) == 0, "navigator.userAgent says what the header says");

  /* The page's own jump to mailto: is refused, and the log says so. */
  g_refused_url = "mailto:nobody@example.com";
  check(pump_until(log_has_refusal, 30000), "the page's own mailto: is refused and logged");
  Browser_Destroy(browser);
}

static int frames_loaded(void) {
  return g_frames_loaded > 0;
}

/* A browser showing /frames.html (with `hash`), kept above other programs' windows. */
static int show_frames_page(const wchar_t* hash) {
  wchar_t url[128];
  int browser = make_browser();
  check(browser > 0, "the browser exists");
  if (!browser)
    return 0;
  keep_on_top(g_host);
  /* Cleared before navigating, so a load counted for an earlier page cannot end the wait. */
  InterlockedExchange(&g_frames_loaded, 0);
  _snwprintf(url, 128, L"http://127.0.0.1:%d/frames.html%ls", g_port, hash);
  Browser_NavigateW(browser, url);
  check(pump_until(frames_loaded, 30000), "the page and its sub-frame loaded");
  return browser;
}

/* The scenario sets click, the driving thread fills the rest, and the scenario reads it after
   drive returns. A step that is not reached leaves its flag at 0, so the matching check fails. */
struct menu_drive {
  POINT click; /* screen point inside the sub-frame */
  wchar_t url[512];
  int items_shown, dialog_shown, dialog_closed;
};

/* Runs on the thread of drive and gives up at the first missing window. Its waits are at most 20 +
   20 + 10 seconds, which fits in the minute the scenario allows. */
static void drive_menu(void* param) {
  struct menu_drive* d = (struct menu_drive*)param;
  HWND menu_window, dialog;
  HMENU menu;
  int index;
  RECT item;
  ui_click(d->click.x, d->click.y, 'R');
  /* "#32768" is the window class Windows uses for popup menus, and "#32770" below is the one for
     dialogs. */
  menu_window = ui_wait_window(L"#32768", NULL, 20000);
  menu = menu_window ? ui_popup_menu(menu_window) : NULL;
  if (!menu)
    return;
  d->items_shown = ui_menu_index(menu, L"刷新") >= 0 && ui_menu_index(menu, L"查看网址") >= 0;
  ui_save_screenshot(g_host, L"context-menu.bmp");
  index = ui_menu_index(menu, L"查看网址");
  if (index < 0 || !GetMenuItemRect(menu_window, menu, (UINT)index, &item))
    return;
  /* GetMenuItemRect gives screen coordinates, so the middle of the item can be clicked without
     conversion. */
  ui_click((item.left + item.right) / 2, (item.top + item.bottom) / 2, 'L');
  dialog = ui_wait_window(L"#32770", L"网址信息", 20000);
  if (!dialog)
    return;
  d->dialog_shown = 1;
  ui_text(GetDlgItem(dialog, 107), d->url, 512);
  ui_save_screenshot(dialog, L"url-dialog.bmp");
  /* Counts as closed only when the key was delivered and the window is gone within 10 seconds. */
  d->dialog_closed = ui_key(dialog, VK_ESCAPE) && ui_wait_gone(dialog, 10000);
}

static void scenario_menu(void) {
  struct menu_drive d;
  wchar_t expected[128];
  int browser = show_frames_page(L"");
  if (!browser)
    return;
  memset(&d, 0, sizeof(d));
  /* The point (100, 100) lies inside the 320 by 200 sub-frame. It is converted below because the
     click needs screen coordinates. */
  d.click.x = 100;
  d.click.y = 100;
  ClientToScreen(g_host, &d.click);
  check(drive(drive_menu, &d, 60000), "the menu was driven within a minute");
  check(d.items_shown, "a right-click shows the menu with \"刷新\" and \"查看网址\"");
  check(d.dialog_shown, "\"查看网址\" shows the URL dialog");
  /* Expects inner.html and not frames.html, so a dialog that showed the main page's address would
     fail. */
  _snwprintf(expected, 128, L"http://127.0.0.1:%d/inner.html", g_port);
  printf("INFO dialog URL %ls\n", d.url);
  check(wcscmp(d.url, expected) == 0, "the dialog shows the sub-frame's URL");
  check(d.dialog_closed, "Escape closes the dialog");
  Browser_Destroy(browser);
}

/* The mailto handler this program registers for itself. */
static int record_mailto(const char* url) {
  wchar_t path[MAX_PATH];
  wchar_t* slash;
  FILE* out;
  /* The path comes from the program file because the system may start the handler in another
     directory. marker_written uses the current directory, so the scenario has to be started from
     the program's own folder. */
  GetModuleFileNameW(NULL, path, MAX_PATH);
  slash = wcsrchr(path, L'\\');
  if (!slash)
    return 1;
  wcscpy(slash + 1, L"mailto-marker.txt");
  /* Appending keeps a line for each launch, so an unwanted second address stays visible next to
     the first. */
  out = _wfopen(path, L"a");
  if (!out)
    return 1;
  fprintf(out, "%s\n", url);
  /* The text may still be buffered until fclose, so its result decides whether the write
     succeeded. */
  return fclose(out) == 0 ? 0 : 1;
}

static char g_marker[1024];
static int marker_written(void) {
  FILE* in = fopen("mailto-marker.txt", "r");
  size_t n;
  if (!in)
    return 0;
  n = fread(g_marker, 1, sizeof(g_marker) - 1, in);
  fclose(in);
  g_marker[n] = '\0';
  /* The newline is written last, so a file caught while still incomplete does not count yet. */
  return strchr(g_marker, '\n') != NULL;
}

/* Reads the log afresh on each call, but only its first 1 MiB less one byte; later text is not
   found. A log that does not exist yet counts as no match, which lets callers poll. The buffer is
   static because it is too large for the stack. */
int log_has(const char* text) {
  FILE* in = fopen("log\\dozurezu\\DoZurEzu.log", "rb");
  static char log[1 << 20];
  size_t n;
  if (!in)
    return 0;
  n = fread(log, 1, sizeof(log) - 1, in);
  fclose(in);
  log[n] = '\0';
  return strstr(log, text) != NULL;
}

static int log_has_refusal(void) {
  char line[512];
  /* The closing newline ties the match to the end of the URL, so a longer address with the same
     beginning does not count. */
  _snprintf(line, sizeof(line), "OnProtocolExecution refused, not started by the user, url=%s\n",
            g_refused_url);
  line[sizeof(line) - 1] = '\0';
  return log_has(line);
}

static void scenario_mailto(void) {
  int browser;
  /* The middle of the link in client coordinates: it spans 0 to 320 across and 260 to 380 down. */
  POINT link = {160, 320};
  check(register_protocol_handler(L"mailto", L"record-mailto"),
        "a mailto handler is registered in this prefix");
  /* The handler appends, so a marker left by an earlier run would end the wait at once and spoil
     the comparison. */
  DeleteFileW(L"mailto-marker.txt");
  browser = show_frames_page(L"#script-mailto");
  if (!browser)
    return;
  /* The page's own jump is refused before anything is clicked. */
  g_refused_url = "mailto:script@example.com";
  check(pump_until(log_has_refusal, 30000), "the script-started mailto: is refused and logged");
  ClientToScreen(g_host, &link);
  ui_click(link.x, link.y, 'L');
  check(pump_until(marker_written, 30000), "the clicked mailto: reached the system's handler");
  printf("INFO handler got %s", g_marker);
  /* Compares the whole file, so the script's address arriving first or alongside would fail the
     check. */
  check(strcmp(g_marker, "mailto:clicked@example.com\n") == 0,
        "the handler got the clicked address, and only that one");
  Browser_Destroy(browser);
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "useragent";
  if (is_marker_tool())
    return run_marker_tool();
  /* In this mode the program is a second process started by the system while the scenario waits.
     It records the URL and exits before any server, window or browser is set up. */
  if (strcmp(scenario, "record-mailto") == 0)
    return record_mailto(argc > 2 ? argv[2] : "");
  /* argv[1] exists here because the default scenario is a different word, so argc - 2 is never
     negative. */
  if (strcmp(scenario, "record-protocol") == 0)
    return record_protocol(argc - 2, argv + 2);
  /* Comes before any browser exists, because on_event needs the lock that server_start
     initialises. */
  g_port = server_start();
  check(g_port > 0, "the loopback server listens");
  g_host = create_host_window();
  /* The proxy scenario makes its preparations before the browser library is initialised, and ends
     here if they fail. */
  if (strcmp(scenario, "proxy") == 0 && !proxy_prepare()) {
    check(0, "the proxy and the user's settings are in place");
    return check_result();
  }
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 1;
  }
  {
    const wchar_t* methods[] = {L"echo"};
    check(Browser_RegisterMethodsW(L"external", methods, 1) == DZ_OK, "methods registered");
  }
  if (strcmp(scenario, "useragent") == 0)
    scenario_useragent();
  else if (strcmp(scenario, "menu") == 0)
    scenario_menu();
  else if (strcmp(scenario, "mailto") == 0)
    scenario_mailto();
  else if (strcmp(scenario, "protocols") == 0)
    scenario_protocols();
  else if (strcmp(scenario, "proxy") == 0)
    scenario_proxy();
  else
    check(0, "unknown scenario");
  /* The browser library goes down first, then the proxy scenario finishes, and the page server
     stops last, so it stays available until the browsers are gone. An unknown scenario passes
     through here too, with its failed check already recorded. */
  Browser_Shutdown();
  if (strcmp(scenario, "proxy") == 0)
    proxy_finish();
  server_stop();
  return check_result();
}

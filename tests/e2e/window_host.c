/* Browsers in host windows, with real browsers: include/DoZurEzu.h and the import library only.
 * Usage: window_host <scenario> <page-url>; prints "CHECK ok|FAIL <what>" lines and exits 0 when
 * every check held. The page is window_page.html: four coloured quadrants and a white 60x60 mark
 * in the bottom-right corner.
 * Scenarios:
 *   paint-move      painted, moved and resized with Browser_MoveWindow, destroyed
 *   ready-by-page   the page's ready signal shows the hidden browser window
 *   ready-by-load-end  without a request callback the end of the load shows it
 *   ready-slow      a page held back by a loopback server: the timer shows the window meanwhile
 *   bad-parent      creation refused for a null, destroyed or made-up parent window
 *   bad-handles     every browser export with handles never issued, 0 and -1; null texts;
 *                   Browser_Destroy twice and after the close
 *   threads         exports from four host threads at once, then a destroy among them
 *   host-first      the host destroys its window before Browser_Destroy
 *   host-first-early  the same while the browser is still being created
 *   shutdown-two-hosts  Browser_Shutdown with open browsers in two host windows
 *   no-methods      no methods registered: the handle makes no browser and is destroyed at once
 *   background      Browser_SetBackgroundColor seen on the screen */
#include <winsock2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"

/* Timer granularity allowed below the 3000 ms of the show timer. */
#define SLACK_MS 100

/* The window that start_browser and open_blank put browsers into. shutdown_two_hosts points it at
   a second window after the first browser is made, so it keeps the first one in a local. */
static HWND g_host;
static int g_browser;
static const char* g_url;
/* One counter for each event index from 0 to 8, raised by on_event for all browsers together. The
   scenarios compare totals to show that a closed browser has gone quiet. */
static volatile LONG g_events[9];
static char g_last_load_url[1024];
static int g_ready_requests;
/* Whether the window was visible at the moment the latest ready signal was handled. It is taken
   inside the callback, since a later look could not tell which of the two came first. */
static int g_ready_seen_visible;
static DWORD g_navigate_tick;
/* -1 until the expected page reports its load end, then 0 or 1 for that first report. Later loads
   do not overwrite it. */
static int g_visible_at_load_end = -1;
/* The exact address navigate asked for. on_event compares whole strings, so load ends of other
   pages, such as an initial blank page, do not count as the expected one. */
static char g_expect_url[1024];
/* Nothing sets this back to 0. Once one page has loaded, a second navigation needs a test of its
   own, as g_again_loaded and g_final_loaded have. */
static int g_expected_loaded;

/* ---- Host callbacks ------------------------------------------------------------------------ */

static void copy_json_text(const char* json, const char* key, char* out, size_t size) {
  /* key must include the value's opening quote, because the copy starts right after it and runs to
     the next quote: from {"url":"about:blank"} the key "url":" yields about:blank. Escapes are not
     undone, and the copy is cut to size - 1 characters. A missing key or null json gives an empty
     text. */
  const char* at = json ? strstr(json, key) : NULL;
  size_t n = 0;
  out[0] = '\0';
  if (!at)
    return;
  at += strlen(key);
  while (at[n] && at[n] != '"' && n + 1 < size)
    ++n;
  memcpy(out, at, n);
  out[n] = '\0';
}

static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {
  /* The index is used on g_events, which has nine places, so other values are dropped first. */
  if (index < 0 || index > 8)
    return;
  InterlockedIncrement(&g_events[index]);
  if (index == 1) {
    HWND view = Browser_GetBrowserWnd(g_browser);
    copy_json_text(json, "\"url\":\"", g_last_load_url, sizeof(g_last_load_url));
    /* The address has already been stored above, even if it is not the expected one; the tests for
       "?again" and "?final" rely on that. */
    if (strcmp(g_last_load_url, g_expect_url) != 0)
      return;
    g_expected_loaded = 1;
    if (g_visible_at_load_end < 0)
      g_visible_at_load_end = view && IsWindowVisible(view);
    printf("EVENT load end %s\n", g_last_load_url);
    fflush(stdout);
  }
}

static void CDECL on_request(long long id,
                             const char* request,
                             int session,
                             DZ_ResponseFunction respond,
                             void* user) {
  /* The quotes are part of the search, so the method name must stand as a whole string in the
     request. */
  if (strstr(request, "\"external._OnDOMContentLoaded\"")) {
    HWND view = Browser_GetBrowserWnd(g_browser);
    ++g_ready_requests;
    g_ready_seen_visible = view && IsWindowVisible(view);
    printf("INFO ready signal after %lu ms, window %s\n", GetTickCount() - g_navigate_tick,
           g_ready_seen_visible ? "shown" : "hidden");
    fflush(stdout);
  }
  /* Each query gets an empty answer at once, the ready signal included, so none is left open by
     the host. */
  respond(id, 0, L"");
}

/* ---- Set-up -------------------------------------------------------------------------------- */

static int initialise(int with_methods) {
  /* Returns 0 after a failed check has been recorded, which lets main end with check_result
     without running a scenario. Passing 0 for with_methods leaves "external" empty for the
     no-methods scenario. */
  const wchar_t* methods[] = {L"ping"};
  g_host = create_host_window();
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 0;
  }
  /* A browser is only created when the object "external" has methods. */
  if (with_methods)
    check(Browser_RegisterMethodsW(L"external", methods, 1) == DZ_OK, "methods registered");
  return 1;
}

/* Called between creation and navigation, so that the callbacks are in place before the page under
   test begins to load. Without requests the page's ready signal has no listener, which
   ready_by_load_end needs. */
static void register_callbacks(int browser, int with_requests) {
  unsigned i;
  for (i = 0; i <= 8; ++i)
    Browser_RegisterEventNotify(browser, i, on_event, NULL);
  if (with_requests)
    Browser_RegisterRequest2(browser, on_request, NULL);
}

/* Loads url in the browser; loaded() answers once it has. */
static void navigate(const char* url) {
  /* The tick and the expected address are set before the call, since the callbacks read both once
     the load is under way. The copy stops one short of the buffer, whose last byte stays zero from
     static storage. */
  g_navigate_tick = GetTickCount();
  strncpy(g_expect_url, url, sizeof(g_expect_url) - 1);
  Browser_Navigate(g_browser, url);
}

/* g_browser is assigned before the callbacks are registered because on_event and on_request look
   up the window through it. Each call replaces the handle, so the helpers below speak of the
   latest browser. */
static int start_browser(RECT rect, BOOL no_initial_page, int with_requests, const char* url) {
  g_browser = Browser_CreateEx(g_host, rect, no_initial_page);
  check(g_browser > 0, "the browser has a handle");
  register_callbacks(g_browser, with_requests);
  navigate(url);
  return g_browser;
}

/* The page of start_browser has loaded (event 1 with its address). */
static int loaded(void) {
  return g_expected_loaded;
}

/* Refreshed by view_visible at each poll, even while the window is still hidden, and NULL as long
   as there is none. The painting and placement tests use it without looking it up again. */
static HWND g_view;
static int view_visible(void) {
  g_view = Browser_GetBrowserWnd(g_browser);
  return g_view && IsWindowVisible(g_view);
}

/* All events reported so far. */
static LONG total_events(void) {
  LONG total = 0;
  int i;
  for (i = 0; i <= 8; ++i)
    total += g_events[i];
  return total;
}

/* ---- The library's log, read afresh for each question --------------------------------------- */

static char* g_log;
/* Reads the log below the program's own folder into one heap buffer and keeps it until forget_log.
   A log that is missing or cannot be read in full counts as empty, so a search in it finds
   nothing. */
static const char* read_log(void) {
  char path[MAX_PATH];
  char* slash;
  FILE* file;
  long size;
  if (g_log)
    return g_log;
  GetModuleFileNameA(NULL, path, MAX_PATH);
  slash = strrchr(path, '\\');
  if (!slash)
    return "";
  strcpy(slash + 1, "log\\dozurezu\\DoZurEzu.log");
  file = fopen(path, "rb");
  if (!file)
    return "";
  fseek(file, 0, SEEK_END);
  size = ftell(file);
  fseek(file, 0, SEEK_SET);
  /* The extra zeroed byte ends the text, which strstr needs. */
  g_log = calloc((size_t)size + 1, 1);
  if (g_log && fread(g_log, 1, (size_t)size, file) != (size_t)size)
    g_log[0] = '\0';
  fclose(file);
  return g_log ? g_log : "";
}
static void forget_log(void) {
  free(g_log);
  g_log = NULL;
}
static int log_has(const char* text) {
  /* The search must finish before forget_log frees the buffer. Dropping it after each question
     lets a polling caller see lines written since the last one. */
  int found = strstr(read_log(), text) != NULL;
  forget_log();
  return found;
}

/* pump_until takes a test without arguments, so the wanted line is handed over in this global.
   Call expect_closed_line before browser_closed, and again for another handle. */
static char g_closed_line[64];
static int browser_closed(void) {
  return log_has(g_closed_line);
}
static void expect_closed_line(int browser) {
  /* The comma after the number keeps handle 1 from matching a line about handle 12. */
  sprintf(g_closed_line, "BrowserManager::OnBrowserClosed hBrowser=%d,", browser);
}

/* ---- Placement and painting ---------------------------------------------------------------- */

/* The browser window's rectangle in the host's client coordinates. */
static RECT placement(HWND view) {
  RECT rect;
  GetWindowRect(view, &rect);
  /* The rectangle is converted as two points, its corners. With the host's client area at (100,50)
     on the screen, a window at (130,70)-(730,520) becomes (30,20)-(630,470). */
  MapWindowPoints(HWND_DESKTOP, GetParent(view), (POINT*)&rect, 2);
  return rect;
}

/* placed compares all four edges with it, while layout_painted takes just its width and height.
   Scenarios that check painting alone may therefore set it without a placement check. */
static RECT g_want;
static int placed(void) {
  RECT now = placement(g_view);
  return EqualRect(&now, &g_want);
}

/* The page laid out at the browser window's size: quadrants at their places and the mark, of a
 * fixed size, in the bottom-right corner. A picture of another size merely stretched shows the
 * mark at another size and fails one of the two corner samples. */
static int layout_painted(void) {
  /* At 320x240 the samples are (80,60), (240,60), (80,180), (230,210) and (290,210). The last is
     the middle of the mark, which covers x from 260 and y from 180; the one before it lies 30
     pixels left of the mark, still in the fourth quadrant. */
  int w = g_want.right - g_want.left, h = g_want.bottom - g_want.top;
  keep_on_top(g_host);
  return near_colour(pixel_of(g_view, w / 4, h / 4), 0xe0, 0x20, 0x20) &&
         near_colour(pixel_of(g_view, 3 * w / 4, h / 4), 0x20, 0xc0, 0x20) &&
         near_colour(pixel_of(g_view, w / 4, 3 * h / 4), 0x20, 0x40, 0xe0) &&
         near_colour(pixel_of(g_view, w - 90, h - 30), 0xe0, 0xe0, 0x20) &&
         near_colour(pixel_of(g_view, w - 30, h - 30), 0xff, 0xff, 0xff);
}

/* A point in the host's client coordinates that a browser window has covered and should have given
   back. */
static POINT g_host_point;
static int host_black_at_point(void) {
  keep_on_top(g_host);
  return near_colour(pixel_of(g_host, g_host_point.x, g_host_point.y), 0, 0, 0);
}

static void expect_layout(const char* what, RECT rect) {
  char text[160];
  /* g_want must be set before either wait, and g_view must already hold the window. The place is
     awaited first; the picture gets longer because the page has to be laid out and drawn again at
     the new size. */
  g_want = rect;
  sprintf(text, "%s: the browser window is at (%ld,%ld)-(%ld,%ld) of the host", what, rect.left,
          rect.top, rect.right, rect.bottom);
  check(pump_until(placed, 5000), text);
  sprintf(text, "%s: the page is painted at %ldx%ld", what, rect.right - rect.left,
          rect.bottom - rect.top);
  check(pump_until(layout_painted, 15000), text);
}

/* ---- Scenarios ----------------------------------------------------------------------------- */

static void paint_move(void) {
  RECT first = {0, 0, 320, 240}, larger = {30, 20, 630, 470}, smaller = {100, 100, 300, 250};
  LONG events_before;
  char after[1100];

  start_browser(first, FALSE, 1, g_url);
  check(pump_until(loaded, 30000), "the page loads (event 1)");
  check(pump_until(view_visible, 10000), "the page showed the browser window");
  /* The remaining steps all work on the window, so there is nothing to test without one; the
     failed check above already records it. */
  if (!g_view)
    return;
  check(GetParent(g_view) == g_host, "the browser window is a child of the host window");
  expect_layout("created", first);

  Browser_MoveWindow(g_browser, larger);
  expect_layout("moved and enlarged", larger);
  Browser_MoveWindow(g_browser, smaller);
  expect_layout("moved and reduced", smaller);
  /* (20,20) was covered by the first rectangle but lies outside both later ones, which begin at x
     30 and x 100. Black there shows that the vacated part was repainted. */
  g_host_point.x = 20;
  g_host_point.y = 20;
  check(pump_until(host_black_at_point, 5000), "the host shows where the browser was");

  Browser_Destroy(g_browser);
  /* The lookup must fail as soon as Browser_Destroy returns. The close itself may come later,
     which is why the log is polled after this. */
  check(Browser_GetBrowserWnd(g_browser) == NULL, "after Browser_Destroy the handle has no window");
  expect_closed_line(g_browser);
  check(pump_until(browser_closed, 15000), "the browser closes");
  check(!IsWindow(g_view), "the browser window is gone");
  check(IsWindow(g_host) && IsWindowVisible(g_host), "the host window remains");
  /* The middle of the last rectangle: (100 + 300) / 2 = 200 and (100 + 250) / 2 = 175. */
  g_host_point.x = 200;
  g_host_point.y = 175;
  check(pump_until(host_black_at_point, 5000), "the host repaints where the browser window was");

  /* The handle is dead: every call is refused without effect. */
  events_before = total_events();
  /* The suffix also serves main, which searches the log for "after-destroy" once the library has
     shut down and fails if the address turns up there. */
  sprintf(after, "%s?after-destroy", g_url);
  Browser_Navigate(g_browser, after);
  Browser_MoveWindow(g_browser, first);
  Browser_ExecuteJavaScript(g_browser, "document.title = 'after destroy'");
  Browser_SetZoomLevel(g_browser, 1.0, 0);
  Browser_Refresh(g_browser);
  check(!Browser_CanGoBack(g_browser), "a destroyed browser cannot go back");
  check(Browser_RegisterEventNotify(g_browser, 2, on_event, NULL) == 0,
        "a destroyed browser takes no callback");
  check(Browser_GetBrowserWnd(g_browser) == NULL, "a destroyed browser has no window");
  /* Late events get a second to arrive before the totals are compared; comparing at once would
     miss them. */
  pump_until(NULL, 1000);
  check(total_events() == events_before, "a destroyed browser reports nothing");
}

/* Browser_SetBackgroundColor, read from the screen: pages without a background of their own in
 * browsers created after the call show the colour; a browser created before keeps white; a
 * page's own background is still drawn. The colour's red and blue differ, so that swapped bytes
 * show. */
static HWND g_watched;
/* The point and colour that watched_shows_colour tests, set by shows_colour because the test
   function takes no arguments. */
static int g_want_x, g_want_y, g_want_r, g_want_g, g_want_b;
static int watched_shown(void) {
  return IsWindow(g_watched) && IsWindowVisible(g_watched);
}
static int watched_shows_colour(void) {
  return near_colour(pixel_of(g_watched, g_want_x, g_want_y), g_want_r, g_want_g, g_want_b);
}
static int shows_colour(HWND view, int x, int y, int r, int g, int b) {
  g_watched = view;
  g_want_x = x, g_want_y = y, g_want_r = r, g_want_g = g, g_want_b = b;
  if (pump_until(watched_shows_colour, 15000))
    return 1;
  {
    /* Sampled again after the wait has failed, so the line tells what was on the screen at the end
       of the 15 seconds. */
    COLORREF seen = pixel_of(view, x, y);
    printf("INFO at %d,%d: %02x%02x%02x, not %02x%02x%02x\n", x, y, GetRValue(seen),
           GetGValue(seen), GetBValue(seen), r, g, b);
  }
  return 0;
}

static HWND open_blank(RECT rect) {
  const int browser = Browser_CreateEx(g_host, rect, FALSE); /* starts at about:blank */
  HWND view = NULL;
  DWORD start = GetTickCount();
  check(browser > 0, "the browser has a handle");
  register_callbacks(browser, 0);
  /* The window does not have to exist when Browser_CreateEx returns, so it is looked up again
     after each 50 ms of pumping, for up to 30 seconds. */
  while (!view && GetTickCount() - start < 30000) {
    pump_until(NULL, 50);
    view = Browser_GetBrowserWnd(browser);
  }
  g_watched = view;
  check(view && pump_until(watched_shown, 15000), "its window shows");
  /* The browser opened last becomes the current one, so a following navigate acts on it. */
  g_browser = browser;
  return view;
}

static void background(void) {
  /* The two browsers lie side by side, so both stay in view and can be sampled without moving
     either. */
  RECT left = {0, 0, 320, 240}, right = {320, 0, 640, 240};
  HWND before, after;
  keep_on_top(g_host);
  before = open_blank(left);
  /* The call comes after the first browser's window has been awaited and before the second browser
     is made; the checks for white and for the new colour depend on this order. */
  Browser_SetBackgroundColor(RGB(0x30, 0x70, 0xd0));
  after = open_blank(right);
  check(shows_colour(after, 160, 120, 0x30, 0x70, 0xd0),
        "a page without a background shows the colour set before its browser was created");
  /* Both points lie 5 pixels in from opposite corners of the 320x240 view, so a background that
     fills just part of it is noticed. */
  check(shows_colour(after, 5, 5, 0x30, 0x70, 0xd0) &&
            shows_colour(after, 314, 234, 0x30, 0x70, 0xd0),
        "from corner to corner");
  check(shows_colour(before, 160, 120, 0xff, 0xff, 0xff), "a browser created earlier keeps white");
  /* This navigates the right-hand browser, the one open_blank made last. The point (40,40) checked
     below lies in the page's red quadrant. */
  navigate(g_url);
  check(pump_until(loaded, 30000), "the quadrant page loads");
  check(shows_colour(after, 40, 40, 0xe0, 0x20, 0x20), "a page's own background is drawn");
}

/* Watches the browser window from the navigation on and answers when it was first seen shown,
 * in milliseconds after the navigation, or -1. The window exists before its first navigation
 * starts the show timer; it must still be hidden about a second after it appeared. */
static int g_hidden_at_one_second;
/* Needs navigate to have run, because the result counts from g_navigate_tick. The time limit
   counts from the call itself. */
static int watch_until_shown(DWORD timeout_ms) {
  DWORD start = GetTickCount(), appeared = 0;
  while (GetTickCount() - start < timeout_ms) {
    DWORD now = GetTickCount();
    /* This also refreshes g_view, which the next test uses to note when the window first existed. */
    if (view_visible())
      return (int)(now - g_navigate_tick);
    if (g_view && !appeared)
      appeared = now;
    /* Reached only while the window is still hidden. For a window that appeared at 200 ms, a poll
       at 1110 ms sees an age of 910 ms and sets the flag; the wide range up to 2500 ms tolerates a
       pump that returns late. */
    if (appeared && now - appeared >= 900 && now - appeared < 2500)
      g_hidden_at_one_second = 1;
    pump_until(NULL, 5);
  }
  return -1;
}

static void check_shown_by_timer(int shown_after) {
  char text[160];
  printf("INFO the browser window was shown %d ms after the navigation\n", shown_after);
  check(g_hidden_at_one_second, "the browser window is still hidden about 1 s after it appeared");
  check(shown_after >= 0, "the timer shows the browser window");
  sprintf(text, "the browser window stays hidden until the 3 s timer (shown after %d ms)",
          shown_after);
  /* The limit is 3000 - 100 = 2900 ms: a window shown after 2910 ms passes and one shown after
     2850 ms fails. The -1 of a window that was not seen fails here as well. */
  check(shown_after >= 3000 - SLACK_MS, text);
  pump_until(NULL, 1000);
  check(view_visible(), "the browser window stays shown");
}

static void ready_by_page(void) {
  RECT rect = {0, 0, 640, 480};
  start_browser(rect, TRUE, 1, g_url);
  check(pump_until(loaded, 30000), "the page loads (event 1)");
  check(pump_until(view_visible, 10000), "the browser window is shown");
  check(g_ready_requests >= 1, "the page's ready signal reaches the host");
  /* The order matters to a host that touches its window in the callback: the library has to show
     the window before it passes the signal on. */
  check(g_ready_seen_visible, "the window is already shown when the host hears the ready signal");
  g_want = rect;
  check(pump_until(layout_painted, 15000), "the page is painted");
}

/* Without a request callback the page's ready signal reaches no one: the end of the load shows
 * the window. */
static void ready_by_load_end(void) {
  RECT rect = {0, 0, 640, 480};
  start_browser(rect, TRUE, 0, g_url);
  check(pump_until(loaded, 30000), "the page loads (event 1)");
  /* Compared with 1 rather than tested for non-zero, because -1 means that no expected load end
     was seen. */
  check(g_visible_at_load_end == 1,
        "the window is already shown when the host hears of the load end");
  check(g_ready_requests == 0, "no ready signal reached the host");
  g_want = rect;
  /* This scenario does not poll view_visible, so g_view has to be filled here before the painting
     test reads it. */
  g_view = Browser_GetBrowserWnd(g_browser);
  check(pump_until(layout_painted, 15000), "the page is painted");
}

/* A loopback server that holds the page back until the host releases it. */
static SOCKET g_listener = INVALID_SOCKET;
/* A manual-reset event: once set it stays set, so held connections go on and later ones do not
   wait. */
static HANDLE g_release;
static volatile LONG g_held;
/* Set after the page has been sent, so that ready_slow can show that the window appeared while the
   page was still held back. */
static volatile LONG g_answered;

static DWORD WINAPI serve_connection(LPVOID arg) {
  static const char page[] =
      "<!doctype html><html><head><title>slow</title></head>"
      "<body style='margin:0;background:#ff8800'></body></html>";
  static const char missing[] =
      "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  SOCKET s = (SOCKET)(UINT_PTR)arg;
  char request[4096];
  int got = 0, n;
  DWORD timeout = 10000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof(timeout));
  /* A request may arrive in several pieces, so reading goes on to the blank line that ends its
     header. One byte is kept free for the terminator; a full buffer, a closed connection or 10
     seconds of silence ends the loop too. */
  while (got < (int)sizeof(request) - 1) {
    n = recv(s, request + got, (int)sizeof(request) - 1 - got, 0);
    if (n <= 0)
      break;
    got += n;
    request[got] = '\0';
    if (strstr(request, "\r\n\r\n"))
      break;
  }
  request[got] = '\0';
  if (strncmp(request, "GET /slow", 9) == 0) {
    char head[160];
    /* Set before the wait, so the host can report that the request had arrived. The wait is
       limited to a minute, so the thread ends even if no release comes. */
    InterlockedExchange(&g_held, 1);
    WaitForSingleObject(g_release, 60000);
    sprintf(head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %u\r\n"
            "Connection: close\r\n\r\n",
            (unsigned)(sizeof(page) - 1));
    send(s, head, (int)strlen(head), 0);
    send(s, page, (int)sizeof(page) - 1, 0);
    InterlockedExchange(&g_answered, 1);
  } else if (got > 0) {
    /* Other requests, for an icon for example, are answered at once and not held. A connection
       that sent nothing is closed without an answer. */
    send(s, missing, (int)sizeof(missing) - 1, 0);
  }
  shutdown(s, SD_SEND);
  closesocket(s);
  return 0;
}

static DWORD WINAPI serve(LPVOID unused) {
  for (;;) {
    SOCKET s = accept(g_listener, NULL, NULL);
    HANDLE thread;
    /* accept fails once stop_server closes the listener, and that is how this loop ends. */
    if (s == INVALID_SOCKET)
      return 0;
    thread = CreateThread(NULL, 0, serve_connection, (LPVOID)(UINT_PTR)s, 0, NULL);
    /* Closing the handle does not stop the thread; it owns the socket from here on. If no thread
       could be made, the socket is closed here instead. */
    if (thread)
      CloseHandle(thread);
    else
      closesocket(s);
  }
}

/* Returns the port in host byte order, or 0 if a step failed. */
static int start_server(HANDLE* thread) {
  WSADATA wsa;
  struct sockaddr_in address;
  int length = sizeof(address);
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
    return 0;
  g_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  /* Port 0 lets the system pick a free one, and getsockname below reads which it was, so runs side
     by side do not compete for a fixed port. */
  address.sin_port = 0;
  if (g_listener == INVALID_SOCKET || bind(g_listener, (struct sockaddr*)&address, length) != 0 ||
      listen(g_listener, 8) != 0 ||
      getsockname(g_listener, (struct sockaddr*)&address, &length) != 0)
    return 0;
  /* The event must exist before the accepting thread starts, because a connection may wait on it
     right away. */
  g_release = CreateEventW(NULL, TRUE, FALSE, NULL);
  *thread = CreateThread(NULL, 0, serve, NULL, 0, NULL);
  return *thread ? ntohs(address.sin_port) : 0;
}

static void stop_server(HANDLE thread) {
  /* Releasing comes first so that a connection still held can finish; closing the listener then
     ends the accept loop, and the wait confirms it. */
  SetEvent(g_release);
  closesocket(g_listener);
  check(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0, "the loopback server stops");
  CloseHandle(thread);
  WSACleanup();
}

static int orange_painted(void) {
  keep_on_top(g_host);
  /* The middle of the 640x480 view, in the background colour of the page that serve_connection
     sends. */
  return near_colour(pixel_of(g_view, 320, 240), 0xff, 0x88, 0x00);
}

static void ready_slow(void) {
  RECT rect = {0, 0, 640, 480};
  HANDLE server = NULL;
  int port = start_server(&server);
  char url[64];
  int shown_after;
  check(port > 0, "the loopback server listens");
  if (port <= 0)
    return;
  sprintf(url, "http://127.0.0.1:%d/slow", port);
  start_browser(rect, TRUE, 1, url);
  shown_after = watch_until_shown(30000);
  printf("INFO the server %s the request when the window showed\n",
         g_held ? "held" : "had not seen");
  /* These checks and the timer check stand before the release below. After it the page could load
     and show the window itself, and the result would say nothing about the timer. */
  check(!g_answered, "the page was still held back when the window showed");
  check(g_ready_requests == 0, "no ready signal came before the window showed");
  check_shown_by_timer(shown_after);
  SetEvent(g_release);
  check(pump_until(loaded, 30000), "the released page loads (event 1)");
  check(pump_until(view_visible, 1000), "the browser window is still shown");
  check(pump_until(orange_painted, 15000), "the released page is painted");
  stop_server(server);
}

static void bad_parent(void) {
  RECT rect = {0, 0, 320, 240};
  HWND gone = create_host_window();
  HWND parents[3];
  const char* names[3] = {"a null parent", "a destroyed parent", "a made-up parent"};
  char text[128];
  int i;
  /* The handle named a real window a moment ago, which makes it a different case from the number
     that was made up. */
  DestroyWindow(gone);
  parents[0] = NULL;
  parents[1] = gone;
  parents[2] = (HWND)(UINT_PTR)0x7f5a3c10;
  for (i = 0; i < 3; ++i) {
    sprintf(text, "Browser_Create with %s is refused", names[i]);
    check(Browser_Create(parents[i], rect) == 0, text);
    sprintf(text, "Browser_CreateEx with %s is refused", names[i]);
    check(Browser_CreateEx(parents[i], rect, TRUE) == 0, text);
    sprintf(text, "Browser_CreateEx2 with %s is refused", names[i]);
    check(Browser_CreateEx2(parents[i], rect, FALSE, L"suffix") == 0, text);
  }
  /* Refusals create nothing: the first browser that is made still gets the first handle. */
  g_browser = Browser_CreateEx2(g_host, rect, FALSE, NULL);
  /* Nine creations were refused by now, three for each parent. Had one of them used up a number,
     this handle would be higher than 1. */
  check(g_browser == 1, "a browser in a real window then gets handle 1");
  register_callbacks(g_browser, 1);
  navigate(g_url);
  check(pump_until(loaded, 30000), "that browser loads its page (event 1)");
}

/* Empty callbacks that merely give the registrations in call_everything a non-null function to be
   refused with. */
static void CDECL on_created(void* user) {}
static void CDECL on_load_end(const char* url, void* user) {}
static void CDECL on_title(const char* title, void* user) {}
static void CDECL on_crashed(int browser) {}
static void CDECL on_reload(int browser) {}
static void CDECL on_session(const char* text, int session, void* user) {}
static void CDECL
on_intercept(const char* url, DZ_SetResInterceptResult set, int user, void* context, int browser) {}

/* Every export that takes a browser handle, with a handle that names no live browser. Answers
 * the number of non-neutral results. */
static int call_everything(int handle) {
  RECT rect = {1, 2, 3, 4};
  /* Just the first four calls return something that can be judged. The others are checked by their
     lack of effect: on the live browser in bad_handles and in the log by main. */
  int wrong = 0;
  wrong += Browser_GetBrowserWnd(handle) != NULL;
  wrong += Browser_CanGoBack(handle) != 0;
  wrong += Browser_CanGoForward(handle) != 0;
  wrong += Browser_RegisterEventNotify(handle, 1, on_event, NULL) != 0;
  Browser_MoveWindow(handle, rect);
  Browser_NotifyShowWindow(handle, FALSE);
  Browser_SetActiveWindow(handle);
  Browser_SetFocus(handle, TRUE);
  Browser_SetNavigateCanTakeFocus(handle, FALSE);
  Browser_SetZoomLevel(handle, 2.0, 0);
  /* The "#bad-handle" mark is what main looks for in the log at the end of the run. */
  Browser_Navigate(handle, "about:blank#bad-handle");
  Browser_NavigateW(handle, L"about:blank#bad-handle");
  Browser_GoBack(handle);
  Browser_GoForward(handle);
  Browser_Refresh(handle);
  Browser_Stop(handle);
  Browser_ExecuteJavaScript(handle, "1");
  Browser_ExecuteJavaScriptEx(handle, "1", TRUE);
  Browser_ExecuteJavaScriptW(handle, L"1");
  Browser_RegisterCreated(handle, on_created, NULL);
  Browser_RegisterLoadEnd(handle, on_load_end, NULL);
  Browser_RegisterTitleChanged(handle, on_title, NULL);
  Browser_RegisterCrashed(handle, on_crashed);
  Browser_RegisterReload(handle, on_reload);
  Browser_RegisterSessionReleased(handle, on_session, NULL);
  Browser_RegisterRequest2(handle, on_request, NULL);
  Browser_RegisterResInterceptHandleEx(handle, on_intercept, NULL);
  Browser_ResponseQuery(handle, TRUE, L"answer", 1);
  Browser_AddQueryRef(handle, 1);
  Browser_ReleaseQueryRef(handle, 1);
  Browser_ReleaseQuery(handle, 1);
  if (handle != 0) /* 0 means every browser created afterwards */
    Browser_AppendUserAgent(handle, "bad-handle");
  Browser_Destroy(handle);
  return wrong;
}

/* The expected-page flag is already set by the first load, so the second navigation is recognised
   by its address. */
static int g_again_loaded(void) {
  return strstr(g_last_load_url, "?again") != NULL;
}

static void bad_handles(void) {
  RECT rect = {10, 10, 330, 250}, now;
  /* Zero, negative numbers, the next handle not yet given out while one browser is open, and the
     largest and smallest int. */
  const int handles[] = {0, -1, 2, 12345, 0x7fffffff, (int)0x80000000};
  char text[128], again[1100];
  unsigned i;

  start_browser(rect, FALSE, 1, g_url);
  check(pump_until(loaded, 30000), "the page loads (event 1)");
  check(pump_until(view_visible, 10000), "the browser window is shown");
  for (i = 0; i < sizeof(handles) / sizeof(handles[0]); ++i) {
    sprintf(text, "handle %d: every export answers neutrally", handles[i]);
    check(call_everything(handles[i]) == 0, text);
  }
  /* Null texts and callbacks on the live browser. */
  Browser_Navigate(g_browser, NULL);
  Browser_NavigateW(g_browser, NULL);
  Browser_ExecuteJavaScript(g_browser, NULL);
  Browser_ExecuteJavaScriptEx(g_browser, NULL, TRUE);
  Browser_ExecuteJavaScriptW(g_browser, NULL);
  Browser_ResponseQuery(g_browser, TRUE, NULL, 77);
  Browser_AppendUserAgent(g_browser, NULL);
  check(Browser_RegisterEventNotify(g_browser, 0, NULL, NULL) == 0, "a null callback is refused");
  /* Event indexes run from 0 to 8, so 9 is the first one beyond the range. */
  check(Browser_RegisterEventNotify(g_browser, 9, on_event, NULL) == 0, "event index 9 is refused");

  /* None of it touched the live browser. */
  g_view = Browser_GetBrowserWnd(g_browser);
  /* call_everything asked for a move to (1,2)-(3,4) and for hiding. If one of those calls had
     reached the live browser, its place or visibility would have changed here. */
  now = placement(g_view);
  check(EqualRect(&now, &rect), "the live browser window did not move");
  check(IsWindowVisible(g_view), "the live browser window is still shown");
  sprintf(again, "%s?again", g_url);
  Browser_Navigate(g_browser, again);
  check(pump_until(g_again_loaded, 30000), "the live browser still navigates");

  /* Destroy twice at once, then again after the close. */
  Browser_Destroy(g_browser);
  /* The second call comes straight after the first, when the close may still be under way; the one
     after the wait covers a browser whose close has been logged. */
  Browser_Destroy(g_browser);
  check(Browser_GetBrowserWnd(g_browser) == NULL, "after Browser_Destroy the handle has no window");
  expect_closed_line(g_browser);
  check(pump_until(browser_closed, 15000), "the browser closes");
  Browser_Destroy(g_browser);
  check(call_everything(g_browser) == 0, "the closed handle: every export answers neutrally");
  check(!IsWindow(g_view), "the browser window is gone");
  check(IsWindow(g_host), "the host window remains");
}

/* Four host threads call the exports on one browser while the home thread pumps. */
static volatile LONG g_stop_threads;
/* Each thread adds its number of rounds once, as it ends, so the total is complete after
   stop_threads and grows over both runs. */
static volatile LONG g_thread_calls;
static DWORD WINAPI hammer(LPVOID arg) {
  int id = (int)(INT_PTR)arg;
  unsigned n = 0;
  char url[1100];
  while (!g_stop_threads) {
    /* 40 divides 200 and 30 divides 150, so the left and top offsets cannot exceed what is added
       to the right and bottom. The rectangle stays between 400 and 560 wide and between 300 and
       420 high. */
    RECT rect = {(LONG)(n % 40), (LONG)(n % 30), (LONG)(400 + n % 200), (LONG)(300 + n % 150)};
    /* Adding the id shifts each thread by one case: with n at 0 the four threads take cases 0, 1,
       2 and 3, so different exports meet on the same browser. */
    switch ((n + (unsigned)id) % 8) {
      case 0:
        if (n % 24 == (unsigned)id) {
          sprintf(url, "%s?thread%d-%u", g_url, id, n);
          Browser_Navigate(g_browser, url);
        }
        break;
      case 1:
        Browser_MoveWindow(g_browser, rect);
        break;
      case 2:
      case 5:
        Browser_GetBrowserWnd(g_browser);
        break;
      case 3:
        Browser_ExecuteJavaScript(g_browser, "document.body.dataset.n = String(Date.now())");
        break;
      case 4:
        /* A thread comes here once in eight rounds, and bit 3 of n changes from one visit to the
           next, so the two values alternate. */
        Browser_SetZoomLevel(g_browser, (n & 8) ? 0.25 : -0.25, 1);
        break;
      case 6:
        Browser_CanGoBack(g_browser);
        break;
      case 7:
        /* Bit 4 changes every 16 rounds, so two visits in a row ask for the same state before it
           switches. */
        Browser_NotifyShowWindow(g_browser, (n & 16) ? FALSE : TRUE);
        break;
    }
    ++n;
    Sleep(2);
  }
  InterlockedExchangeAdd(&g_thread_calls, (LONG)n);
  return 0;
}

static HANDLE g_threads[4];
static void start_threads(void) {
  int i;
  /* Cleared before the threads are made, because threads runs them a second time and they would
     otherwise end at once. */
  g_stop_threads = 0;
  for (i = 0; i < 4; ++i)
    g_threads[i] = CreateThread(NULL, 0, hammer, (LPVOID)(INT_PTR)i, 0, NULL);
}
static int threads_done(void) {
  /* A wait of 0 ms only asks whether all four have ended, which makes it usable as a test for
     pump_until. */
  return WaitForMultipleObjects(4, g_threads, TRUE, 0) == WAIT_OBJECT_0;
}
static int stop_threads(void) {
  int i, ended;
  InterlockedExchange(&g_stop_threads, 1);
  /* The thread keeps pumping while it waits. A plain blocking wait would stall any call that needs
     this thread to handle a message, and would look like a deadlock. */
  ended = pump_until(threads_done, 30000);
  if (!ended) {
    check(0, "the host threads end (no deadlock)");
    fflush(stdout);
    ExitProcess(2); /* a deadlock: nothing sound is left to do */
  }
  for (i = 0; i < 4; ++i)
    CloseHandle(g_threads[i]);
  return ended;
}

static int g_final_loaded(void) {
  return strstr(g_last_load_url, "?final") != NULL;
}

static void threads(void) {
  RECT rect = {0, 0, 640, 480};
  char final_url[1100];
  LONG events_at_close;

  start_browser(rect, FALSE, 1, g_url);
  check(pump_until(loaded, 30000), "the page loads (event 1)");
  check(pump_until(view_visible, 10000), "the browser window is shown");

  start_threads();
  pump_until(NULL, 2000);
  check(stop_threads(), "four host threads called the exports for 2 s");
  printf("INFO %ld calls from the host threads\n", g_thread_calls);

  /* The browser came through intact. */
  Browser_NotifyShowWindow(g_browser, TRUE);
  /* The hammer threads stop at an arbitrary round, so visibility, zoom and place are all put back
     first; the pixel samples of expect_layout hold only for the page at its normal zoom. */
  Browser_SetZoomLevel(g_browser, 0.0, 0);
  Browser_MoveWindow(g_browser, rect);
  sprintf(final_url, "%s?final", g_url);
  Browser_Navigate(g_browser, final_url);
  check(pump_until(g_final_loaded, 30000), "the browser still navigates");
  g_view = Browser_GetBrowserWnd(g_browser);
  check(g_view && IsWindowVisible(g_view), "the browser window is still shown");
  expect_layout("after the threads", rect);

  /* Destroyed while the threads go on calling. */
  start_threads();
  pump_until(NULL, 800);
  Browser_Destroy(g_browser);
  check(Browser_GetBrowserWnd(g_browser) == NULL, "after Browser_Destroy the handle has no window");
  expect_closed_line(g_browser);
  check(pump_until(browser_closed, 15000), "the browser closes while the threads call it");
  /* The count is taken while the threads are still calling. Half a second more of calls and the
     end of the threads must then leave it unchanged. */
  events_at_close = total_events();
  pump_until(NULL, 500);
  check(stop_threads(), "the host threads end after the destroy");
  check(total_events() == events_at_close, "the closed browser reports nothing more");
  check(!IsWindow(g_view), "the browser window is gone");
  check(IsWindow(g_host), "the host window remains");
}

/* With early set, the host window goes right after the navigation was requested, and view stays
   NULL because no browser window was awaited. */
static void host_first(int early) {
  RECT rect = {0, 0, 640, 480};
  HWND view = NULL;
  start_browser(rect, FALSE, 1, g_url);
  if (!early) {
    check(pump_until(loaded, 30000), "the page loads (event 1)");
    check(pump_until(view_visible, 10000), "the browser window is shown");
    view = g_view;
  }
  {
    DWORD before = GetTickCount();
    DestroyWindow(g_host);
    printf("INFO DestroyWindow of the host took %lu ms\n", GetTickCount() - before);
  }
  check(!IsWindow(g_host), "the host destroyed its window");
  expect_closed_line(g_browser);
  /* Browser_Destroy has not been called yet, so the logged close can come only from the loss of
     the host window. */
  check(pump_until(browser_closed, 20000), "the browser closes with its host window");
  if (view)
    check(!IsWindow(view), "the browser window is gone");
  check(Browser_GetBrowserWnd(g_browser) == NULL, "the handle has no window");
  /* The host's usual clean-up arrives late here: the browser has already closed, and these calls
     must be refused without effect. */
  Browser_Destroy(g_browser);
  Browser_Navigate(g_browser, g_url);
  check(!Browser_CanGoBack(g_browser), "later calls are refused");
  pump_until(NULL, 300);
}

/* Tells main that the scenario has already shut the library down, so that it does not do so again. */
static int g_shut_down;
static int g_second_browser;
/* Looks both windows up at each poll, since either may still be missing when the first test runs. */
static int both_shown(void) {
  HWND first = Browser_GetBrowserWnd(g_browser), second = Browser_GetBrowserWnd(g_second_browser);
  return first && second && IsWindowVisible(first) && IsWindowVisible(second);
}

/* Shutdown closes every browser and destroys its host window; each host window holds a browser
 * window of the engine's own thread. */
static void shutdown_two_hosts(void) {
  RECT rect = {0, 0, 320, 240};
  /* The first window is kept here because g_host is about to be replaced, and both must be checked
     after the shutdown. */
  HWND first_host = g_host, second_host;
  DWORD start;
  start_browser(rect, FALSE, 1, g_url);
  g_host = second_host = create_host_window();
  g_second_browser = Browser_CreateEx(second_host, rect, FALSE);
  check(g_second_browser == g_browser + 1, "the second browser has the next handle");
  Browser_RegisterRequest2(g_second_browser, on_request, NULL);
  Browser_Navigate(g_second_browser, g_url);
  check(pump_until(both_shown, 30000), "both browsers show their pages");
  start = GetTickCount();
  Browser_Shutdown();
  g_shut_down = 1;
  printf("INFO shutdown with two host windows took %lu ms\n", GetTickCount() - start);
  check(!IsWindow(first_host) && !IsWindow(second_host), "shutdown destroyed both host windows");
  expect_closed_line(g_browser);
  /* Asked once, without pumping: the close of both browsers must already stand in the log when
     Browser_Shutdown returns. */
  check(browser_closed(), "the first browser closed");
  expect_closed_line(g_second_browser);
  check(browser_closed(), "the second browser closed");
}

/* Without an "external" object no browser is made; the handle still exists until destroyed. */
static void no_methods(void) {
  RECT rect = {0, 0, 320, 240};
  start_browser(rect, FALSE, 1, g_url);
  /* A second and a half in which a browser made by mistake would have time to appear and report
     its creation or load. */
  pump_until(NULL, 1500);
  check(Browser_GetBrowserWnd(g_browser) == NULL, "no browser window is made");
  check(g_events[3] == 0 && g_events[1] == 0, "no creation and no load are reported");
  Browser_Destroy(g_browser);
  expect_closed_line(g_browser);
  /* Read directly instead of being polled, because with no browser to wait for, the close has to
     be logged before Browser_Destroy returns. */
  check(browser_closed(), "the handle is closed at once");
  check(IsWindow(g_host), "the host window remains");
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "paint-move";
  DWORD start;

  g_url = argc > 2 ? argv[2] : "about:blank";
  /* Every scenario but no-methods registers a method. A failed start has recorded its check, so
     the program ends here with that result. */
  if (!initialise(strcmp(scenario, "no-methods") != 0))
    return check_result();
  if (strcmp(scenario, "paint-move") == 0)
    paint_move();
  else if (strcmp(scenario, "ready-by-page") == 0)
    ready_by_page();
  else if (strcmp(scenario, "ready-by-load-end") == 0)
    ready_by_load_end();
  else if (strcmp(scenario, "ready-slow") == 0)
    ready_slow();
  else if (strcmp(scenario, "bad-parent") == 0)
    bad_parent();
  else if (strcmp(scenario, "bad-handles") == 0)
    bad_handles();
  else if (strcmp(scenario, "threads") == 0)
    threads();
  else if (strcmp(scenario, "host-first") == 0)
    host_first(0);
  else if (strcmp(scenario, "host-first-early") == 0)
    host_first(1);
  else if (strcmp(scenario, "shutdown-two-hosts") == 0)
    shutdown_two_hosts();
  else if (strcmp(scenario, "no-methods") == 0)
    no_methods();
  else if (strcmp(scenario, "background") == 0)
    background();
  else
    check(0, "unknown scenario");

  if (!g_shut_down) {
    start = GetTickCount();
    Browser_Shutdown();
    printf("INFO shutdown took %lu ms\n", GetTickCount() - start);
  }
  /* Asked after the shutdown, so that anything the library logged late is included. Scenarios that
     use neither mark pass this without effort. */
  check(!log_has("after-destroy") && !log_has("#bad-handle"),
        "the library did nothing for handles that name no live browser");
  check(log_has("engine: CefShutdown"), "no browser was left open: the engine was stopped");
  return check_result();
}

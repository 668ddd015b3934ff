/* A host program with real browsers: include/DoZurEzu.h and the import library only.
 * Usage: browser_host <scenario> <page-url>; prints "CHECK ok|FAIL <what>" lines and exits 0
 * when every check held. Scenarios: bridge, crash, chromium-dies, shutdown-open, shutdown-thread.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"

static HWND g_host;
static int g_browser;
static char g_title[1024];
static int g_events[9];
static int g_page_loads_of[4]; /* event 1 with the page's url, per browser handle (1 to 3) */
static int g_sub_query;
static long long g_sub_id;
static char g_load_url[1024];  /* "url" of the last event 1 */
static const char* g_page_url; /* the address of the page under test */
static char g_crash_json[256]; /* the document of the last event 4 */
static int g_reload_null = -1; /* event 5 came with a null json and length 0 */

static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {
  if (index >= 0 && index <= 8)
    g_events[index]++;
  printf("EVENT %d %s\n", index, json ? json : "(null)");
  fflush(stdout);
  if (index == 1 && json) {
    const char* at = strstr(json, "\"url\":\"");
    size_t n = 0;
    if (at) {
      at += 7;
      while (at[n] && at[n] != '"' && n + 1 < sizeof(g_load_url))
        ++n;
      memcpy(g_load_url, at, n);
    }
    g_load_url[n] = '\0';
    if (browser > 0 && browser < 4 && g_page_url && strcmp(g_load_url, g_page_url) == 0)
      g_page_loads_of[browser]++;
  } else if (index == 4) {
    _snprintf(g_crash_json, sizeof(g_crash_json) - 1, "%s", json ? json : "(null)");
  } else if (index == 5) {
    g_reload_null = json == NULL && length == 0;
  }
  if (index == 2 && json) {
    const char* at = strstr(json, "\"title\":\"");
    if (at) {
      size_t n = 0;
      at += 9;
      while (at[n] && at[n] != '"' && n + 1 < sizeof(g_title))
        ++n;
      memcpy(g_title, at, n);
      g_title[n] = '\0';
    }
  }
}

static void CDECL on_request(long long id,
                             const char* request,
                             int session,
                             DZ_ResponseFunction respond,
                             void* user) {
  printf("REQUEST %lld %s\n", id, request);
  fflush(stdout);
  if (strstr(request, "\"external.echo\"")) {
    respond(id, 0, L"\x4f60\x597d back");
  } else if (strstr(request, "\"external.subscribe\"")) {
    g_sub_query = (int)id;
    g_sub_id = id;
    respond(id, 1, NULL); /* stays pending: answered below with Browser_ResponseQuery */
  } else if (strstr(request, "\"external.noSuchMethod\"")) {
    respond(id, -1, NULL);
  }
}

static int title_complete(void) {
  return strstr(g_title, "echo=") && strstr(g_title, "nosuch=") && strstr(g_title, "sub=");
}
static int subscribed(void) {
  return g_sub_query != 0;
}
static int loaded(void) {
  return g_events[1] > 0;
}
static int crashed(void) {
  return g_events[4] > 0;
}
static int reloaded(void) {
  return g_events[5] > 0;
}

static HWND g_crash_window;
static BOOL CALLBACK find_crash(HWND hwnd, LPARAM lp) {
  wchar_t cls[64];
  GetClassNameW(hwnd, cls, 64);
  if (wcscmp(cls, L"CrashUI") == 0 && IsWindowVisible(hwnd)) {
    g_crash_window = hwnd;
    return FALSE;
  }
  return TRUE;
}
static int crash_page_shown(void) {
  g_crash_window = NULL;
  EnumChildWindows(g_host, find_crash, 0);
  return g_crash_window != NULL;
}
static int crash_page_gone(void) {
  return !crash_page_shown();
}

/* The page of the scenario (not the blank document before it) has loaded. */
static int page_loaded(void) {
  return strcmp(g_load_url, g_page_url) == 0;
}
static int g_loads_before;
static int page_loaded_again(void) {
  return g_events[1] > g_loads_before && page_loaded();
}

/* The crash picture (PICTURE_W x PICTURE_H) centred in the crash page: its one-pixel frame is
 * drawn on the edge of that rectangle, the light page background lies just outside it, and it
 * ends above the reload button (whose top edge is 50 pixels below the middle). Answers a mask of
 * the failed parts (1 background, 2 frame, 4 outside, 8 natural size, 16 under the button);
 * |report| prints the points. */
#define PICTURE_W 160
#define PICTURE_H 90
enum { kBackground = 1, kFrame = 2, kOutside = 4, kNaturalSize = 8, kUnderButton = 16 };
static int crash_page_pixels(HWND crash, int report) {
  const int bg_r = 0xE7, bg_g = 0xEF, bg_b = 0xF4;
  RECT rc;
  int w, h, left, top, i, failed = 0;
  COLORREF bottom_middle;
  GetClientRect(crash, &rc);
  w = rc.right;
  h = rc.bottom;
  left = w / 2 - PICTURE_W / 2;
  top = h / 2 - PICTURE_H / 2;
  {
    /* Points on the picture's frame and 2 pixels outside it, on all four sides. */
    const POINT frame[] = {{left, h / 2},
                           {left + PICTURE_W - 1, h / 2},
                           {w / 2, top},
                           {left + 20, top + PICTURE_H - 1},
                           {left + 140, top + PICTURE_H - 1}};
    const POINT outside[] = {{left - 2, h / 2},
                             {left + PICTURE_W + 1, h / 2},
                             {w / 2, top - 2},
                             {left + 20, top + PICTURE_H + 1},
                             {left + 140, top + PICTURE_H + 1}};
    const POINT corners[] = {{3, 3}, {w - 4, 3}, {3, h - 4}, {w - 4, h - 4}};
    for (i = 0; i < 5; ++i) {
      COLORREF on = pixel_of(crash, frame[i].x, frame[i].y);
      COLORREF off = pixel_of(crash, outside[i].x, outside[i].y);
      if (near_colour(on, bg_r, bg_g, bg_b)) {
        if (report)
          printf("INFO frame point %d (%ld,%ld) is %06lx\n", i, frame[i].x, frame[i].y, on);
        failed |= kFrame;
      }
      if (!near_colour(off, bg_r, bg_g, bg_b)) {
        if (report)
          printf("INFO outside point %d (%ld,%ld) is %06lx\n", i, outside[i].x, outside[i].y, off);
        failed |= kOutside;
      }
    }
    for (i = 0; i < 4; ++i) {
      COLORREF corner = pixel_of(crash, corners[i].x, corners[i].y);
      if (!near_colour(corner, bg_r, bg_g, bg_b)) {
        if (report)
          printf("INFO corner %d (%ld,%ld) is %06lx\n", i, corners[i].x, corners[i].y, corner);
        failed |= kBackground;
      }
    }
  }
  /* The title bar of the drawn window, dark ink on the picture's white. */
  if (!near_colour(pixel_of(crash, left + 80, top + 14), 0x5A, 0x6B, 0x7A))
    failed |= kNaturalSize;
  /* The middle of the bottom edge, right above the button: the frame, not the button. */
  bottom_middle = pixel_of(crash, w / 2, top + PICTURE_H - 1);
  if (!near_colour(bottom_middle, 0xB4, 0xC4, 0xD0)) {
    if (report)
      printf("INFO the picture's bottom middle is %06lx\n", bottom_middle);
    failed |= kUnderButton;
  }
  return failed;
}

/* Other test programs share the display: the host is raised again before every sample, and the
 * samples are taken until they all hold (or time runs out). */
static HWND g_sampled_crash;
static int crash_page_pixels_hold(void) {
  keep_on_top(g_host);
  return crash_page_pixels(g_sampled_crash, 0) == 0;
}

static POINT g_view_middle;
static int crash_page_on_top(void) {
  keep_on_top(g_host);
  return WindowFromPoint(g_view_middle) == g_sampled_crash;
}

static void check_crash_page_pixels(HWND crash) {
  int failed;
  g_sampled_crash = crash;
  pump_until(crash_page_pixels_hold, 10000);
  failed = crash_page_pixels(crash, 1);
  check(!(failed & kBackground),
        "the crash page has its light background (0xE7EFF4) around the picture");
  check(!(failed & kFrame), "the crash picture's edges lie on the rectangle centred in the page");
  check(!(failed & kOutside), "the background lies just outside the centred picture");
  check(!(failed & kNaturalSize), "the crash picture is drawn at its natural size");
  check(!(failed & kUnderButton), "the crash picture ends above the reload button");
}

/* The reload button: centred horizontally, its top edge 50 pixels below the page's middle. */
static void check_reload_button(HWND crash, HWND button) {
  RECT rc, br;
  char text[160];
  GetClientRect(crash, &rc);
  GetWindowRect(button, &br);
  MapWindowPoints(HWND_DESKTOP, crash, (POINT*)&br, 2);
  _snprintf(text, sizeof(text) - 1,
            "the reload button is centred, 50 px below the middle (at %ld,%ld %ldx%ld in %ldx%ld)",
            br.left, br.top, br.right - br.left, br.bottom - br.top, rc.right, rc.bottom);
  text[sizeof(text) - 1] = '\0';
  check(IsWindowVisible(button) && abs((br.left + br.right) - rc.right) <= 1 &&
            br.top == rc.bottom / 2 + 50,
        text);
  check(br.right - br.left == 64 && br.bottom - br.top == 16,
        "the reload button has the size of its face (64 x 16)");
}

static HWND g_view;
static int page_painted(void) {
  return near_colour(pixel_of(g_view, 320, 240), 0x33, 0x66, 0xcc);
}

static void start_browser(const char* url) {
  RECT rect = {0, 0, 640, 480};
  const wchar_t* methods[] = {L"echo", L"subscribe", L"noSuchMethod"};
  unsigned i;
  check(Browser_RegisterMethodsW(L"external", methods, 3) == DZ_OK, "methods registered");
  g_browser = Browser_CreateEx2(g_host, rect, FALSE, NULL);
  check(g_browser == 1, "the first browser of the process has handle 1");
  Browser_RegisterRequest2(g_browser, on_request, NULL);
  for (i = 0; i <= 8; ++i)
    Browser_RegisterEventNotify(g_browser, i, on_event, NULL);
  check(Browser_RegisterEventNotify(g_browser, 9, on_event, NULL) == 0, "event index 9 is refused");
  Browser_Navigate(g_browser, url);
}

/* Browser_Shutdown on a thread of its own while this thread, which owns the host windows, keeps
 * its message loop running. */
static HANDLE g_shutdown_thread;
static DWORD g_shutdown_ms;
static DWORD WINAPI shutdown_thread(void* unused) {
  DWORD start = GetTickCount();
  Browser_Shutdown();
  g_shutdown_ms = GetTickCount() - start;
  return 0;
}
static int shutdown_done(void) {
  return WaitForSingleObject(g_shutdown_thread, 0) == WAIT_OBJECT_0;
}
static int second_loaded(void) {
  /* Its blank start page may report a load or be replaced by the page before it does. */
  return g_page_loads_of[2] >= 1;
}

/* Chromium's process id, from the newest line of the log in which the engine records it. */
static int chromium_pid(void) {
  static const char marker[] = "runs as process ";
  char line[2048];
  int pid = 0;
  FILE* log = fopen("log\\dozurezu\\DoZurEzu.log", "r");
  if (!log)
    return 0;
  while (fgets(line, sizeof(line), log)) {
    const char* at = strstr(line, marker);
    if (at)
      pid = atoi(at + sizeof(marker) - 1);
  }
  fclose(log);
  return pid;
}

/* Ends a Linux process at once, as a crash or the system's out-of-memory killer would. */
static void kill_process(int pid) {
  wchar_t command[64];
  STARTUPINFOW startup;
  PROCESS_INFORMATION info;
  memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  _snwprintf(command, 63, L"/bin/kill -KILL %d", pid);
  command[63] = L'\0';
  if (CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) {
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
}

static int can_go_back(void) {
  return Browser_CanGoBack(g_browser);
}

static int g_crashes_before;
static int crashed_again(void) {
  return g_events[4] > g_crashes_before;
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "bridge";
  const char* url = argc > 2 ? argv[2] : "about:blank";
  DWORD start;
  HWND view;
  int i;

  g_host = create_host_window();
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 1;
  }
  start_browser(url);
  check(pump_until(loaded, 30000), "the page loads (event 1)");
  view = Browser_GetBrowserWnd(g_browser);
  check(view != NULL, "the browser has a window");
  check(pump_until(NULL, 0) && IsWindowVisible(view), "the page showed its window");

  if (strcmp(scenario, "bridge") == 0) {
    check(pump_until(subscribed, 15000), "the subscription reached the host");
    for (i = 0; i < 3; ++i)
      Browser_ResponseQuery(g_browser, TRUE, L"tick", g_sub_query);
    Browser_ReleaseQuery(g_browser, g_sub_query);
    check(pump_until(title_complete, 15000), "the page reported every answer");
    printf("INFO title: %s\n", g_title);
    check(strstr(g_title, "echo=\xe4\xbd\xa0\xe5\xa5\xbd back") != NULL,
          "the page got the host's answer");
    check(strstr(g_title, "sub=3:0:unsubscribe...") != NULL,
          "three notifications, then unsubscribe...");
    check(strstr(g_title, "nosuch=-1:CefApi no such api") != NULL,
          "respond(-1, empty) gives the page the code's text");
    /* Other test programs may share the display: keep this host above them while sampling. */
    keep_on_top(g_host);
    g_view = view;
    check(pump_until(page_painted, 10000), "the page is painted in the window");
    check(g_events[3] == 1, "creation is reported once (event 3)");
  } else if (strcmp(scenario, "crash") == 0) {
    HWND crash, button;
    RECT view_rect, crash_rect;
    g_page_url = url;
    check(pump_until(page_loaded, 30000), "the page itself loads (event 1 with its url)");
    Browser_Navigate(g_browser, "chrome://crash");
    check(pump_until(crashed, 30000), "the render process end is reported (event 4)");
    printf("INFO event 4: %s\n", g_crash_json);
    check(strcmp(g_crash_json, "{\"status\":2}") == 0,
          "event 4 carries the termination status (2, crashed)");
    check(pump_until(crash_page_shown, 5000), "the crash page is shown");
    crash = g_crash_window;
    if (crash) {
      GetWindowRect(view, &view_rect);
      GetWindowRect(crash, &crash_rect);
      check(EqualRect(&view_rect, &crash_rect), "the crash page has the browser's rectangle");
      check(GetParent(crash) == GetParent(view), "the crash page is a sibling of the browser");
      g_view_middle.x = (view_rect.left + view_rect.right) / 2;
      g_view_middle.y = (view_rect.top + view_rect.bottom) / 2;
      g_sampled_crash = crash;
      check(pump_until(crash_page_on_top, 10000), "the crash page lies above the browser");
      check_crash_page_pixels(crash);
      button = GetDlgItem(crash, 0x1000);
      check(button != NULL, "the crash page has its reload button (id 0x1000)");
      if (button) {
        check_reload_button(crash, button);
        g_loads_before = g_events[1];
        SendMessageW(button, BM_CLICK, 0, 0);
        check(pump_until(reloaded, 5000), "the reload button reports event 5");
        check(g_reload_null == 1, "event 5 has a null json and length 0");
        check(!IsWindow(crash), "the reload removes the crash page");
        check(pump_until(page_loaded_again, 30000), "the page is loaded again (event 1)");
        check(crash_page_gone(), "no crash page is left");
        check(g_events[4] == 1 && g_events[5] == 1, "one crash, one reload");
      }
    }
  } else if (strcmp(scenario, "chromium-dies") == 0) {
    /* Chromium's main process is killed under the shown page, twice: each time the browser
     * reports its render process gone, shows the crash page and loads again in a new Chromium
     * when the host navigates or goes back. */
    char second_url[1100];
    int round;
    g_page_url = url;
    check(pump_until(page_loaded, 30000), "the page itself loads (event 1 with its url)");
    for (round = 0; round < 2; ++round) {
      int pid;
      HWND crash;
      if (round == 1) {
        /* A second history entry, for Browser_GoBack to bring the browser back with. */
        _snprintf(second_url, sizeof(second_url) - 1, "%s?second", url);
        g_page_url = second_url;
        Browser_Navigate(g_browser, second_url);
        check(pump_until(page_loaded, 30000), "a second page loads");
        g_page_url = url;
      }
      pid = chromium_pid();
      printf("INFO round %d: killing Chromium process %d\n", round + 1, pid);
      check(pid > 1, "the engine recorded Chromium's process id");
      g_crashes_before = g_events[4];
      kill_process(pid);
      check(pump_until(crashed_again, 5000), "Chromium's death is reported as event 4 within 5 s");
      check(pump_until(crash_page_shown, 5000), "the crash page is shown");
      crash = g_crash_window;
      if (crash) {
        keep_on_top(g_host);
        check_crash_page_pixels(crash);
      }
      check(Browser_GetBrowserWnd(g_browser) == view && IsWindow(view),
            "the browser keeps its handle and its window");
      g_loads_before = g_events[1];
      if (round == 0) {
        Browser_Navigate(g_browser, url);
        check(pump_until(page_loaded_again, 30000),
              "Browser_Navigate loads the page in a new Chromium");
      } else {
        Browser_GoBack(g_browser);
        check(pump_until(page_loaded_again, 30000),
              "Browser_GoBack loads the previous page in a new Chromium");
      }
      check(crash_page_gone(), "the crash page is gone");
      check(chromium_pid() != pid, "a new Chromium process runs");
    }
    /* Once more, and then the host shuts down without navigating. */
    g_crashes_before = g_events[4];
    kill_process(chromium_pid());
    check(pump_until(crashed_again, 5000), "a third death is reported as event 4");
  } else if (strcmp(scenario, "history") == 0) {
    /* Two host navigations, then back and forward between them. */
    char second_url[1100];
    _snprintf(second_url, sizeof(second_url) - 1, "%s?second", url);
    second_url[sizeof(second_url) - 1] = '\0';
    g_page_url = url;
    check(pump_until(page_loaded, 30000), "the first page loads");
    g_page_url = second_url;
    Browser_Navigate(g_browser, second_url);
    check(pump_until(page_loaded, 30000), "the second page loads");
    check(pump_until(can_go_back, 10000), "Browser_CanGoBack after two navigations");
    g_page_url = url;
    g_loads_before = g_events[1];
    Browser_GoBack(g_browser);
    check(pump_until(page_loaded_again, 30000), "Browser_GoBack loads the first page");
    printf("INFO after Browser_GoBack: %s\n", g_load_url);
    g_page_url = second_url;
    g_loads_before = g_events[1];
    Browser_GoForward(g_browser);
    check(pump_until(page_loaded_again, 30000), "Browser_GoForward loads the second page");
    printf("INFO after Browser_GoForward: %s\n", g_load_url);
  } else if (strcmp(scenario, "shutdown-thread") == 0) {
    /* A second browser in a second host window; this thread owns both windows. */
    RECT rect = {0, 0, 320, 240};
    HWND second_host = create_host_window();
    int second = Browser_CreateEx2(second_host, rect, FALSE, NULL);
    HWND second_view;
    Browser_RegisterEventNotify(second, 1, on_event, NULL);
    g_page_url = url;
    Browser_Navigate(second, url);
    check(pump_until(second_loaded, 30000), "the second page loads");
    second_view = Browser_GetBrowserWnd(second);
    check(second_view != NULL, "the second browser has a window");
    g_shutdown_thread = CreateThread(NULL, 0, shutdown_thread, NULL, 0, NULL);
    check(pump_until(shutdown_done, 20000), "Browser_Shutdown from another thread returns");
    printf("INFO shutdown on its own thread took %lu ms\n", g_shutdown_ms);
    check(!IsWindow(view) && !IsWindow(second_view), "both browser windows are gone");
    check(IsWindow(g_host) && IsWindow(second_host),
          "the host windows, which belong to another thread, are left to the host");
    CloseHandle(g_shutdown_thread);
    DestroyWindow(second_host);
    return check_result();
  } else if (strcmp(scenario, "shutdown-open") != 0) {
    check(0, "unknown scenario");
  }

  start = GetTickCount();
  Browser_Shutdown();
  printf("INFO shutdown took %lu ms\n", GetTickCount() - start);
  check(GetTickCount() - start < 8000, "shutdown with an open browser returns in time");
  return check_result();
}

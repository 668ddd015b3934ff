/* A host program with real browsers: include/DoZurEzu.h and the import library only.
 * Usage: browser_host <scenario> <page-url>; prints "CHECK ok|FAIL <what>" lines and exits 0
 * when every check held. Scenarios: bridge, crash, shutdown-open. */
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
static int g_sub_query;
static long long g_sub_id;

static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {
  if (index >= 0 && index <= 8)
    g_events[index]++;
  printf("EVENT %d %s\n", index, json ? json : "(null)");
  fflush(stdout);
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

static void CDECL on_request(long long id, const char* request, int session, DZ_ResponseFunction respond,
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
static int subscribed(void) { return g_sub_query != 0; }
static int loaded(void) { return g_events[1] > 0; }
static int crashed(void) { return g_events[4] > 0; }
static int reloaded(void) { return g_events[5] > 0; }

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
static int crash_page_gone(void) { return !crash_page_shown(); }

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
    check(strstr(g_title, "echo=\xe4\xbd\xa0\xe5\xa5\xbd back") != NULL, "the page got the host's answer");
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
    Browser_Navigate(g_browser, "chrome://crash");
    check(pump_until(crashed, 30000), "the render process end is reported (event 4)");
    check(pump_until(crash_page_shown, 5000), "the crash page covers the browser");
    pump_until(NULL, 800);
    if (g_crash_window) {
      RECT rc;
      GetClientRect(g_crash_window, &rc);
      check(near_colour(pixel_of(g_crash_window, 3, 3), 0xE7, 0xEF, 0xF4),
            "the crash page has its light background");
      SendMessageW(GetDlgItem(g_crash_window, 0x1000), BM_CLICK, 0, 0);
      check(pump_until(reloaded, 5000), "the reload button reports event 5");
      check(pump_until(crash_page_gone, 5000), "the reload removes the crash page");
    }
  } else if (strcmp(scenario, "shutdown-open") != 0) {
    check(0, "unknown scenario");
  }

  start = GetTickCount();
  Browser_Shutdown();
  printf("INFO shutdown took %lu ms\n", GetTickCount() - start);
  check(GetTickCount() - start < 8000, "shutdown with an open browser returns in time");
  return check_result();
}

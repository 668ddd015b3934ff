/* A host program that leaves a browser on a page of its own loopback server for a minute: the
 * browser must not reach any other host meanwhile (run_scenario.sh traces the network calls of
 * Chromium's processes from outside, see network_trace_check.py). include/DoZurEzu.h and the
 * import library only.
 * Usage: quiet_host <scenario>; prints "CHECK ok|FAIL <what>" lines and exits 0 when every check
 * held. Scenarios: minute (the page, a link followed, an error page, then idle until a minute
 * has passed since the start). */
#include <winsock2.h>

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "events_http_server.h"
#include "host_support.h"

#define SESSION_MS 60000

static volatile LONG g_created, g_loads, g_load_errors;

static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {
  (void)browser, (void)user, (void)json, (void)length;
  if (index == DZ_EVENT_CREATED)
    InterlockedIncrement(&g_created);
  if (index == DZ_EVENT_LOAD_END)
    InterlockedIncrement(&g_loads);
  if (index == DZ_EVENT_LOAD_ERROR)
    InterlockedIncrement(&g_load_errors);
}
static int created(void) {
  return g_created > 0;
}
static LONG g_loads_before;
static int loaded_again(void) {
  return g_loads > g_loads_before;
}
static int load_failed(void) {
  return g_load_errors > 0;
}

static void navigate(int browser, const char* url) {
  g_loads_before = g_loads;
  Browser_Navigate(browser, url);
}

static void scenario_minute(HWND host) {
  RECT rect = {0, 0, 640, 480};
  char url[256];
  int port, browser;
  DWORD start = GetTickCount(), elapsed;

  port = http_server_start();
  check(port > 0, "the loopback server listens");
  browser = Browser_CreateEx2(host, rect, TRUE, NULL);
  check(browser > 0, "browser created");
  Browser_RegisterEventNotify(browser, DZ_EVENT_CREATED, on_event, NULL);
  Browser_RegisterEventNotify(browser, DZ_EVENT_LOAD_END, on_event, NULL);
  Browser_RegisterEventNotify(browser, DZ_EVENT_LOAD_ERROR, on_event, NULL);
  check(pump_until(created, 30000), "the browser exists");

  snprintf(url, sizeof(url), "http://127.0.0.1:%d/page.html", port);
  navigate(browser, url);
  check(pump_until(loaded_again, 30000), "the page with a form loaded");
  g_loads_before = g_loads;
  Browser_ExecuteJavaScript(browser,
                            "document.querySelector('input[name=name]').focus();"
                            "document.getElementById('again').click();");
  check(pump_until(loaded_again, 30000), "the page's link was followed");
  check(http_server_hits("/page.html") >= 2, "both pages came from the loopback server");
  /* A navigation error: a browser may ask a web service what the address should have been. */
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/nothing-here.html", http_refused_port());
  navigate(browser, url);
  check(pump_until(load_failed, 30000), "a refused address gives a load error");

  elapsed = GetTickCount() - start;
  if (elapsed < SESSION_MS)
    pump_until(NULL, SESSION_MS - elapsed);
  printf("INFO session of %lu ms\n", (unsigned long)(GetTickCount() - start));
  Browser_Destroy(browser);
  pump_until(NULL, 500);
  http_server_stop();
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "minute";
  HWND host = create_host_window();
  /* Off the screen: nothing here looks at pixels, and other programs on the display may. */
  SetWindowPos(host, NULL, -4000, -4000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 1;
  }
  {
    const wchar_t* methods[] = {L"echo"};
    check(Browser_RegisterMethodsW(L"external", methods, 1) == DZ_OK, "methods registered");
  }
  if (strcmp(scenario, "minute") == 0)
    scenario_minute(host);
  else
    check(0, "unknown scenario");
  Browser_Shutdown();
  return check_result();
}

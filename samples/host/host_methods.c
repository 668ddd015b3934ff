/* The host methods the demo page calls. The library hands every page request to the request
 * callback (Browser_RegisterRequest2) on the browser's home thread, the thread that created the
 * browser, with the request's JSON text and a `respond` function for the answer. */
#include <stdio.h>
#include <string.h>

#include "sample.h"

/* Registered with Browser_RegisterMethodsW(L"external", ...) before the browser is created: the
 * page then has external.getTime(), external.echo(), ... as functions returning promises. */
const wchar_t* kHostMethods[] = {L"getTime", L"echo",  L"subscribeClock",
                                 L"zoom",    L"crash", L"ready"};
const int kHostMethodCount = sizeof(kHostMethods) / sizeof(kHostMethods[0]);

static int g_clock_query; /* low 32 bits of the clock subscription's id, 0 when none */
static int g_clock_ticks;
static double g_zoom_level;

/* Answers are UTF-16 texts; the page receives them unchanged. */
static void respond_utf8(DZ_ResponseFunction respond, long long id, int code, const char* utf8) {
  wchar_t wide[512];
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 512);
  wide[511] = L'\0';
  respond(id, code, wide);
}

void CDECL on_request(long long id,
                      const char* request,
                      int session,
                      DZ_ResponseFunction respond,
                      void* user) {
  char method[64], text[256];
  log_line("request %lld (session %d): %s", id, session, request);
  request_method(request, method, sizeof(method));

  if (strcmp(method, "external.getTime") == 0) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", now.wYear, now.wMonth, now.wDay,
             now.wHour, now.wMinute, now.wSecond);
    respond_utf8(respond, id, 0, text); /* code 0: the answer, the query ends */
  } else if (strcmp(method, "external.echo") == 0) {
    request_text_arg(request, text, sizeof(text));
    respond_utf8(respond, id, 0, text);
  } else if (strcmp(method, "external.subscribeClock") == 0) {
    /* Code 1: no answer yet, the query stays open. tick_clock answers it every second with
     * Browser_ResponseQuery, which takes the low 32 bits of the id. */
    g_clock_query = (int)id;
    respond(id, 1, NULL);
  } else if (strcmp(method, "external.zoom") == 0) {
    /* Zoom level z shows the page at 1.2^z; mode 0 sets the level. */
    double step = request_number_arg(request, 0);
    g_zoom_level = step == 0 ? 0 : g_zoom_level + step;
    Browser_SetZoomLevel(g_browser, g_zoom_level, 0);
    snprintf(text, sizeof(text), "%g", g_zoom_level);
    respond_utf8(respond, id, 0, text);
  } else if (strcmp(method, "external.crash") == 0) {
    respond(id, 0, NULL);
    PostMessageW(g_main_window, WM_SAMPLE_CRASH_ME, 0, 0);
  } else if (strcmp(method, "external.ready") == 0) {
    respond(id, 0, NULL);
    PostMessageW(g_main_window, WM_SAMPLE_PAGE_READY, 0, 0);
  } else if (strcmp(method, "external._OnDOMContentLoaded") == 0) {
    /* The page side reports every document's DOMContentLoaded; a host acknowledges it. */
    respond(id, 0, NULL);
  } else {
    /* The page gets error -1, "CefApi no such api"; the library logs the failure. */
    respond(id, -1, NULL);
  }
}

void tick_clock(void) {
  wchar_t text[64];
  SYSTEMTIME now;
  if (!g_clock_query)
    return;
  GetLocalTime(&now);
  swprintf(text, 64, L"%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond);
  Browser_ResponseQuery(g_browser, TRUE, text, g_clock_query);
  if (++g_clock_ticks == 5) {
    /* Ends the subscription: the page's end callback gets (0, "unsubscribe..."). */
    Browser_ReleaseQuery(g_browser, g_clock_query);
    g_clock_query = 0;
  }
}

int clock_ticks(void) {
  return g_clock_ticks;
}

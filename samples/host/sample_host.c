/* The sample host: a main window with a browser inside, host methods answered through the
 * request callback, a live subscription and an event log on standard output.
 *   sample_host              opens the window and runs until it is closed
 *   sample_host --headless   waits until the demo page has loaded and its answers have arrived,
 *                            saves sample-screenshot.png and exits; it exits non-zero, saying
 *                            which step failed, when a step fails or 60 s pass first */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "demo_page.h"
#include "screenshot.h"

#define CLOCK_TIMER_ID 1
#define QUIT_TIMER_ID 2
#define HEADLESS_DEADLINE_MS 60000

static HWND g_main_window;
static int g_browser;
static int g_clock_query;          /* low 32 bits of the clock subscription's id, 0 when none */
static int g_clock_ticks;
static int g_created;              /* the browser's creation event arrived */
static int g_loaded;               /* the demo page finished loading (event 1) */
static HANDLE g_finished;          /* set when the host is done; ends the watchdog */

static void log_line(const char* format, ...) {
  SYSTEMTIME now;
  va_list args;
  GetLocalTime(&now);
  printf("%02d:%02d:%02d.%03d ", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
  fflush(stdout);
}

/* Finds "key":"value" in a small JSON request; enough for the demo's flat requests. */
static void json_text(const char* json, const char* key, char* out, size_t size) {
  char pattern[64];
  const char* at;
  size_t n = 0;
  out[0] = '\0';
  snprintf(pattern, sizeof(pattern), "\"%s\":\"", key);
  at = strstr(json, pattern);
  if (!at)
    return;
  at += strlen(pattern);
  while (at[n] && at[n] != '"' && n + 1 < size)
    ++n;
  memcpy(out, at, n);
  out[n] = '\0';
}

static void respond_utf8(DZ_ResponseFunction respond, long long id, int code, const char* utf8) {
  wchar_t wide[512];
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 512);
  respond(id, code, wide);
}

static void CDECL on_request(long long id, const char* request, int session, DZ_ResponseFunction respond,
                             void* user) {
  char method[64];
  log_line("request %lld (session %d): %s", id, session, request);
  json_text(request, "method", method, sizeof(method));
  if (strcmp(method, "external.getTime") == 0) {
    SYSTEMTIME now;
    char text[64];
    GetLocalTime(&now);
    snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", now.wYear, now.wMonth, now.wDay,
             now.wHour, now.wMinute, now.wSecond);
    respond_utf8(respond, id, 0, text);
  } else if (strcmp(method, "external.echo") == 0) {
    char text[256];
    json_text(request, "text", text, sizeof(text));
    respond_utf8(respond, id, 0, text);
  } else if (strcmp(method, "external.subscribeClock") == 0) {
    /* Code 1 keeps the subscription open; the clock timer answers it with Browser_ResponseQuery. */
    g_clock_query = (int)id;
    respond(id, 1, NULL);
  } else {
    respond(id, -1, NULL); /* "CefApi no such api" */
  }
}

static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {
  log_line("event %d of browser %d: %s", index, browser, json ? json : "(none)");
  if (index == DZ_EVENT_LOAD_END)
    g_loaded = 1;
}

static void CDECL on_created(void* user) {
  log_line("browser created");
  g_created = 1;
}

/* Headless runs end by themselves: should the host get stuck anywhere, this thread says which
 * step it was waiting for and ends the process. */
static DWORD WINAPI watchdog(void* unused) {
  if (WaitForSingleObject(g_finished, HEADLESS_DEADLINE_MS) == WAIT_OBJECT_0)
    return 0;
  log_line("FAILED: no result within %d s: %s", HEADLESS_DEADLINE_MS / 1000,
           !g_created  ? "the browser was never created"
           : !g_loaded ? "the demo page never finished loading"
                       : "the clock subscription never ticked");
  ExitProcess(3);
  return 0;
}

static LRESULT CALLBACK main_wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (g_browser) {
        RECT rect;
        GetClientRect(hwnd, &rect);
        Browser_MoveWindow(g_browser, rect);
      }
      return 0;
    case WM_TIMER:
      if (wp == CLOCK_TIMER_ID && g_clock_query) {
        wchar_t text[64];
        SYSTEMTIME now;
        GetLocalTime(&now);
        swprintf(text, 64, L"%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond);
        Browser_ResponseQuery(g_browser, TRUE, text, g_clock_query);
        if (++g_clock_ticks == 5) {
          Browser_ReleaseQuery(g_browser, g_clock_query); /* ends the subscription */
          g_clock_query = 0;
        }
      } else if (wp == QUIT_TIMER_ID && g_loaded && g_clock_ticks >= 3) {
        /* Headless: the page has its answers; give its next frame a moment, then finish. */
        KillTimer(hwnd, QUIT_TIMER_ID);
        Sleep(500);
        if (save_window_png(hwnd, L"sample-screenshot.png"))
          log_line("saved sample-screenshot.png");
        else
          log_line("FAILED: could not save sample-screenshot.png");
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

static HWND create_main_window(void) {
  WNDCLASSW wc;
  memset(&wc, 0, sizeof(wc));
  wc.lpfnWndProc = main_wnd_proc;
  wc.hInstance = GetModuleHandleW(NULL);
  wc.hCursor = LoadCursor(NULL, IDC_ARROW);
  wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  wc.lpszClassName = L"DoZurEzuSampleHost";
  RegisterClassW(&wc);
  return CreateWindowExW(0, wc.lpszClassName, L"DoZurEzu sample host",
                         WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 40, 900, 600, NULL, NULL,
                         wc.hInstance, NULL);
}

/* The demo page as a data: URL, so the sample needs no network. */
static char* demo_url(void) {
  static const char hex[] = "0123456789ABCDEF";
  static char url[sizeof(kDemoPage) * 3 + 64];
  char* out = url;
  const unsigned char* in = (const unsigned char*)kDemoPage;
  out += sprintf(out, "data:text/html;charset=utf-8,");
  for (; *in; ++in) {
    if ((*in >= 'a' && *in <= 'z') || (*in >= 'A' && *in <= 'Z') || (*in >= '0' && *in <= '9')) {
      *out++ = (char)*in;
    } else {
      *out++ = '%';
      *out++ = hex[*in >> 4];
      *out++ = hex[*in & 15];
    }
  }
  *out = '\0';
  return url;
}

int main(int argc, char** argv) {
  int headless = argc > 1 && strcmp(argv[1], "--headless") == 0;
  const wchar_t* methods[] = {L"getTime", L"echo", L"subscribeClock"};
  BrowserInitInfo info;
  MSG msg;
  RECT rect;
  int i, failed = 0;

  g_finished = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (headless)
    CloseHandle(CreateThread(NULL, 0, watchdog, NULL, 0, NULL));

  g_main_window = create_main_window();
  if (!g_main_window) {
    log_line("FAILED: cannot create the main window (error %lu)", GetLastError());
    return 1;
  }
  ShowWindow(g_main_window, SW_SHOW);

  memset(&info, 0, sizeof(info));
  info.size = sizeof(info);
  log_line("starting the browser engine");
  if (!Browser_Initialize2(FALSE, &info)) {
    log_line("FAILED: the engine did not start (see log\\dozurezu\\DoZurEzu.log)");
    Browser_Shutdown();
    return 1;
  }
  Browser_RegisterMethodsW(L"external", methods, 3);

  GetClientRect(g_main_window, &rect);
  g_browser = Browser_CreateEx2(g_main_window, rect, FALSE, L"DoZurEzuSample/1.0");
  if (!g_browser) {
    log_line("FAILED: no browser was created (see log\\dozurezu\\DoZurEzu.log)");
    Browser_Shutdown();
    return 1;
  }
  log_line("browser handle %d", g_browser);
  Browser_RegisterCreated(g_browser, on_created, NULL);
  Browser_RegisterRequest2(g_browser, on_request, NULL);
  for (i = 0; i <= 8; ++i) {
    if (i != 3)
      Browser_RegisterEventNotify(g_browser, (unsigned)i, on_event, NULL);
  }
  Browser_Navigate(g_browser, demo_url());
  SetTimer(g_main_window, CLOCK_TIMER_ID, 1000, NULL);
  if (headless)
    SetTimer(g_main_window, QUIT_TIMER_ID, 250, NULL);

  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  log_line("shutting down");
  Browser_Destroy(g_browser);
  Browser_Shutdown();
  SetEvent(g_finished);
  if (headless && GetFileAttributesW(L"sample-screenshot.png") == INVALID_FILE_ATTRIBUTES)
    failed = 1;
  log_line(failed ? "done, with failures" : "done");
  return failed;
}

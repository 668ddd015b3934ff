/* The sample host: a Win32 program with a browser in its main window, showing what a host does
 * with DoZurEzu. Read it from main() down.
 *   sample_host              opens the window and runs until it is closed
 *   sample_host --headless   walks through the demo by itself (see run_demo_step), saves
 *                            sample-screenshot.png and exits; with --crash also crashes the page,
 *                            saves sample-crash.png and recovers. It exits non-zero, saying which
 *                            step failed, when a step fails or 60 s pass first. */
#include <stdio.h>
#include <string.h>

#include "sample.h"
#include "screenshot.h"

#define CLOCK_TIMER_ID 1
#define SHOT_TIMER_ID 2
#define HEADLESS_DEADLINE_MS 60000

HWND g_main_window;
int g_browser;

static int g_headless, g_crash_demo, g_failed;
static HANDLE g_finished; /* set when the host is done; ends the watchdog */

/* The headless walk through the demo, one step after the other. */
enum DemoStep {
  kWaitCreated,   /* the browser is being created */
  kWaitAnswers,   /* the demo page is loading and asking the host */
  kWaitShot,      /* giving the page's last answers a moment to be painted */
  kWaitAbout,     /* navigated to the second page */
  kWaitBack,      /* navigated to the demo page again */
  kWaitCrash,     /* navigated to the renderer's crash address */
  kWaitCrashShot, /* the crash page is up */
  kWaitRecovered, /* navigated to the demo page again */
  kDone
};
static enum DemoStep g_step = kWaitCreated;
static int g_page_ready;

static const char* step_text(enum DemoStep step) {
  switch (step) {
    case kWaitCreated:
      return "the browser was never created";
    case kWaitAnswers:
      return "the demo page never got all its answers";
    case kWaitShot:
      return "the screenshot was never taken";
    case kWaitAbout:
      return "the second page never loaded";
    case kWaitBack:
      return "going back never loaded the demo page";
    case kWaitCrash:
      return "the page's render process never ended";
    case kWaitCrashShot:
      return "the crash page was never shown";
    case kWaitRecovered:
      return "the demo page never loaded after the crash";
    default:
      return "nothing";
  }
}

/* Headless runs end by themselves: should the host get stuck anywhere, this thread says what it
 * was waiting for and ends the process. */
static DWORD WINAPI watchdog(void* unused) {
  if (WaitForSingleObject(g_finished, HEADLESS_DEADLINE_MS) == WAIT_OBJECT_0)
    return 0;
  log_line("FAILED: not done within %d s: %s", HEADLESS_DEADLINE_MS / 1000, step_text(g_step));
  ExitProcess(3);
  return 0;
}

static void save_shot(const wchar_t* file, const char* name) {
  if (save_window_png(g_main_window, file)) {
    log_line("saved %s", name);
  } else {
    log_line("FAILED: could not save %s", name);
    g_failed = 1;
  }
}

/* The cookie callback runs on one of the library's threads, not the host's. */
static void CDECL on_cookies(const char* url, const char* cookies) {
  log_line("cookies of %s: %s", url, cookies);
}

static void CDECL on_created(void* user) {
  log_line("browser created");
  if (g_step == kWaitCreated)
    g_step = kWaitAnswers;
}

/* Moves the headless demo on; `what` is the message that just arrived. */
static void run_demo_step(UINT what, LPARAM lp) {
  switch (g_step) {
    case kWaitAnswers:
      if (what == WM_SAMPLE_PAGE_READY)
        g_page_ready = 1;
      if (g_page_ready && clock_ticks() >= 3) {
        g_step = kWaitShot;
        SetTimer(g_main_window, SHOT_TIMER_ID, 500, NULL);
      }
      break;
    case kWaitShot:
      if (what == WM_TIMER) {
        KillTimer(g_main_window, SHOT_TIMER_ID);
        save_shot(L"sample-screenshot.png", "sample-screenshot.png");
        g_step = kWaitAbout;
        Browser_Navigate(g_browser, ABOUT_URL);
      }
      break;
    case kWaitAbout:
      if (what == WM_SAMPLE_LOADED && !lp) {
        g_step = kWaitBack;
        Browser_Navigate(g_browser, DEMO_URL);
      }
      break;
    case kWaitBack:
      if (what == WM_SAMPLE_LOADED && lp) {
        /* The host reads the cookies of the demo's site: the one it set, and any the page set. */
        Browser_GetCefCookie(DEMO_ORIGIN, on_cookies);
        if (g_crash_demo) {
          g_step = kWaitCrash;
          Browser_Navigate(g_browser, "chrome://crash");
        } else {
          g_step = kDone;
        }
      }
      break;
    case kWaitCrash:
      if (what == WM_SAMPLE_CRASHED) {
        g_step = kWaitCrashShot;
        SetTimer(g_main_window, SHOT_TIMER_ID, 1500, NULL);
      }
      break;
    case kWaitCrashShot:
      if (what == WM_TIMER) {
        KillTimer(g_main_window, SHOT_TIMER_ID);
        save_shot(L"sample-crash.png", "sample-crash.png");
        g_step = kWaitRecovered;
        Browser_Navigate(g_browser, DEMO_URL);
      }
      break;
    case kWaitRecovered:
      if (what == WM_SAMPLE_LOADED && lp)
        g_step = kDone;
      break;
    default:
      break;
  }
  if (g_step == kDone)
    DestroyWindow(g_main_window);
}

static LRESULT CALLBACK main_wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (g_browser) {
        /* The browser is a child window: keep it the size of the client area. */
        RECT rect;
        GetClientRect(hwnd, &rect);
        Browser_MoveWindow(g_browser, rect);
      }
      return 0;
    case WM_TIMER:
      if (wp == CLOCK_TIMER_ID) {
        tick_clock();
        if (g_headless)
          run_demo_step(WM_NULL, 0); /* the clock may be what the step waits for */
      } else if (wp == SHOT_TIMER_ID && g_headless) {
        run_demo_step(WM_TIMER, 0);
      }
      return 0;
    case WM_SAMPLE_CRASH_ME:
      /* The page asked for it: this address makes its render process crash. The library then
       * shows its crash page and raises event 4; its button reloads the page. */
      Browser_Navigate(g_browser, "chrome://crash");
      return 0;
    case WM_SAMPLE_PAGE_READY:
    case WM_SAMPLE_LOADED:
    case WM_SAMPLE_CRASHED:
      if (g_headless)
        run_demo_step(msg, lp);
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
  /* WS_CLIPCHILDREN: the browser window paints itself. */
  return CreateWindowExW(0, wc.lpszClassName, L"DoZurEzu sample host",
                         WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 40, 900, 640, NULL, NULL,
                         wc.hInstance, NULL);
}

int main(int argc, char** argv) {
  BrowserInitInfo info;
  MSG msg;
  RECT rect;
  int i;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--headless") == 0)
      g_headless = 1;
    else if (strcmp(argv[i], "--crash") == 0)
      g_crash_demo = 1;
  }
  g_finished = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (g_headless)
    CloseHandle(CreateThread(NULL, 0, watchdog, NULL, 0, NULL));

  g_main_window = create_main_window();
  if (!g_main_window) {
    log_line("FAILED: cannot create the main window (error %lu)", GetLastError());
    return 1;
  }
  ShowWindow(g_main_window, SW_SHOW);

  /* 1. Start the engine once per process. A zeroed record (only its size set) takes every
   *    default; config.ini beside the program sets the log level. */
  memset(&info, 0, sizeof(info));
  info.size = sizeof(info);
  log_line("starting the browser engine");
  if (!Browser_Initialize2(FALSE, &info)) {
    log_line("FAILED: the engine did not start (see log\\dozurezu\\DoZurEzu.log)");
    Browser_Shutdown();
    return 1;
  }

  /* 2. Tell the library which host methods pages may call, before creating browsers. */
  Browser_RegisterMethodsW(L"external", kHostMethods, kHostMethodCount);

  /* 3. Create the browser in the main window. This thread becomes its home thread: the
   *    library calls the host's callbacks here, so it must run a message loop. The handle
   *    comes back at once; creation completes later (the created callback). */
  GetClientRect(g_main_window, &rect);
  g_browser = Browser_CreateEx2(g_main_window, rect, FALSE, L"DoZurEzuSample/1.0");
  if (!g_browser) {
    log_line("FAILED: no browser was created (see log\\dozurezu\\DoZurEzu.log)");
    Browser_Shutdown();
    return 1;
  }
  log_line("browser handle %d", g_browser);

  /* 4. Register the browser's callbacks: creation, events, page requests, and the content the
   *    host serves itself (interception for the demo files, its own scheme for requests with a
   *    body; the pattern names the navigations that concern the scheme's host). */
  Browser_RegisterCreated(g_browser, on_created, NULL);
  register_event_log(g_browser);
  Browser_RegisterRequest2(g_browser, on_request, NULL);
  Browser_RegisterResInterceptHandleEx(g_browser, on_intercept, (void*)1); /* 0 would be "off" */
  Browser_RegisterCustomSchme3(g_browser, "client", "sample", "client://sample/", on_scheme, 7);

  /* 5. A cookie for the demo's site, set by the host; the page reads it as document.cookie. */
  if (!Browser_SetCookie(DEMO_ORIGIN, "visitor", "sample-host"))
    log_line("could not set the demo's cookie");

  /* 6. Load the demo page, and run. */
  Browser_Navigate(g_browser, DEMO_URL);
  SetTimer(g_main_window, CLOCK_TIMER_ID, 1000, NULL);
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  /* 7. Close the browser and stop the engine: Browser_Shutdown comes last. */
  log_line("shutting down");
  Browser_Destroy(g_browser);
  Browser_Shutdown();
  SetEvent(g_finished);
  if (g_headless && g_step != kDone)
    g_failed = 1;
  log_line(g_failed ? "done, with failures" : "done");
  return g_failed;
}

/* Soak and load: 4 browsers on 2 home threads, each page sending queries, a subscription and
 * notifications without pause, each browser navigating again every few seconds. Every 10 s a
 * sample of the host (private bytes, handles, GDI and USER objects), of Chromium (process count,
 * resident memory) and of the bridge (queries the host holds) is printed as a "SAMPLE" line;
 * scripts/soak_plot.py draws them. Checks at the end: every query of the last pages was answered
 * or ended, the host did not grow beyond the stated bounds after the warm-up, and (checked by
 * run_scenario.sh) no Chromium process is left behind.
 *
 * Usage: run_scenario.sh soak_host.exe DoZurEzu.dll soak <config> with DZ_E2E_PAGE set to
 * soak_page.html; DZ_SOAK_SECONDS sets the length (default 60). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <psapi.h>

#include "DoZurEzu.h"
#include "host_support.h"

enum { kBrowsers = 4, kNavigateEveryMs = 4000, kSampleEveryMs = 10000, kWarmUpMs = 20000 };

/* Bounds of growth from the end of the warm-up to the end of the run. */
#define MAX_PRIVATE_GROWTH_KB (48 * 1024)
#define MAX_HANDLE_GROWTH 300
#define MAX_GUI_OBJECT_GROWTH 100

static const char* g_url;
static DWORD g_run_ms;
static volatile LONG g_stop;

struct Browser {
  int handle;
  volatile LONG requests;     /* queries the host was asked */
  volatile LONG answered;     /* answered at once */
  volatile LONG notices;      /* event 6 */
  volatile LONG loads;        /* event 1 */
  volatile LONG subscription; /* the live subscription's query id, 0 when none */
  char title[256];            /* "sent ok failed" of the page, from event 2 */
};
static struct Browser g_browsers[kBrowsers];

static void CDECL on_event(int index, int handle, void* user, const char* json, int length) {
  struct Browser* b = (struct Browser*)user;
  if (!b)
    return;
  if (index == 1) {
    InterlockedIncrement(&b->loads);
  } else if (index == 6) {
    InterlockedIncrement(&b->notices);
  } else if (index == 2 && json) {
    const char* at = strstr(json, "\"title\":\"");
    if (at) {
      size_t n = 0;
      at += 9;
      while (at[n] && at[n] != '"' && n + 1 < sizeof(b->title))
        ++n;
      memcpy(b->title, at, n);
      b->title[n] = '\0';
    }
  }
}

static void CDECL on_request(long long id,
                             const char* request,
                             int session,
                             DZ_ResponseFunction respond,
                             void* user) {
  struct Browser* b = (struct Browser*)user;
  if (!b)
    return;
  InterlockedIncrement(&b->requests);
  if (strstr(request, "\"external.subscribe\"")) {
    /* Answered on every tick of the home thread's timer until the page goes. */
    InterlockedExchange(&b->subscription, (LONG)id);
    return;
  }
  respond(id, 0, L"ok");
  InterlockedIncrement(&b->answered);
}

/* One home thread: a host window with two browsers, navigating again every few seconds and
 * feeding the subscriptions, until the run ends. */
struct Home {
  int first;
  HANDLE ready;
};

static void start_browser(HWND host, int slot, int x) {
  RECT rect;
  unsigned i;
  struct Browser* b = &g_browsers[slot];
  rect.left = x;
  rect.top = 0;
  rect.right = x + 300;
  rect.bottom = 220;
  b->handle = Browser_CreateEx2(host, rect, FALSE, NULL);
  Browser_RegisterRequest2(b->handle, on_request, b);
  for (i = 1; i <= 6; ++i)
    Browser_RegisterEventNotify(b->handle, i, on_event, b);
  Browser_Navigate(b->handle, g_url);
}

static void run_home(int first, HWND host) {
  DWORD start = GetTickCount(), last_navigation = start, last_tick = start;
  int turn = 0;
  start_browser(host, first, 0);
  start_browser(host, first + 1, 310);
  while (!g_stop) {
    DWORD now = GetTickCount();
    int i;
    pump_until(NULL, 20);
    if (now - last_tick >= 100) {
      last_tick = now;
      for (i = first; i < first + 2; ++i) {
        LONG sub = g_browsers[i].subscription;
        if (sub)
          Browser_ResponseQuery(g_browsers[i].handle, TRUE, L"tick", sub);
      }
    }
    /* The last 15 s the pages stay, so that their counts can settle. */
    if (now - last_navigation >= kNavigateEveryMs && now - start + 15000 < g_run_ms) {
      struct Browser* b = &g_browsers[first + (turn++ & 1)];
      last_navigation = now;
      InterlockedExchange(&b->subscription, 0);
      Browser_Navigate(b->handle, g_url);
    }
  }
}

static DWORD WINAPI second_home(void* context) {
  struct Home* home = (struct Home*)context;
  HWND host = create_host_window();
  SetWindowPos(host, NULL, 0, 240, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetEvent(home->ready);
  run_home(home->first, host);
  for (int i = home->first; i < home->first + 2; ++i)
    Browser_Destroy(g_browsers[i].handle);
  pump_until(NULL, 500);
  DestroyWindow(host);
  return 0;
}

/* What process_usage adds up. */
struct Usage {
  const char* unix_dir;
  int* count;
  long* rss_kb;
  long* host_anon_kb;
  long* host_rss_kb;
};

static void add_usage(const char* pid, const char* line, void* data) {
  struct Usage* usage = (struct Usage*)data;
  if (!strstr(line, usage->unix_dir) || strstr(line, "/bin/sh") || strstr(line, "timeout "))
    return;
  if (strstr(line, "chromium")) {
    ++*usage->count;
    /* The proportional share of each page, so that memory the processes share counts once. */
    *usage->rss_kb += proc_value(pid, "smaps_rollup", "Pss:");
  } else if (strstr(line, "soak_host.exe")) {
    /* This host as Linux sees it (Wine reports no private bytes of its own). */
    long anon = proc_value(pid, "status", "RssAnon:");
    if (anon > *usage->host_anon_kb) {
      *usage->host_anon_kb = anon;
      *usage->host_rss_kb = proc_value(pid, "status", "VmRSS:");
    }
  }
}

/* Chromium's processes of this run (their command line names the run's directory) and their
 * memory, and this host's own memory, read from the Linux /proc through Wine's Z: drive. */
static void process_usage(const char* unix_dir,
                          int* count,
                          long* rss_kb,
                          long* host_anon_kb,
                          long* host_rss_kb) {
  struct Usage usage = {unix_dir, count, rss_kb, host_anon_kb, host_rss_kb};
  *count = 0;
  *rss_kb = 0;
  *host_anon_kb = 0;
  *host_rss_kb = 0;
  for_each_linux_process(add_usage, &usage);
}

struct Sample {
  DWORD at_ms;
  SIZE_T private_kb;
  long rss_kb;
  DWORD handles, gdi, user;
  int chromium;
  long chromium_kb;
  long pending;
};

static struct Sample take_sample(DWORD start, const char* unix_dir) {
  struct Sample s;
  PROCESS_MEMORY_COUNTERS_EX memory;
  long host_anon = 0;
  int i;
  memset(&s, 0, sizeof(s));
  memset(&memory, 0, sizeof(memory));
  memory.cb = sizeof(memory);
  s.at_ms = GetTickCount() - start;
  process_usage(unix_dir, &s.chromium, &s.chromium_kb, &host_anon, &s.rss_kb);
  if (GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*)&memory, sizeof(memory)))
    s.private_kb = memory.PrivateUsage / 1024;
  /* Wine reports no private bytes: the host's anonymous resident memory stands in for them. */
  if (s.private_kb == 0)
    s.private_kb = (SIZE_T)host_anon;
  GetProcessHandleCount(GetCurrentProcess(), &s.handles);
  s.gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  s.user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  /* Queries the host holds: the live subscriptions (every other query is answered at once). */
  for (i = 0; i < kBrowsers; ++i)
    s.pending += g_browsers[i].subscription != 0;
  printf(
      "SAMPLE t=%lu private_kb=%lu rss_kb=%ld handles=%lu gdi=%lu user=%lu chromium_procs=%d "
      "chromium_rss_kb=%ld pending=%ld requests=%ld notices=%ld loads=%ld\n",
      s.at_ms / 1000, (unsigned long)s.private_kb, s.rss_kb, s.handles, s.gdi, s.user, s.chromium,
      s.chromium_kb, s.pending,
      g_browsers[0].requests + g_browsers[1].requests + g_browsers[2].requests +
          g_browsers[3].requests,
      g_browsers[0].notices + g_browsers[1].notices + g_browsers[2].notices + g_browsers[3].notices,
      g_browsers[0].loads + g_browsers[1].loads + g_browsers[2].loads + g_browsers[3].loads);
  fflush(stdout);
  return s;
}

/* "sent ok failed" from the page's title: every query answered or ended. */
static int settled(const struct Browser* b) {
  long sent = -1, ok = 0, failed = 0;
  return sscanf(b->title, "%ld %ld %ld", &sent, &ok, &failed) == 3 && sent > 0 &&
         sent == ok + failed;
}

int main(int argc, char** argv) {
  const char* seconds = getenv("DZ_SOAK_SECONDS");
  char cwd[MAX_PATH], unix_dir[MAX_PATH];
  struct Home home;
  struct Sample first = {0}, warm = {0}, last = {0};
  HANDLE thread;
  HWND host;
  DWORD start, next_sample;
  int i, have_warm = 0;
  const wchar_t* methods[] = {L"echo", L"subscribe"};

  g_url = argc > 2 ? argv[2] : "about:blank";
  g_run_ms = (seconds ? (DWORD)atoi(seconds) : 60) * 1000;
  if (g_run_ms < 30000)
    g_run_ms = 30000;
  /* The run's directory as Chromium sees it: Z:\tmp\x -> /tmp/x. */
  GetCurrentDirectoryA(sizeof(cwd), cwd);
  _snprintf(unix_dir, sizeof(unix_dir), "%s", cwd + 2);
  for (i = 0; unix_dir[i]; ++i)
    if (unix_dir[i] == '\\')
      unix_dir[i] = '/';

  host = create_host_window();
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 1;
  }
  check(Browser_RegisterMethodsW(L"external", methods, 2) == DZ_OK, "methods registered");
  start = GetTickCount();
  home.first = 2;
  home.ready = CreateEventW(NULL, TRUE, FALSE, NULL);
  thread = CreateThread(NULL, 0, second_home, &home, 0, NULL);
  WaitForSingleObject(home.ready, 10000);

  /* This thread is the first home thread; it also takes the samples. */
  start_browser(host, 0, 0);
  start_browser(host, 1, 310);
  first = take_sample(start, unix_dir);
  next_sample = kSampleEveryMs;
  {
    DWORD last_navigation = GetTickCount(), last_tick = last_navigation;
    int turn = 0;
    while (GetTickCount() - start < g_run_ms) {
      DWORD now = GetTickCount();
      pump_until(NULL, 20);
      if (now - last_tick >= 100) {
        last_tick = now;
        for (i = 0; i < 2; ++i) {
          LONG sub = g_browsers[i].subscription;
          if (sub)
            Browser_ResponseQuery(g_browsers[i].handle, TRUE, L"tick", sub);
        }
      }
      if (now - last_navigation >= kNavigateEveryMs && now - start + 15000 < g_run_ms) {
        struct Browser* b = &g_browsers[turn++ & 1];
        last_navigation = now;
        InterlockedExchange(&b->subscription, 0);
        Browser_Navigate(b->handle, g_url);
      }
      if (now - start >= next_sample) {
        next_sample += kSampleEveryMs;
        last = take_sample(start, unix_dir);
        if (!have_warm && last.at_ms >= kWarmUpMs) {
          warm = last;
          have_warm = 1;
        }
      }
    }
  }
  /* The pages stay: the page stops sending after 8 s without a navigation and then reports. */
  {
    DWORD settle_start = GetTickCount();
    int all = 0;
    while (!all && GetTickCount() - settle_start < 30000) {
      pump_until(NULL, 50);
      all = 1;
      for (i = 0; i < kBrowsers; ++i)
        all = all && settled(&g_browsers[i]);
    }
    for (i = 0; i < kBrowsers; ++i)
      printf(
          "INFO browser %d: page counts (sent ok failed) %s, host asked %ld, loads %ld, "
          "notices %ld\n",
          g_browsers[i].handle, g_browsers[i].title, g_browsers[i].requests, g_browsers[i].loads,
          g_browsers[i].notices);
    check(all, "every query of the last pages was answered or ended");
  }
  InterlockedExchange(&g_stop, 1);
  WaitForSingleObject(thread, 20000);
  CloseHandle(thread);

  check(have_warm, "samples were taken after the warm-up");
  if (have_warm) {
    printf("INFO growth after warm-up: private %ld KB, handles %ld, GDI %ld, USER %ld\n",
           (long)last.private_kb - (long)warm.private_kb, (long)last.handles - (long)warm.handles,
           (long)last.gdi - (long)warm.gdi, (long)last.user - (long)warm.user);
    check((long)last.private_kb - (long)warm.private_kb < MAX_PRIVATE_GROWTH_KB,
          "private bytes grew less than 48 MB after the warm-up");
    check((long)last.handles - (long)warm.handles < MAX_HANDLE_GROWTH,
          "handles grew by fewer than 300 after the warm-up");
    check((long)last.gdi - (long)warm.gdi < MAX_GUI_OBJECT_GROWTH &&
              (long)last.user - (long)warm.user < MAX_GUI_OBJECT_GROWTH,
          "GDI and USER objects grew by fewer than 100 after the warm-up");
  }
  for (i = 0; i < 2; ++i)
    Browser_Destroy(g_browsers[i].handle);
  Browser_Shutdown();
  DestroyWindow(host);
  (void)first;
  return check_result();
}

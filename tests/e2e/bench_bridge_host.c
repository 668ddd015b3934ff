/* Timings of the script bridge from a C host with a real browser; not a test, it prints its
 * numbers. Usage (the page is bench_bridge_page.html):
 *   DZ_E2E_PAGE=tests/e2e/bench_bridge_page.html run_scenario.sh bench_bridge_host.exe \
 *       DoZurEzu.dll bench none
 * or, beside the channel's native floor and with the ratios against the goals:
 *   tests/e2e/bench_bridge.sh [rounds]        (bench_bridge.sh [rounds] trace: hop times)
 *
 * 1. Page queries one at a time and all in flight at once, answered through `respond` inside
 *    the request callback (the whole bridge: engine UI thread, home thread, host, answer), beside
 *    the same queries with no request callback registered, which the engine's message router
 *    fails at once on its UI thread (the bare router round trip). The two kinds alternate, a few
 *    rounds each, in the same page.
 * 2. The delay of event 6: the page sends notifications with its clock's time; the host notes
 *    its own on receipt. Page and host clocks are compared first through queries the host
 *    answers with its time (the offset of the round trip with the smallest time, good to half
 *    that time).
 * 3. Beside them, on their own: two thread hops through message queues (the bridge makes two:
 *    to the engine's UI thread, then to the home thread) and the three debugger lines a
 *    notification writes on its way (under Wine each OutputDebugStringA is a server round trip). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"

static int g_browser;
static char g_title[256];
static int g_loaded;

/* Milliseconds since 1970 on the host's clock. */
static double host_now(void) {
  FILETIME ft;
  ULARGE_INTEGER t;
  GetSystemTimePreciseAsFileTime(&ft);
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return (double)(t.QuadPart - 116444736000000000ULL) / 10000.0;
}

#define MAX_SAMPLES 4096
static double g_delays[MAX_SAMPLES]; /* receipt - send, both raw clocks */
static int g_delay_count;
static double g_clock_offset; /* host clock - page clock */
static double g_clock_uncertainty;
static int g_clock_samples;

static void parse_clocks(const char* text) {
  /* [[before,host,after],...] */
  const char* p = strchr(text, '[');
  double best_rtt = 1e18;
  if (!p)
    return;
  ++p;
  while ((p = strchr(p, '[')) != NULL) {
    double before, host, after;
    if (sscanf(p, "[%lf,%lf,%lf]", &before, &host, &after) == 3) {
      double rtt = after - before;

      ++g_clock_samples;
      if (rtt < best_rtt) {
        best_rtt = rtt;
        g_clock_offset = host - (before + after) / 2;
        g_clock_uncertainty = rtt / 2;
      }
    }
    ++p;
  }
}

static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {
  if (index == 1)
    g_loaded = 1;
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
  if (index == 6 && json) {
    const double received = host_now();
    const char* at = strstr(json, "\"message\":\"");
    if (!at)
      return;
    at += 11;
    if (strncmp(at, "t:", 2) == 0 && g_delay_count < MAX_SAMPLES)
      g_delays[g_delay_count++] = received - atof(at + 2);
    else if (strncmp(at, "clocks:", 7) == 0)
      parse_clocks(at + 7);
  }
}

/* With DOZUREZU_BRIDGE_TRACE set (the engine's hop times, bridge_trace.h), the performance counter
 * at each request callback, by query id, written to host_trace.txt at the end: the host's hop
 * beside the engine's trace lines. */
#define MAX_TRACE 65536
static int g_trace;
static long long g_trace_ids[MAX_TRACE];
static long long g_trace_ticks[MAX_TRACE];
static int g_trace_count;

static void write_host_trace(void) {
  FILE* f;
  int i;
  LARGE_INTEGER frequency;
  if (!g_trace || !(f = fopen("host_trace.txt", "w")))
    return;
  QueryPerformanceFrequency(&frequency);
  fprintf(f, "frequency %lld\n", frequency.QuadPart);
  for (i = 0; i < g_trace_count; ++i)
    fprintf(f, "%lld %lld\n", g_trace_ids[i], g_trace_ticks[i]);
  fclose(f);
}

static void CDECL on_request(long long id,
                             const char* request,
                             int session,
                             DZ_ResponseFunction respond,
                             void* user) {
  if (g_trace && g_trace_count < MAX_TRACE) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    g_trace_ids[g_trace_count] = id;
    g_trace_ticks[g_trace_count++] = now.QuadPart;
  }
  if (strstr(request, "\"external.clock\"")) {
    wchar_t text[64];
    swprintf(text, 64, L"%.4f", host_now());
    respond(id, 0, text);
  } else {
    respond(id, 0, L"pong");
  }
}

/* A message loop that sleeps until a message comes (no polling delay of its own). */
static int run_until(int (*done)(void), DWORD timeout_ms) {
  DWORD start = GetTickCount();
  MSG msg;
  while (!done()) {
    if (GetTickCount() - start > timeout_ms)
      return 0;
    MsgWaitForMultipleObjectsEx(0, NULL, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return 1;
}

static int loaded(void) {
  return g_loaded;
}
static char g_expect[64];
static int title_result(void) {
  return strncmp(g_title, g_expect, strlen(g_expect)) == 0;
}

/* Runs one page call and answers its elapsed milliseconds, or -1. */
static double run(const char* name, const char* call, int bridge) {
  char script[256];
  g_title[0] = '\0';
  snprintf(g_expect, sizeof(g_expect), "result:%s:", name);
  Browser_RegisterRequest2(g_browser, bridge ? on_request : NULL, NULL);
  snprintf(script, sizeof(script), "%s", call);
  Browser_ExecuteJavaScript(g_browser, script);
  if (!run_until(title_result, 120000)) {
    printf("%s: no result\n", name);
    return -1;
  }
  return atof(g_title + strlen(g_expect));
}

/* The cost of the two thread hops the bridge adds to the router's round trip, on their own:
 * a message posted to a thread that waits in its message loop, which posts one back. */
#define PING_MESSAGE (WM_APP + 1)
static DWORD g_main_thread;
static DWORD WINAPI echo_thread(void* ready) {
  MSG msg;
  PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE); /* the thread's queue exists from here on */
  SetEvent((HANDLE)ready);
  while (GetMessageW(&msg, NULL, 0, 0) > 0)
    PostThreadMessageW(g_main_thread, PING_MESSAGE, 0, 0);
  return 0;
}
static double thread_hops(int n) {
  HANDLE ready = CreateEventW(NULL, TRUE, FALSE, NULL);
  DWORD id;
  HANDLE thread;
  LARGE_INTEGER f, t0, t1;
  MSG msg;
  int i;
  g_main_thread = GetCurrentThreadId();
  PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE);
  thread = CreateThread(NULL, 0, echo_thread, ready, 0, &id);
  WaitForSingleObject(ready, 5000);
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t0);
  for (i = 0; i < n; ++i) {
    PostThreadMessageW(id, PING_MESSAGE, 0, 0);
    GetMessageW(&msg, (HWND)-1, PING_MESSAGE, PING_MESSAGE);
  }
  QueryPerformanceCounter(&t1);
  PostThreadMessageW(id, WM_QUIT, 0, 0);
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
  CloseHandle(ready);
  return (double)(t1.QuadPart - t0.QuadPart) * 1000.0 / (double)f.QuadPart / n;
}

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}
static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof(double), compare);
  return n ? v[n / 2] : 0;
}
static double percentile(double* v, int n, double p) {
  qsort(v, (size_t)n, sizeof(double), compare);
  return n ? v[(int)(p * (n - 1))] : 0;
}

/* The three debugger lines a page notification writes on its way to the host (one on the
 * engine's UI thread, two on the home thread), on their own: each is an OutputDebugStringA of a
 * line as long as theirs, a few milliseconds after the last, as the notifications come. Median
 * milliseconds of the three together. */
static double debugger_lines(int n) {
  static const char line[] =
      "[RuzOderiro] pid : 1000,tid : 1000, cef handler recv processmesage, "
      "CefClientHandler::OnProcessMessageReceived\n";
  double samples[512];
  LARGE_INTEGER f, t0, t1;
  int i;
  if (n > 512)
    n = 512;
  QueryPerformanceFrequency(&f);
  for (i = 0; i < n; ++i) {
    Sleep(4);
    QueryPerformanceCounter(&t0);
    OutputDebugStringA(line);
    OutputDebugStringA(line);
    OutputDebugStringA(line);
    QueryPerformanceCounter(&t1);
    samples[i] = (double)(t1.QuadPart - t0.QuadPart) * 1000.0 / (double)f.QuadPart;
  }
  return median(samples, n);
}

int main(int argc, char** argv) {
  const char* url = argc > 2 ? argv[2] : "about:blank";
  const wchar_t* methods[] = {L"ping", L"clock"};
  enum { kRounds = 5, kSequential = 1000, kPipelined = 2000, kNotifications = 500 };
  double bare_seq[kRounds], bridge_seq[kRounds], bare_pipe[kRounds], bridge_pipe[kRounds];
  RECT rect = {0, 0, 640, 480};
  HWND host;
  int round, i;
  char call[128];

  g_trace = getenv("DOZUREZU_BRIDGE_TRACE") != NULL;
  host = create_host_window();
  if (!Browser_Initialize2(FALSE, NULL)) {
    printf("Browser_Initialize2 failed\n");
    return 1;
  }
  Browser_RegisterMethodsW(L"external", methods, 2);
  g_browser = Browser_CreateEx2(host, rect, FALSE, NULL);
  Browser_RegisterEventNotify(g_browser, 1, on_event, NULL);
  Browser_RegisterEventNotify(g_browser, 2, on_event, NULL);
  Browser_RegisterEventNotify(g_browser, 6, on_event, NULL);
  Browser_RegisterRequest2(g_browser, on_request, NULL);
  Browser_Navigate(g_browser, url);
  if (!run_until(loaded, 30000)) {
    printf("the page did not load\n");
    Browser_Shutdown();
    return 1;
  }

  if (argc > 1 && strcmp(argv[1], "trace") == 0) {
    /* The hop times of queries one at a time (bench_bridge.sh trace): a bare round, a bridge
     * round. */
    snprintf(call, sizeof(call), "sequential('bare-seq', %d)", kSequential);
    printf("sequential bare router %.3f ms per query\n", run("bare-seq", call, 0) / kSequential);
    snprintf(call, sizeof(call), "sequential('bridge-seq', %d)", kSequential);
    printf("sequential bridge %.3f ms per query\n", run("bridge-seq", call, 1) / kSequential);
    Browser_Shutdown();
    write_host_trace();
    return 0;
  }
  for (round = 0; round < kRounds; ++round) {
    snprintf(call, sizeof(call), "sequential('bare-seq', %d)", kSequential);
    bare_seq[round] = run("bare-seq", call, 0) / kSequential;
    snprintf(call, sizeof(call), "sequential('bridge-seq', %d)", kSequential);
    bridge_seq[round] = run("bridge-seq", call, 1) / kSequential;
    snprintf(call, sizeof(call), "pipelined('bare-pipe', %d)", kPipelined);
    bare_pipe[round] = run("bare-pipe", call, 0) / kPipelined;
    snprintf(call, sizeof(call), "pipelined('bridge-pipe', %d)", kPipelined);
    bridge_pipe[round] = run("bridge-pipe", call, 1) / kPipelined;
    printf(
        "round %d: sequential bare %.3f ms, bridge %.3f ms; pipelined bare %.3f ms, bridge "
        "%.3f ms per query\n",
        round, bare_seq[round], bridge_seq[round], bare_pipe[round], bridge_pipe[round]);
  }
  {
    double bs = median(bare_seq, kRounds), gs = median(bridge_seq, kRounds);
    double bp = median(bare_pipe, kRounds), gp = median(bridge_pipe, kRounds);
    printf(
        "sequential (median of %d rounds of %d): bare router %.3f ms, bridge %.3f ms per "
        "query: %.2fx\n",
        kRounds, kSequential, bs, gs, gs / bs);
    printf("two thread hops of this process's message queues on their own: %.3f ms\n",
           thread_hops(2000));
    printf(
        "pipelined  (median of %d rounds of %d): bare router %.3f ms, bridge %.3f ms per "
        "query (%.0f / %.0f queries/s): %.2fx\n",
        kRounds, kPipelined, bp, gp, 1000 / bp, 1000 / gp, gp / bp);
  }

  run("clocks", "clocks(300)", 1);
  snprintf(call, sizeof(call), "notifications(%d)", kNotifications);
  run("notify", call, 1);
  {
    double raw[MAX_SAMPLES], corrected[MAX_SAMPLES];
    for (i = 0; i < g_delay_count; ++i) {
      raw[i] = g_delays[i];
      corrected[i] = g_delays[i] - g_clock_offset;
    }
    printf("clocks: host - page = %.3f ms (+-%.3f ms, best of %d round trips)\n", g_clock_offset,
           g_clock_uncertainty, g_clock_samples);
    printf(
        "event 6 delay, %d notifications: median %.3f ms, 90th percentile %.3f ms, max %.3f "
        "ms (raw clocks: median %.3f ms)\n",
        g_delay_count, median(corrected, g_delay_count), percentile(corrected, g_delay_count, 0.9),
        percentile(corrected, g_delay_count, 1.0), median(raw, g_delay_count));
  }
  printf("three debugger lines of event 6's way on their own: median %.3f ms\n",
         debugger_lines(200));
  Browser_Shutdown();
  write_host_trace();
  return 0;
}

/* A host under floods: another program floods the engine's loopback stream server with idle
 * connections while the page loads host-served bodies, and a page floods the bridge with huge
 * requests the host does not answer while another browser of the host keeps answering. Plain C
 * on include/DoZurEzu.h and the import library, as a customer's host is written.
 *
 * Usage: flood_host <scenario> <page-url>; prints "CHECK ok|FAIL <what>" lines and exits 0 when
 * every check held. Scenarios:
 *   stream-flood  connection_flood.py ($DZ_E2E_FLOODER) holds 4000 idle connections to the
 *                 stream server while the page fetches 13 bodies of 1 MiB the host serves
 *   query-flood   browser A's page sends 60 requests of 16 million characters that the host
 *                 keeps; browser B's page pings meanwhile
 * Both print "FIGURE <what>: <value>" lines for the benchmarks (scripts/bench.sh). The page
 * (flood_page.html) is served by the loopback server as /page.html. */
#include "events_http_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <tlhelp32.h>

#include "DoZurEzu.h"
#include "host_support.h"

static HWND g_host;
static int g_port;

/* ---------------------------------------------------------------------------------------- */
/* Browsers and their titles.                                                                   */

static void open_page(struct TitledBrowser* b, const char* mode, int count) {
  char url[256];
  /* The query makes each open a new document, not a move within the last one. */
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/page.html?%s-%d#%s/%d", g_port, mode, count, mode,
           count);
  b->title[0] = '\0';
  Browser_Navigate(b->handle, url);
}

/* ---------------------------------------------------------------------------------------- */
/* This process as Linux sees it (through Wine's Z: drive), and its threads.                   */

/* This host's Linux process: the one whose command line names this program and its page. */
static char g_linux_pid[16];

static void note_if_host(const char* pid, const char* command_line, void* page_url) {
  if (strstr(command_line, "flood_host.exe") && strstr(command_line, (const char*)page_url) &&
      !strstr(command_line, "timeout "))
    snprintf(g_linux_pid, sizeof(g_linux_pid), "%s", pid);
}

static void find_linux_pid(const char* page_url) {
  for_each_linux_process(note_if_host, (void*)page_url);
}

static long host_anon_kb(void) {
  return g_linux_pid[0] ? proc_value(g_linux_pid, "status", "RssAnon:") : 0;
}

static int thread_count(void) {
  THREADENTRY32 entry;
  int count = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return -1;
  entry.dwSize = sizeof(entry);
  if (Thread32First(snapshot, &entry)) {
    do {
      if (entry.th32OwnerProcessID == GetCurrentProcessId())
        ++count;
    } while (Thread32Next(snapshot, &entry));
  }
  CloseHandle(snapshot);
  return count;
}

/* The most anonymous memory and threads this process had while the sampler ran. */
static volatile LONG g_sampling;
static volatile LONG g_peak_anon_kb;
static volatile LONG g_peak_threads;

static DWORD WINAPI sampler(void* unused) {
  (void)unused;
  while (g_sampling) {
    LONG anon = host_anon_kb();
    LONG threads = thread_count();
    if (anon > g_peak_anon_kb)
      g_peak_anon_kb = anon;
    if (threads > g_peak_threads)
      g_peak_threads = threads;
    Sleep(20);
  }
  return 0;
}

static HANDLE start_sampler(void) {
  g_peak_anon_kb = 0;
  g_peak_threads = 0;
  g_sampling = 1;
  return CreateThread(NULL, 0, sampler, NULL, 0, NULL);
}

static void stop_sampler(HANDLE thread) {
  g_sampling = 0;
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
}

/* ---------------------------------------------------------------------------------------- */
/* Scenario: another program floods the stream server.                                         */

static char* g_big;
static volatile LONG g_big_served;

static void CDECL on_intercept(const char* url,
                               DZ_SetResInterceptResult set_result,
                               int user,
                               void* context,
                               int browser) {
  const char* query = strstr(url, "/big.bin?");
  int n, i;
  (void)user;
  (void)browser;
  if (!query)
    return;
  n = atoi(query + 9);
  for (i = 0; i < 1048576; ++i)
    g_big[i] = (char)((i * 7 + n) & 255);
  set_result(0, 1, g_big, 1048576, context);
  InterlockedIncrement(&g_big_served);
}

/* The stream server's port, from the engine's own line in the log. */
static int stream_server_port(void) {
  char line[1024];
  int port = 0;
  FILE* log = fopen("log\\dozurezu\\DoZurEzu.log", "r");
  if (!log)
    return 0;
  while (fgets(line, sizeof(line), log)) {
    const char* at = strstr(line, "stream server listening on 127.0.0.1:");
    if (at)
      port = atoi(at + strlen("stream server listening on 127.0.0.1:"));
  }
  fclose(log);
  return port;
}

typedef char*(__cdecl* UnixNameOf)(const wchar_t*);

/* The Unix path of a file of the current directory, or "" outside Wine. */
static void unix_path_of(const char* name, char* out, size_t size) {
  wchar_t windows_path[MAX_PATH], wide_name[64];
  UnixNameOf convert = (UnixNameOf)(void (*)(void))GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                                  "wine_get_unix_file_name");
  char* unix_path;
  out[0] = '\0';
  MultiByteToWideChar(CP_ACP, 0, name, -1, wide_name, 64);
  GetFullPathNameW(wide_name, MAX_PATH, windows_path, NULL);
  if (!convert || !(unix_path = convert(windows_path)))
    return;
  snprintf(out, size, "%s", unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
}

static int file_exists(const char* name) {
  return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

static int flood_ready(void) {
  return file_exists("flood-ready.txt");
}

static int flood_done(void) {
  char line[256] = "";
  int done = 0;
  FILE* file = fopen("flood-stats.txt", "r");
  if (!file)
    return 0;
  while (fgets(line, sizeof(line), file))
    done |= strncmp(line, "done", 4) == 0;
  fclose(file);
  return done;
}

static int start_flooder(int port) {
  char ready[MAX_PATH], stop[MAX_PATH], stats[MAX_PATH], command[4 * MAX_PATH];
  wchar_t wide[4 * MAX_PATH];
  const char* script = getenv("DZ_E2E_FLOODER");
  STARTUPINFOW startup;
  PROCESS_INFORMATION process;
  unix_path_of("flood-ready.txt", ready, sizeof(ready));
  unix_path_of("flood-stop.txt", stop, sizeof(stop));
  unix_path_of("flood-stats.txt", stats, sizeof(stats));
  if (!script || !ready[0]) {
    printf("INFO no flooder: DZ_E2E_FLOODER=%s, unix path %s\n", script ? script : "", ready);
    return 0;
  }
  snprintf(command, sizeof(command),
           "/bin/sh -c \"exec python3 '%s' %d 4000 '%s' '%s' 120 > '%s' 2>&1\"", script, port,
           ready, stop, stats);
  MultiByteToWideChar(CP_UTF8, 0, command, -1, wide, 4 * MAX_PATH);
  memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  if (!CreateProcessW(NULL, wide, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    printf("INFO the flooder did not start (%lu)\n", GetLastError());
    return 0;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 1;
}

static void scenario_stream_flood(void) {
  struct TitledBrowser page;
  RECT rect = {0, 0, 640, 480};
  int port, threads_before;
  HANDLE samples;
  char line[256];
  FILE* stats;
  memset(&page, 0, sizeof(page));
  g_big = (char*)malloc(1048576);
  open_titled_browser(&page, g_host, rect);
  Browser_RegisterResInterceptHandleEx(page.handle, on_intercept, (void*)1);
  open_page(&page, "big", 1);
  check(strcmp(await_browser_title(&page, "big:", 30000), "big:1/1") == 0,
        "a 1 MiB body the host serves arrives whole");
  port = stream_server_port();
  check(port > 0, "the stream server's port is in the log");
  threads_before = thread_count();
  printf("INFO stream server on port %d; %d threads before the flood\n", port, threads_before);

  check(start_flooder(port), "the flooder starts");
  check(pump_until(flood_ready, 60000), "the flooder holds its 4000 connections");
  samples = start_sampler();
  open_page(&page, "big", 13);
  {
    const char* title = await_browser_title(&page, "big:", 120000);
    printf("INFO title %s, %ld bodies served\n", title, (long)g_big_served);
    check(strcmp(title, "big:13/13") == 0,
          "13 bodies of 1 MiB arrive whole while the flood goes on");
  }
  stop_sampler(samples);
  printf("FIGURE threads before the flood: %d\n", threads_before);
  printf("FIGURE threads under the flood: %ld\n", (long)g_peak_threads);
  check(g_peak_threads <= threads_before + 24, "the flood does not multiply the host's threads");
  CloseHandle(CreateFileA("flood-stop.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  check(pump_until(flood_done, 20000), "the flooder ends");
  stats = fopen("flood-stats.txt", "r");
  while (stats && fgets(line, sizeof(line), stats))
    printf("INFO flooder: %s", line);
  if (stats)
    fclose(stats);
  free(g_big);
}

/* ---------------------------------------------------------------------------------------- */
/* Scenario: a page floods the bridge with huge requests.                                      */

#define kHugeCount 60
static struct TitledBrowser g_flooding, g_pinging;
static long long g_held[kHugeCount];
static volatile LONG g_held_count;
static volatile LONG g_pings;

static void CDECL on_request(long long id,
                             const char* request,
                             int session,
                             DZ_ResponseFunction respond,
                             void* user) {
  (void)session;
  if (user == &g_pinging) {
    InterlockedIncrement(&g_pings);
    respond(id, 0, L"pong");
  } else if (strncmp(request, "{\"method\":\"external.hold\"", 25) == 0) {
    if (g_held_count < kHugeCount)
      g_held[g_held_count++] = id;
    respond(id, 1, NULL); /* kept: answered at the end */
  } else {
    respond(id, 0, L"");
  }
}

static int huge_settled(void) {
  int ended = 0;
  return sscanf(g_flooding.title, "huge:%d/", &ended) == 1 && ended + g_held_count >= kHugeCount;
}

static void scenario_query_flood(void) {
  RECT left = {0, 0, 320, 480}, right = {320, 0, 640, 480};
  int ended = 0, count = 0, ok = 0, m10 = 0, answered_before = 0, answered = 0, longest = 0, i;
  char other[128] = "";
  long baseline_kb;
  HANDLE samples;
  open_titled_browser(&g_flooding, g_host, left);
  open_titled_browser(&g_pinging, g_host, right);
  Browser_RegisterRequest2(g_flooding.handle, on_request, &g_flooding);
  Browser_RegisterRequest2(g_pinging.handle, on_request, &g_pinging);
  open_page(&g_pinging, "ping", 0);
  check(strncmp(await_browser_title(&g_pinging, "ping:", 30000), "ping:", 5) == 0, "B pings");
  pump_until(NULL, 1000);
  baseline_kb = host_anon_kb();
  sscanf(g_pinging.title, "ping:%d", &answered_before);

  samples = start_sampler();
  open_page(&g_flooding, "huge", kHugeCount);
  check(pump_until(huge_settled, 240000),
        "every huge request is either held by the host or has ended");
  stop_sampler(samples);
  sscanf(g_pinging.title, "ping:%d %d", &answered, &longest);
  printf("INFO A: %s; the host holds %ld; B: %s\n", g_flooding.title, (long)g_held_count,
         g_pinging.title);
  /* The host's anonymous memory as Linux counts it (Wine reports no private bytes). */
  printf("FIGURE memory before the flood: %.1f MiB\n", baseline_kb / 1024.0);
  printf("FIGURE memory growth under the flood: %.1f MiB\n",
         (g_peak_anon_kb - baseline_kb) / 1024.0);
  check(g_held_count >= 1 && g_held_count <= 2, "the host holds what the budget has room for");
  sscanf(g_flooding.title, "huge:%d/%d ok=%d m10=%d other=%127s", &ended, &count, &ok, &m10, other);
  check(m10 == kHugeCount - g_held_count && strcmp(other, "none") == 0,
        "every other one failed with -10");
  check(answered - answered_before >= 20, "B's pings were answered meanwhile");
  check(longest < 10000, "no ping of B waited for A's flood");

  /* The host answers what it held: the page hears of it, and nothing is left waiting. */
  for (i = 0; i < g_held_count; ++i)
    Browser_ResponseQuery(g_flooding.handle, TRUE, L"held", (int)g_held[i]);
  check(strncmp(await_browser_title(&g_flooding, "huge:60/60", 30000), "huge:60/60", 10) == 0,
        "the held requests get their answers");
  sscanf(g_flooding.title, "huge:%d/%d ok=%d", &ended, &count, &ok);
  check(ok == g_held_count, "as answers");
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "stream-flood";
  const wchar_t* methods[] = {L"hold", L"ping"};
  DWORD start;
  g_port = http_server_start();
  check(g_port > 0, "the loopback server listens");
  find_linux_pid(argc > 2 ? argv[2] : "flood_host.exe");
  g_host = create_host_window();
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 1;
  }
  check(Browser_RegisterMethodsW(L"external", methods, 2) == DZ_OK, "methods registered");
  if (strcmp(scenario, "stream-flood") == 0)
    scenario_stream_flood();
  else if (strcmp(scenario, "query-flood") == 0)
    scenario_query_flood();
  else
    check(0, "unknown scenario");
  start = GetTickCount();
  Browser_Shutdown();
  check(GetTickCount() - start < 10000, "shutdown ends within its bound");
  http_server_stop();
  return check_result();
}

/* A host program for pages with workers and frames of other sites, and for the user agent a
 * page sees once the host has added a token late: include/DoZurEzu.h and the import library
 * only, as a customer's host is written.
 * Usage: workers_host <scenario>; prints "CHECK ok|FAIL <what>" lines and exits 0 when every
 * check held. Scenarios:
 *   workers     a page the host serves through interception runs a blob worker, a script worker
 *               that starts one of its own, a shared worker, and frames of its own and of
 *               another site that run workers too; every one answers through external.report;
 *   late-agent  the host's loopback server records the User-Agent of every request; after
 *               Browser_AppendUserAgent on a browser that has shown a page, the next page, its
 *               frame of another site and its worker say what the server is told. */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"
#include "loopback_listener.h"

/* ---------------------------------------------------------------------------------------- */
/* What the pages report: the first argument of every external.report call.                   */

#define MAX_REPORTS 64

static CRITICAL_SECTION g_lock;
static char* g_reports[MAX_REPORTS];
static int g_report_count;
static HWND g_host;

/* The first text argument of a request ("args":["..."]), without its quotes; 0 when none. */
static int first_argument(const char* request, char* out, size_t size) {
  const char* at = strstr(request, "\"args\":[\"");
  size_t n = 0;
  if (!at)
    return 0;
  at += 9;
  while (*at && *at != '"' && n + 1 < size) {
    if (*at == '\\' && at[1])
      ++at;
    out[n++] = *at++;
  }
  out[n] = '\0';
  return *at == '"';
}

static void CDECL on_request(long long id,
                             const char* request,
                             int session,
                             DZ_ResponseFunction respond,
                             void* user) {
  char text[8192];
  (void)session;
  (void)user;
  if (strstr(request, "\"external.report\"") && first_argument(request, text, sizeof(text))) {
    printf("REPORT %s\n", text);
    fflush(stdout);
    EnterCriticalSection(&g_lock);
    if (g_report_count < MAX_REPORTS)
      g_reports[g_report_count++] = _strdup(text);
    LeaveCriticalSection(&g_lock);
  }
  respond(id, 0, L"ok");
}

static void forget_reports(void) {
  int i;
  EnterCriticalSection(&g_lock);
  for (i = 0; i < g_report_count; ++i)
    free(g_reports[i]);
  g_report_count = 0;
  LeaveCriticalSection(&g_lock);
}

/* The text after `prefix` of the first report that starts with it; 0 when none came. */
static int report_after(const char* prefix, char* out, size_t size) {
  int i, found = 0;
  const size_t n = strlen(prefix);
  EnterCriticalSection(&g_lock);
  for (i = 0; i < g_report_count && !found; ++i) {
    if (strncmp(g_reports[i], prefix, n) == 0) {
      lstrcpynA(out, g_reports[i] + n, (int)size);
      found = 1;
    }
  }
  LeaveCriticalSection(&g_lock);
  return found;
}

static int has_report(const char* text) {
  char rest[16];
  return report_after(text, rest, sizeof(rest)) && rest[0] == '\0';
}

static const char* const* g_awaited;
static int all_awaited_came(void) {
  const char* const* text;
  for (text = g_awaited; *text; ++text) {
    if (!has_report(*text))
      return 0;
  }
  return 1;
}

static volatile LONG g_created;
static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {
  (void)browser;
  (void)user;
  (void)json;
  (void)length;
  if (index == DZ_EVENT_CREATED)
    InterlockedIncrement(&g_created);
}

static int created(void) {
  return g_created > 0;
}

static int make_browser(void) {
  RECT rect = {0, 0, 640, 480};
  int browser = Browser_CreateEx2(g_host, rect, FALSE, NULL);
  check(browser > 0, "the browser exists");
  if (browser <= 0)
    return 0;
  Browser_RegisterEventNotify(browser, DZ_EVENT_CREATED, on_event, NULL);
  Browser_RegisterRequest2(browser, on_request, NULL);
  check(pump_until(created, 30000), "the browser was created");
  return browser;
}

/* ---------------------------------------------------------------------------------------- */
/* workers: every page and script comes from the interception callback.                        */

/* Now and then Chromium fails (or never starts) a worker that a same-site frame starts, also
 * without the library: the frames try again, a few times. A worker held for good would be held
 * at every try. */
static const char kFramePage[] =
    "<!doctype html><script>"
    "const who = location.search.slice(5);"
    "const posted = new Set();"
    "let tries = 0;"
    "const start = () => {"
    "  if (posted.size || ++tries > 5) return;"
    "  const w = new Worker('/outer.js');"
    "  w.onmessage = e => { if (posted.has(e.data)) return; posted.add(e.data);"
    "                       external.report(who + ' ' + e.data); };"
    "  w.onerror = () => setTimeout(start, 100);"
    "  setTimeout(start, 2000);"
    "  w.postMessage('f');"
    "};"
    "start();"
    "</script>";

static const char kOuterWorker[] =
    "const source = new Blob([\"onmessage = e => postMessage(e.data + ':echo')\"],"
    "                        {type: 'text/javascript'});"
    "const inner = new Worker(URL.createObjectURL(source));"
    "inner.onmessage = e => postMessage('nested ' + e.data);"
    "onmessage = e => { postMessage(e.data + ':outer'); inner.postMessage(e.data); };";

static const struct {
  const char* url;
  const char* body;
} kServed[] = {
    {"http://app.test/workers.html",
     "<!doctype html><title>workers</title><script>"
     "const source = new Blob([\"onmessage = e => postMessage(e.data + ':blob')\"],"
     "                        {type: 'text/javascript'});"
     "const blob = new Worker(URL.createObjectURL(source));"
     "blob.onmessage = e => external.report('top ' + e.data);"
     "blob.postMessage('b');"
     "const outer = new Worker('/outer.js');"
     "outer.onmessage = e => external.report('top ' + e.data);"
     "outer.postMessage('o');"
     "const shared = new SharedWorker('/shared.js');"
     "shared.port.onmessage = e => external.report('top ' + e.data);"
     "shared.port.postMessage('s');"
     "</script>"
     "<iframe src='/framed.html?who=same'></iframe>"
     "<iframe src='http://other.test/framed.html?who=cross'></iframe>"},
    {"http://app.test/framed.html?who=same", kFramePage},
    {"http://other.test/framed.html?who=cross", kFramePage},
    /* A worker that starts a worker of its own, from a blob: Chromium loads the script of a
     * worker's worker itself, past interception. */
    {"http://app.test/outer.js", kOuterWorker},
    {"http://other.test/outer.js", kOuterWorker},
    {"http://app.test/shared.js",
     "onconnect = e => { const port = e.ports[0];"
     "  port.onmessage = m => port.postMessage(m.data + ':shared'); };"},
};

static volatile LONG g_served_other_worker; /* the other site's frame asked for its worker */

static void CDECL on_intercept(const char* url,
                               DZ_SetResInterceptResult set_result,
                               int user,
                               void* context,
                               int browser) {
  size_t i;
  (void)user;
  (void)browser;
  for (i = 0; i < sizeof(kServed) / sizeof(kServed[0]); ++i) {
    if (strcmp(url, kServed[i].url) == 0) {
      if (strcmp(url, "http://other.test/outer.js") == 0)
        InterlockedIncrement(&g_served_other_worker);
      set_result(0, 1, kServed[i].body, (int)strlen(kServed[i].body), context);
      return;
    }
  }
}

static void scenario_workers(void) {
  static const char* const kAnswers[] = {
      "top b:blob",    "top o:outer",         "top nested o:echo",
      "top s:shared",  "same f:outer",        "same nested f:echo",
      "cross f:outer", "cross nested f:echo", NULL};
  const char* const* text;
  int browser = make_browser();
  if (!browser)
    return;
  Browser_RegisterResInterceptHandleEx(browser, on_intercept, (void*)1);
  Browser_NavigateW(browser, L"http://app.test/workers.html");
  g_awaited = kAnswers;
  check(pump_until(all_awaited_came, 60000), "every worker answered within a minute");
  for (text = kAnswers; *text; ++text) {
    char what[160];
    _snprintf(what, sizeof(what), "answered: %s", *text);
    check(has_report(*text), what);
  }
  check(g_served_other_worker > 0,
        "the frame of another site had its worker's script from the interception callback");
  Browser_Destroy(browser);
}

/* ---------------------------------------------------------------------------------------- */
/* late-agent: the loopback server records what each request says.                            */

static SOCKET g_listener = INVALID_SOCKET;
static int g_port;
static char g_document_agent[4096]; /* User-Agent of the last /ua.html */
static char g_worker_agent[4096];   /* User-Agent of the last /uaworker.js */

static void answer(SOCKET s, const char* type, const char* body) {
  char head[256];
  _snprintf(head, sizeof(head),
            "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
            type, (int)strlen(body));
  listener_send_all(s, head, (int)strlen(head));
  listener_send_all(s, body, (int)strlen(body));
}

static DWORD WINAPI serve_connection(LPVOID param) {
  SOCKET s = (SOCKET)(UINT_PTR)param;
  char agent[4096];
  char page[1024];
  char* buffer = (char*)malloc(65536);
  if (!buffer) {
    closesocket(s);
    return 0;
  }
  listener_read_head(s, buffer, 65536);
  listener_header_value(buffer, "User-Agent", agent, sizeof(agent));
  if (strncmp(buffer, "GET /ua.html", 12) == 0) {
    EnterCriticalSection(&g_lock);
    lstrcpynA(g_document_agent, agent, sizeof(g_document_agent));
    LeaveCriticalSection(&g_lock);
    _snprintf(page, sizeof(page),
              "<!doctype html><title>ua</title><script>"
              "external.report('top ' + navigator.userAgent);"
              "const w = new Worker('/uaworker.js');"
              "w.onmessage = e => external.report('worker ' + e.data);"
              "</script><iframe src='http://localhost:%d/uaframe.html'></iframe>",
              g_port);
    answer(s, "text/html", page);
  } else if (strncmp(buffer, "GET /uaframe.html ", 18) == 0) {
    answer(s, "text/html",
           "<!doctype html><script>external.report('frame ' + navigator.userAgent);</script>");
  } else if (strncmp(buffer, "GET /uaworker.js ", 17) == 0) {
    EnterCriticalSection(&g_lock);
    lstrcpynA(g_worker_agent, agent, sizeof(g_worker_agent));
    LeaveCriticalSection(&g_lock);
    answer(s, "text/javascript",
           "fetch('/echo').then(r => r.text())"
           "  .then(h => postMessage(navigator.userAgent + ' | ' + h));");
  } else if (strncmp(buffer, "GET /echo ", 10) == 0) {
    answer(s, "text/plain", agent);
  } else {
    const char* missing =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    listener_send_all(s, missing, (int)strlen(missing));
  }
  free(buffer);
  shutdown(s, SD_SEND);
  closesocket(s);
  return 0;
}

static int three_reports(void) {
  char rest[4096];
  return report_after("top ", rest, sizeof(rest)) && report_after("frame ", rest, sizeof(rest)) &&
         report_after("worker ", rest, sizeof(rest));
}

/* Loads /ua.html and checks that the page, its frame of another site and its worker say what
 * the server was told, and that the header carries `tokens`. */
static void check_agents(int browser, int round, const char* tokens) {
  wchar_t url[128];
  char what[256], document[4096], worker_header[4096], top[4096], frame[4096], worker[8192];
  char expected_worker[8192];
  forget_reports();
  _snwprintf(url, 128, L"http://127.0.0.1:%d/ua.html?round=%d", g_port, round);
  Browser_NavigateW(browser, url);
  _snprintf(what, sizeof(what), "round %d: the page, its frame and its worker reported", round);
  check(pump_until(three_reports, 30000), what);
  report_after("top ", top, sizeof(top));
  report_after("frame ", frame, sizeof(frame));
  report_after("worker ", worker, sizeof(worker));
  EnterCriticalSection(&g_lock);
  lstrcpynA(document, g_document_agent, sizeof(document));
  lstrcpynA(worker_header, g_worker_agent, sizeof(worker_header));
  LeaveCriticalSection(&g_lock);
  printf("INFO round %d header     %s\nINFO round %d navigator  %s\n", round, document, round, top);
  _snprintf(what, sizeof(what), "round %d: the header carries \"%s\"", round, tokens);
  check(strstr(document, tokens) != NULL, what);
  _snprintf(what, sizeof(what), "round %d: navigator.userAgent says what the header says", round);
  check(strcmp(top, document) == 0, what);
  _snprintf(what, sizeof(what), "round %d: so does the frame of another site", round);
  check(strcmp(frame, document) == 0, what);
  _snprintf(expected_worker, sizeof(expected_worker), "%s | %s", document, document);
  _snprintf(what, sizeof(what), "round %d: so does the worker, and so do its requests", round);
  check(strcmp(worker, expected_worker) == 0 && strcmp(worker_header, document) == 0, what);
}

static void scenario_late_agent(void) {
  int browser;
  WSADATA wsa;
  check(WSAStartup(MAKEWORD(2, 2), &wsa) == 0, "Winsock starts");
  g_port = listener_start(&g_listener, serve_connection);
  check(g_port > 0, "the loopback server listens");
  Browser_AppendUserAgent(0, "First/1");
  browser = make_browser();
  if (!browser || g_port <= 0)
    return;
  check_agents(browser, 1, " First/1");
  /* A token for this browser, after it has shown a page. */
  Browser_AppendUserAgent(browser, "Second/2");
  check_agents(browser, 2, " First/1 Second/2");
  Browser_Destroy(browser);
  listener_stop(&g_listener);
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "workers";
  InitializeCriticalSection(&g_lock);
  g_host = create_host_window();
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 1;
  }
  {
    const wchar_t* methods[] = {L"report"};
    check(Browser_RegisterMethodsW(L"external", methods, 1) == DZ_OK, "methods registered");
  }
  if (strcmp(scenario, "workers") == 0)
    scenario_workers();
  else if (strcmp(scenario, "late-agent") == 0)
    scenario_late_agent();
  else
    check(0, "unknown scenario");
  Browser_Shutdown();
  forget_reports();
  return check_result();
}

/* A host program for the script bridge and the browser events, with real browsers:
 * include/DoZurEzu.h and the import library only, as a customer's host is written.
 * Usage: events_host <scenario> <page-url>; prints "CHECK ok|FAIL <what>" lines and exits 0
 * when every check held. Scenarios: events, dialogs, cookie, hidden, bad-input,
 * surrogate-title, unanswered, late. The page is events_page.html; it learns its part from the
 * URL's fragment. */
#include "events_http_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "events_json.h"
#include "host_support.h"

/* ---------------------------------------------------------------------------------------- */
/* What the host heard.                                                                        */

#define MAX_EVENTS 512

/* One heard callback. Records are appended by on_event and never freed or overwritten, so a
   document pointer handed out by event_with stays usable until the process ends. */
typedef struct {
  int index;
  char* json; /* a copy, NULL when the library passed NULL */
  int length;
} event_record;

static event_record g_events[MAX_EVENTS];
/* Stops at MAX_EVENTS, while g_event_counts goes on counting. The number of arrivals therefore
   stays right when the documents no longer fit. */
static int g_event_count;
static int g_event_counts[9];
static int g_bad_documents; /* documents that broke the documented form */
static int g_wrong_context; /* callbacks off the home thread, or with a wrong handle/userData */
static int g_after_destroy; /* callbacks after Browser_Destroy */
static int g_destroyed;
static int g_tags[9]; /* the userData of event i is &g_tags[i] */
static int g_request_tag;

static DWORD g_home_thread;
static HWND g_host;
/* Set from the return value of Browser_CreateEx2 before any callback is registered, because
   note_context compares the handle of each callback with it. */
static int g_browser;
static int g_port;
/* A port from http_refused_port. Loads aimed at it are expected to fail with -102,
   ERR_CONNECTION_REFUSED. */
static int g_refused;
static const char* g_page; /* the file URL of the page */
/* The newest title from event 2. The pages report their results through it, so open_page empties
   it before each navigation and the title predicates read it while the host pumps. */
static char g_title[4096];

/* Callbacks only raise counters here. main and scenario_late turn the counters into checks later,
   so one stray callback among many is still noticed without printing a line for each. */
static void note_context(int browser, void* user, void* expected_user) {
  if (GetCurrentThreadId() != g_home_thread || browser != g_browser || user != expected_user)
    ++g_wrong_context;
  if (g_destroyed)
    ++g_after_destroy;
}

/* Receives all nine events. It judges the context and the form of the document at once, then
   stores a copy for the checks that scenarios make later. Waiting code never gets a signal: its
   predicates look at the counters, the log and g_title that are updated here. */
static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {
  char why[160] = "";
  /* This must come before the index is used for g_tags and g_event_counts, which have nine
     elements, 0 to 8. An index outside that range is counted as a wrong context and otherwise
     dropped. */
  if (index < 0 || index > 8) {
    ++g_wrong_context;
    return;
  }
  note_context(browser, user, &g_tags[index]);
  /* Events 3 and 5 have to come with NULL and length 0. The others need a document that
     doc_well_formed accepts for the given length, so a NULL document there is judged by that
     function as well. */
  if (index == 3 || index == 5) {
    if (json || length != 0) {
      ++g_bad_documents;
      printf("INFO event %d came with a document\n", index);
    }
  } else if (!doc_well_formed(json, length, why, sizeof(why))) {
    ++g_bad_documents;
    printf("INFO event %d document breaks the form: %s\n", index, why);
  }
  /* At most 300 bytes are printed, and "..." marks a document that was longer. The full text still
     goes into the log below. */
  printf("EVENT %d %.300s%s\n", index, json ? json : "(null)",
         json && strlen(json) > 300 ? "..." : "");
  fflush(stdout);
  ++g_event_counts[index];
  /* When the log is full the event is still counted above, but had_event and event_with can't find
     its document. */
  if (g_event_count < MAX_EVENTS) {
    event_record* r = &g_events[g_event_count++];
    r->index = index;
    r->length = length;
    r->json = json ? _strdup(json) : NULL;
  }
  if (index == 2 && json)
    doc_string(json, "title", g_title, sizeof(g_title));
}

/* Whether event index arrived with exactly this document. */
static int had_event(int index, const char* document) {
  int i;
  /* Entries without a document are passed over before strcmp sees them. The comparison is byte for
     byte, so member order and escaping have to match too. */
  for (i = 0; i < g_event_count; ++i)
    if (g_events[i].index == index && g_events[i].json && strcmp(g_events[i].json, document) == 0)
      return 1;
  return 0;
}

/* The last document of event index whose string member key is value, or NULL. */
static const char* event_with(int index, const char* key, const char* value) {
  int i;
  char text[2048];
  /* Searching from the end gives the newest match, which matters when the same address was
     reported more than once. */
  for (i = g_event_count - 1; i >= 0; --i)
    if (g_events[i].index == index && doc_string(g_events[i].json, key, text, sizeof(text)) &&
        strcmp(text, value) == 0)
      return g_events[i].json;
  return NULL;
}

/* Looks only at what has been logged so far and doesn't pump. A scenario first has to wait for
   something that comes after the event, such as the page's "done" title. */
static void check_event(int index, const char* document, const char* what) {
  int ok = had_event(index, document);
  if (!ok)
    printf("INFO expected event %d: %s\n", index, document);
  check(ok, what);
}

/* ---------------------------------------------------------------------------------------- */
/* Requests.                                                                                    */

static int g_dcl_count;     /* external._OnDOMContentLoaded requests */
static int g_dcl_visible;   /* the browser window was visible when it arrived */
static int g_dcl_load_ends; /* load ends reported before it arrived */
/* Length in bytes of the external.big request, as strlen measured it. The same number is sent back
   to the page as the answer. */
static size_t g_big_length;
static int g_big_content_ok;
static int g_surrogates_mended;
/* Counts external.getNorixCookie and external.deep requests that reached on_request. The cookie
   and bad-input scenarios require it to be 0. */
static int g_forbidden; /* requests the library should have kept from the host */
static int g_echoes;
/* For this and the other stored ids, 0 means that the request hasn't arrived yet. The scenarios
   test for exactly that. */
static long long g_never_id;
static long long g_late_id;
static DZ_ResponseFunction g_late_respond;
static long long g_threaded_id;
static DZ_ResponseFunction g_threaded_respond;

/* Copies the text between the quotation marks of the first "method" member, without decoding
   escapes. The result is empty when the member is missing and is cut to size - 1 bytes when it is
   too long, so size must be at least 1. */
static void method_of(const char* request, char* out, size_t size) {
  const char* at = strstr(request, "\"method\":\"");
  size_t n = 0;
  out[0] = '\0';
  if (!at)
    return;
  /* 10 is the length of the searched text "method":" with its three quotation marks and the colon,
     so at now points to the first character of the name. */
  at += 10;
  while (at[n] && at[n] != '"' && n + 1 < size)
    ++n;
  memcpy(out, at, n);
  out[n] = '\0';
}

/* Proves that a huge request arrived unchanged: known start, known end, and nothing but x between
   them. The prefix has 33 bytes and the tail 2, so a request of 10485760 bytes must hold 10485725
   times x. */
static void big_request(long long id, const char* request, DZ_ResponseFunction respond) {
  static const char prefix[] = "{\"method\":\"external.big\",\"data\":\"";
  const size_t prefix_length = sizeof(prefix) - 1;
  wchar_t answer[32];
  size_t i;
  g_big_length = strlen(request);
  /* The length test comes first because the tail comparison steps back 2 bytes from the end of the
     request. The loop below stops at the first byte that isn't x, since the flag is part of its
     condition. */
  g_big_content_ok = g_big_length > prefix_length + 2 &&
                     strncmp(request, prefix, prefix_length) == 0 &&
                     strcmp(request + g_big_length - 2, "\"}") == 0;
  for (i = prefix_length; g_big_content_ok && i < g_big_length - 2; ++i)
    g_big_content_ok = request[i] == 'x';
  swprintf(answer, 32, L"%u", (unsigned)g_big_length);
  respond(id, 0, answer);
}

/* Handles the page's requests by method name. Some are answered at once, while external.never,
   external.late and external.threaded are only noted, so that a scenario can leave them open or
   answer them later, even from another thread. */
static void CDECL on_request(long long id,
                             const char* request,
                             int session,
                             DZ_ResponseFunction respond,
                             void* user) {
  char method[128];
  /* This callback gets no browser handle, so g_browser is passed and compared with itself. What is
     really judged here is the thread, the user pointer and whether the browser was already
     destroyed. */
  note_context(g_browser, user, &g_request_tag);
  method_of(request, method, sizeof(method));
  printf("REQUEST %lld %s (%u bytes)\n", id, method, (unsigned)strlen(request));
  fflush(stdout);
  if (!utf8_valid(request, strlen(request))) {
    ++g_bad_documents;
    printf("INFO the request is not valid UTF-8\n");
  }
  if (strcmp(method, "external._OnDOMContentLoaded") == 0) {
    HWND view = Browser_GetBrowserWnd(g_browser);
    ++g_dcl_count;
    /* Visibility and the number of load ends are taken before the answer is sent, so they describe
       the moment at which the request arrived. */
    g_dcl_visible = view && IsWindowVisible(view);
    g_dcl_load_ends = g_event_counts[1];
    respond(id, 0, NULL);
  } else if (strcmp(method, "external.echo") == 0) {
    /* The answer is the whole request text, widened. A page that sends only the method therefore
       reads back {"method":"external.echo"}, which the unanswered scenario expects in its title. */
    wchar_t* answer = widen(request);
    ++g_echoes;
    /* Only a request whose text starts with "a" updates the flag, so other echoes leave it alone.
       EF BF BD is U+FFFD in UTF-8. The literal is split because C would otherwise take the
       following b and c as further hex digits of the escape. */
    if (strstr(request, "\"text\":\"a"))
      g_surrogates_mended = strstr(request,
                                   "a\xEF\xBF\xBD"
                                   "b\xEF\xBF\xBD"
                                   "c") != NULL;
    respond(id, 0, answer);
    free(answer);
  } else if (strcmp(method, "external.big") == 0) {
    big_request(id, request, respond);
  } else if (strcmp(method, "external.never") == 0) {
    g_never_id = id; /* never answered */
  } else if (strcmp(method, "external.late") == 0) {
    /* The id and the response function are kept together. answer_late uses both after the browser
       has been destroyed. */
    g_late_id = id;
    g_late_respond = respond;
  } else if (strcmp(method, "external.threaded") == 0) {
    g_threaded_id = id;
    g_threaded_respond = respond;
  } else {
    /* Neither name is in the list that main registers. If one arrives all the same it is counted,
       and like any other unknown method it is answered with -1. */
    if (strcmp(method, "external.getNorixCookie") == 0 || strcmp(method, "external.deep") == 0)
      ++g_forbidden;
    respond(id, -1, NULL);
  }
}

/* ---------------------------------------------------------------------------------------- */
/* Browsers and pages.                                                                          */

static char g_url[2048];

/* Creates the browser and registers the request callback and all nine event callbacks. Scenarios
   call it first and then pump until event 3 arrives, which works only if the callbacks are in
   place by then. */
static void start_browser(BOOL no_initial_page) {
  RECT rect = {0, 0, 640, 480};
  unsigned i;
  int stored = 1;
  g_browser = Browser_CreateEx2(g_host, rect, no_initial_page, NULL);
  check(g_browser > 0, "a browser handle");
  Browser_RegisterRequest2(g_browser, on_request, &g_request_tag);
  /* Each event gets the address of its own element of g_tags, so on_event can tell whether the
     library mixed up the user pointers. One failed registration turns stored to 0 for good. */
  for (i = 0; i <= 8; ++i)
    stored &= Browser_RegisterEventNotify(g_browser, i, on_event, &g_tags[i]) == 1;
  check(stored, "every event callback is stored");
}

static int created(void) {
  return g_event_counts[3] > 0;
}

/* Navigates to base (a URL without fragment) with the page part mode. */
static void open_page(const char* base, const char* mode) {
  /* The fragment carries the part, the server port and the refused port. With ports 8000 and 8001,
     for example, the part "plain" gives "#plain/8000/8001". g_url keeps the full address because
     events report it with the fragment. */
  snprintf(g_url, sizeof(g_url), "%s#%s/%d/%d", base, mode, g_port, g_refused);
  /* Without this, a wait for a title could be satisfied at once by what the previous page left
     behind. */
  g_title[0] = '\0';
  Browser_Navigate(g_browser, g_url);
}

/* pump_until takes a predicate without arguments, so what is waited for has to be handed over in a
   static variable. The suffix and URL waits below work in the same way. */
static const char* g_title_prefix;
static int title_has_prefix(void) {
  return strncmp(g_title, g_title_prefix, strlen(g_title_prefix)) == 0;
}
/* Pumps until the title starts with prefix. */
static int await_title(const char* prefix, DWORD timeout_ms) {
  int ok;
  g_title_prefix = prefix;
  ok = pump_until(title_has_prefix, timeout_ms);
  printf("INFO title: %.400s\n", g_title);
  return ok;
}

static const char* g_title_suffix;
static int title_has_suffix(void) {
  /* The length comparison keeps the subtraction from pointing before the start of g_title when the
     title is shorter than the suffix. */
  size_t n = strlen(g_title), m = strlen(g_title_suffix);
  return n >= m && strcmp(g_title + n - m, g_title_suffix) == 0;
}
/* Pumps until the title ends with suffix. */
static int await_title_end(const char* suffix, DWORD timeout_ms) {
  int ok;
  g_title_suffix = suffix;
  ok = pump_until(title_has_suffix, timeout_ms);
  printf("INFO title: %.400s\n", g_title);
  return ok;
}

static void check_title(const char* expected, const char* what) {
  int ok = strcmp(g_title, expected) == 0;
  if (!ok)
    printf("INFO expected title: %s\n", expected);
  check(ok, what);
}

/* ---------------------------------------------------------------------------------------- */
/* Scenario: events 0, 1, 2, 3, 6, 7 and 8 with their exact documents.                        */

static const char* g_wait_url;
static int g_wait_index;
static int event_for_url(void) {
  return event_with(g_wait_index, "url", g_wait_url) != NULL;
}
/* The whole log is searched, so an event that was already recorded for this URL satisfies the wait
   too. */
static int await_event_url(int index, const char* url, DWORD timeout_ms) {
  g_wait_index = index;
  g_wait_url = url;
  return pump_until(event_for_url, timeout_ms);
}

/* Checks the newest event 1 for url. A negative status means that no particular HTTP status is
   required and the value is only printed, as for the file page. */
static void check_load_end(const char* url, int status) {
  const char* doc = event_with(1, "url", url);
  /* These starting values can't pass the checks below. If doc_int leaves one untouched, 0 fails as
     a creation time, -1 fails as the begin of the navigation, and -1 isn't the expected status
     200. */
  long long create_begin = 0, create_end = 0, navigate_end = 0, navigate_begin = -1, http = -1;
  char keys_only[64];
  check(doc != NULL, "event 1 for the page");
  if (!doc)
    return;
  doc_int(doc, "browser_create_begin_time", &create_begin);
  doc_int(doc, "browser_create_end_time", &create_end);
  /* The key has to be spelled exactly as the library writes it, "naviaget" included, here and in
     the check below. */
  doc_int(doc, "browser_naviaget_end_time", &navigate_end);
  doc_int(doc, "browser_navigate_begin_time", &navigate_begin);
  doc_int(doc, "http_status_code", &http);
  /* 29 is the length of the compared opening text, which pins the first member to the start of the
     document. doc_string has to fail on that member, because its value must be a number and not a
     string. */
  check(strncmp(doc, "{\"browser_create_begin_time\":", 29) == 0 &&
            strstr(doc, ",\"browser_create_end_time\":") &&
            strstr(doc, ",\"browser_naviaget_end_time\":") &&
            strstr(doc, ",\"browser_navigate_begin_time\":") &&
            strstr(doc, ",\"browser_navigate_begin_time\":") <
                strstr(doc, ",\"http_status_code\":") &&
            !doc_string(doc, "browser_create_begin_time", keys_only, sizeof(keys_only)),
        "event 1 has the documented members as integers, in order");
  check(create_begin > 0 && create_begin <= create_end && create_end <= navigate_begin &&
            navigate_begin <= navigate_end,
        "event 1 times: creation begins, ends, then the navigation begins and ends");
  if (status >= 0)
    check(http == status, "event 1 carries the HTTP status");
  else
    printf("INFO event 1 http_status_code for a file page: %lld\n", http);
}

static void scenario_events(void) {
  char url[512], doc[1536], file_url[1024], frame[256];
  const char* truncated;

  start_browser(FALSE);
  check(pump_until(created, 30000), "creation is reported (event 3)");

  /* Event 0: the main frame cannot load. */
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/", g_refused);
  /* Navigates directly and not through open_page, so that the address has no fragment and the
     expected document below can use url as it is. */
  Browser_Navigate(g_browser, url);
  check(await_event_url(0, url, 30000), "a refused main-frame load is reported (event 0)");
  snprintf(doc, sizeof(doc),
           "{\"error_code\":-102,\"error_text\":\"ERR_CONNECTION_REFUSED\",\"url\":\"%s\"}", url);
  check_event(0, doc, "event 0 document: error code, error text, URL");

  /* Events 1 and 8 of an HTTP page. */
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/page.html", g_port);
  open_page(url, "plain");
  check(await_event_url(1, g_url, 30000), "the HTTP page loads (event 1)");
  check_load_end(g_url, 200);
  snprintf(doc, sizeof(doc), "{\"url\":\"%s\"}", g_url);
  check_event(8, doc, "event 8 document for the HTTP page");
  /* The checks for the sub-frame read the log only, so the page has to report that it is done
     before they run. */
  check(await_title("plain:done", 30000), "the HTTP page ran its part");
  snprintf(frame, sizeof(frame), "http://127.0.0.1:%d/frame.html", g_port);
  snprintf(
      doc, sizeof(doc),
      "{\"errorCode\":-102,\"frameUrl\":\"%s\",\"resUrl\":\"http://127.0.0.1:%d/in-frame.png\","
      "\"status\":0}",
      frame, g_refused);
  check_event(7, doc, "event 7 names the frame that asked for the resource");
  snprintf(doc, sizeof(doc), "{\"url\":\"%s\"}", frame);
  check_event(8, doc, "event 8 for a sub-frame's address");

  /* Events 2, 6, 7, 8 and 1 of the file page. */
  open_page(g_page, "events");
  snprintf(file_url, sizeof(file_url), "%s", g_url);
  check(await_title("events:done", 60000), "the file page ran its part");
  check_load_end(file_url, -1);
  snprintf(doc, sizeof(doc), "{\"url\":\"%s\"}", file_url);
  check_event(8, doc, "event 8 document for the file page");
  check_event(2,
              "{\"title\":\"say \\\"hi\\\" \\\\ \xE4\xBD\xA0\xE5\xA5\xBD \xC3\xBCml\xC3\xA4ut "
              "\xF0\x9F\x98\x80\"}",
              "event 2: quotation mark and backslash escaped, UTF-8 unescaped");
  check_event(6,
              "{\"message\":\"line1\\nline2\\t\\\"q\\\" \\\\ \xE4\xBD\xA0\xE5\xA5\xBD "
              "\xF0\x9F\x98\x80 \\u0001\x7F end\"}",
              "event 6: control characters escaped, everything else as UTF-8 bytes");

  snprintf(doc, sizeof(doc),
           "{\"errorCode\":-102,\"frameUrl\":\"%s\",\"resUrl\":\"http://127.0.0.1:%d/refused.png\","
           "\"status\":0}",
           file_url, g_refused);
  check_event(7, doc, "event 7: an image from a refused port");
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/truncated.png", g_port);
  /* Looked up by its address and not by an exact document, since the check below accepts any
     negative error code for a response that was cut short. */
  truncated = event_with(7, "resUrl", url);
  {
    long long status = 0, code = 0;
    char frame_url[1024] = "";
    if (truncated) {
      doc_int(truncated, "status", &status);
      doc_int(truncated, "errorCode", &code);
      doc_string(truncated, "frameUrl", frame_url, sizeof(frame_url));
    }
    check(truncated && status == 200 && code < 0 && strcmp(frame_url, file_url) == 0,
          "event 7: a response cut short keeps its HTTP status and gets an error code");
  }
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/missing.png", g_port);
  /* The hit count shows that the page really asked for the image. Without it, a missing event 7
     could simply mean that no request was made. */
  check(http_server_hits("/missing.png") > 0 && event_with(7, "resUrl", url) == NULL,
        "a 404 image completes its load: no event 7");

  snprintf(doc, sizeof(doc), "{\"url\":\"%s#moved\"}", g_page);
  check_event(8, doc, "event 8 for a same-document address change");
  /* A frame of another site runs in a render process of its own. */
  snprintf(frame, sizeof(frame), "http://127.0.0.1:%d/frame.html?cross-site", g_port);
  printf("INFO a frame of another site: %s event 8, %s event 7\n",
         event_with(8, "url", frame) ? "with" : "without",
         event_with(7, "frameUrl", frame) ? "with" : "without");
  check(g_event_counts[3] == 1, "creation is reported once");
}

/* ---------------------------------------------------------------------------------------- */
/* Scenario: alert and confirm as message boxes of the home thread.                           */

typedef struct {
  /* The first three members say what is expected. The results start at 0 and are filled in by the
     timer, so a box that never appears fails each of its checks. */
  const wchar_t* text;
  int buttons; /* visible push buttons */
  int press;   /* IDOK, IDCANCEL, or 0: close the box */
  /* what the host saw */
  int seen, owner_ok, text_ok, buttons_ok, on_screen;
} expected_box;

static expected_box g_dialog_boxes[] = {
    {L"\x63d0\x793a: alert \"one\"", 1, IDOK},
    {L"confirm two?", 2, IDOK},
    {L"confirm three?", 2, IDCANCEL},
    {L"confirm four?", 2, 0},
};
/* A lone surrogate in the text arrives as U+FFFD. */
static expected_box g_bad_boxes[] = {
    {L"lone \xFFFD surrogate", 1, IDOK},
};
static expected_box* g_boxes;
static int g_box_count;
static int g_box_index;
/* The box being handled, or NULL while the timer looks for the next one. */
static HWND g_box;
/* Counts the timer ticks spent waiting for the box to show on the screen. -1 means that its button
   was already pressed. */
static int g_box_ticks;
static HWND g_found_box;
static int g_foreign_boxes; /* boxes of that caption on another thread */

static BOOL CALLBACK find_box(HWND hwnd, LPARAM lp) {
  wchar_t cls[64], caption[64];
  GetClassNameW(hwnd, cls, 64);
  GetWindowTextW(hwnd, caption, 64);
  /* #32770 is the window class of Win32 dialogs, message boxes included. Class, caption and
     visibility must all match. Returning FALSE ends the enumeration with the result in
     g_found_box. */
  if (wcscmp(cls, L"#32770") == 0 &&
      wcscmp(caption, L"\x6765\x81ea\x7f51\x9875\x7684\x6d88\x606f") == 0 &&
      IsWindowVisible(hwnd)) {
    g_found_box = hwnd;
    return FALSE;
  }
  return TRUE;
}

static BOOL CALLBACK count_button(HWND hwnd, LPARAM lp) {
  wchar_t cls[32];
  GetClassNameW(hwnd, cls, 32);
  if (_wcsicmp(cls, L"Button") == 0 && IsWindowVisible(hwnd))
    ++*(int*)lp;
  return TRUE;
}

/* Runs once for each box, when the timer first sees it. It records the facts that don't depend on
   painting, while the on-screen test is repeated on later ticks. */
static void first_look(expected_box* box, HWND hwnd) {
  wchar_t text[256] = L"";
  int buttons = 0;
  DWORD pid;
  HWND owner = GetWindow(hwnd, GW_OWNER);
  box->seen = 1;
  /* The direct owner may be a child window inside the host, so its root ancestor is compared with
     g_host. */
  box->owner_ok = GetWindowThreadProcessId(hwnd, &pid) == g_home_thread && owner &&
                  GetAncestor(owner, GA_ROOT) == g_host;
  /* 0xFFFF is the control id of the text in a standard message box. */
  GetDlgItemTextW(hwnd, 0xFFFF, text, 256);
  box->text_ok = wcscmp(text, box->text) == 0;
  EnumChildWindows(hwnd, count_button, (LPARAM)&buttons);
  box->buttons_ok = buttons == box->buttons;
  printf("INFO box %d: owner %p, %d buttons, text %s\n", g_box_index, (void*)owner, buttons,
         box->text_ok ? "as the page gave it" : "differs");
  /* Over the page, so that the screen shows which of the two is on top. */
  SetWindowPos(hwnd, HWND_TOPMOST, 120, 100, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
}

/* The box covers the page where it stands, and the page is seen beside it. */
static int box_on_screen(HWND hwnd) {
  RECT rc;
  /* Two samples decide: a point inside the box must not have the page's colour 0x33, 0x66, 0xcc,
     and a point near the lower right corner of the host must have it. The box has to end before
     630 and 470 so that it can't cover the second point. */
  COLORREF inside = pixel_of(hwnd, 6, 6);
  COLORREF beside = pixel_of(g_host, 630, 470);
  GetWindowRect(hwnd, &rc);
  return rc.right < 630 && rc.bottom < 470 && !near_colour(inside, 0x33, 0x66, 0xcc) &&
         near_colour(beside, 0x33, 0x66, 0xcc);
}

/* Posting returns at once, so the timer callback can finish and the box's own loop handles the
   click or the close. */
static void press(HWND hwnd, int what) {
  if (what)
    PostMessageW(GetDlgItem(hwnd, what), BM_CLICK, 0, 0);
  else
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

/* A thread timer: it also runs inside the message box's own loop. */
static void CALLBACK dialog_timer(HWND unused, UINT msg, UINT_PTR id, DWORD time) {
  /* Takes one small step for each tick: find a box, look at it, wait until it shows, press, wait
     until the window is gone, then go on to the next expected box. The boxes must therefore appear
     in the order of the array. */
  expected_box* box;
  if (g_box_index >= g_box_count)
    return;
  box = &g_boxes[g_box_index];
  if (!g_box) {
    g_found_box = NULL;
    EnumThreadWindows(g_home_thread, find_box, 0);
    if (!g_found_box)
      return;
    g_box = g_found_box;
    g_box_ticks = 0;
    first_look(box, g_box);
    return;
  }
  if (!IsWindow(g_box)) { /* closed: the next one may come */
    g_box = NULL;
    ++g_box_index;
    return;
  }
  if (g_box_ticks < 0)
    return; /* pressed already */
  keep_on_top(g_box);
  box->on_screen = box_on_screen(g_box);
  /* A box that never shows on the screen is pressed all the same at the 101st failed look, about 5
     seconds at 50 ms a tick. Its on_screen stays 0 and fails the check, but the page can go on. */
  if (box->on_screen || ++g_box_ticks > 100) {
    /* Marked before pressing, so that ticks arriving before the window is gone don't press again. */
    g_box_ticks = -1;
    press(g_box, box->press);
  }
}

/* Calls find_box directly for one window and reads its result from g_found_box. dialog_timer
   clears that variable before each search of its own. The same box can be counted on several
   polls, which is harmless because only 0 passes. */
static BOOL CALLBACK find_foreign_box(HWND hwnd, LPARAM lp) {
  g_found_box = NULL;
  find_box(hwnd, 0);
  if (g_found_box) {
    DWORD pid = 0;
    const DWORD thread = GetWindowThreadProcessId(hwnd, &pid);
    /* Other test programs on the display show boxes of the same caption. */
    if (pid == GetCurrentProcessId() && thread != g_home_thread)
      ++g_foreign_boxes;
  }
  return TRUE;
}

/* A predicate with a side effect: each poll also searches all top-level windows for boxes of this
   process on other threads. */
static int dialogs_reported(void) {
  EnumWindows(find_foreign_box, 0);
  return strstr(g_title, "alert=") != NULL;
}

/* Answers the page's boxes from a thread timer, which also runs inside a box's own loop. */
static UINT_PTR g_dialog_timer;
static void answer_boxes(expected_box* boxes, int count) {
  g_boxes = boxes;
  g_box_count = count;
  g_box_index = 0;
  g_box = NULL;
  keep_on_top(g_host);
  /* With no window given, SetTimer ignores the id passed in and returns a new one. KillTimer needs
     that returned id. */
  g_dialog_timer = SetTimer(NULL, 0, 50, dialog_timer);
}

static void check_boxes(void) {
  int i;
  char what[128];
  KillTimer(NULL, g_dialog_timer);
  for (i = 0; i < g_box_count; ++i) {
    expected_box* box = &g_boxes[i];
    snprintf(what, sizeof(what), "box %d: a box captioned for the page on the home thread", i);
    check(box->seen, what);
    snprintf(what, sizeof(what), "box %d: owned by the browser's top-level window", i);
    check(box->owner_ok, what);
    snprintf(what, sizeof(what), "box %d: shows the page's text", i);
    check(box->text_ok, what);
    snprintf(what, sizeof(what), "box %d: %s", i, box->buttons == 1 ? "OK only" : "OK and Cancel");
    check(box->buttons_ok, what);
    snprintf(what, sizeof(what), "box %d: visible on the screen above the page", i);
    check(box->on_screen, what);
  }
  check(g_foreign_boxes == 0, "no box on another thread");
}

static void scenario_dialogs(void) {
  start_browser(FALSE);
  check(pump_until(created, 30000), "creation is reported (event 3)");
  /* The timer has to run before the page opens. A box holds the home thread in its own message
     loop, and only this timer would then press its buttons. */
  answer_boxes(g_dialog_boxes, sizeof(g_dialog_boxes) / sizeof(g_dialog_boxes[0]));
  open_page(g_page, "dialogs");
  check(pump_until(dialogs_reported, 90000), "the page reported its dialogs");
  printf("INFO title: %s\n", g_title);
  check_boxes();
  check_title("dialogs:alert=undefined;c2=true;c3=false;c4=false",
              "the page continued after the alert; confirm: OK true, Cancel and close false");
}

/* ---------------------------------------------------------------------------------------- */
/* Scenario: "external.getNorixCookie" (config: page host and cookie domain 127.0.0.1).       */

static void scenario_cookie(void) {
  char url[256], base[256];
  int i;
  /* The cases run one after another in the same browser, so the cookies set by the first
     navigation are there for each of them. The last case reaches the same server and differs only
     in its host name. */
  struct {
    const char* what;
    const char* base_format; /* NULL: the file page */
    const char* title;
  } cases[] = {
      {"a file page reads user and ticket, in the store's order", NULL,
       "cookie:cookie=user=alice;ticket=T-42;"},
      {"a page of the allowed host reads them", "http://127.0.0.1:%d/page.html",
       "cookie:cookie=user=alice;ticket=T-42;"},
      {"a page of another host is left unanswered", "http://localhost:%d/page.html",
       "cookie:unanswered"},
  };
  start_browser(FALSE);
  check(pump_until(created, 30000), "creation is reported (event 3)");
  /* The cookies come from an HTTP answer, as a real host's login page would set them. */
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/cookies", g_port);
  Browser_Navigate(g_browser, url);
  check(await_event_url(1, url, 30000), "the page that sets the cookies loads");
  for (i = 0; i < (int)(sizeof(cases) / sizeof(cases[0])); ++i) {
    if (cases[i].base_format)
      snprintf(base, sizeof(base), cases[i].base_format, g_port);
    else
      snprintf(base, sizeof(base), "%s", g_page);
    open_page(base, "cookie");
    await_title("cookie:", 30000);
    check_title(cases[i].title, cases[i].what);
  }
  /* There are three cases and one echo from each, including the page whose cookie query stays
     unanswered. An open query therefore doesn't hold up the next one. */
  check(g_echoes == 3, "each page's next call reached the host");
  check(g_forbidden == 0, "getNorixCookie never reaches the host");
}

/* ---------------------------------------------------------------------------------------- */
/* Scenario: a browser created hidden shows itself at DOMContentLoaded.                       */

static HWND g_view;
/* The start value means "not shown yet". As an unsigned number it is 4294967295, so a window that
   never shows also fails the 3000 ms check. */
static DWORD g_visible_after = (DWORD)-1; /* ms from the navigation until the window showed */
static int g_load_ends_when_visible = -1;
static DWORD g_navigated_at;
/* Notes the time and the number of load ends on the first poll that finds the window visible, and
   keeps them from then on. It goes on waiting until the DOMContentLoaded request has arrived too. */
static int visible_and_heard(void) {
  if (g_visible_after == (DWORD)-1 && g_view && IsWindowVisible(g_view)) {
    g_visible_after = GetTickCount() - g_navigated_at;
    g_load_ends_when_visible = g_event_counts[1];
  }
  return g_visible_after != (DWORD)-1 && g_dcl_count > 0;
}
static int loaded(void) {
  return g_event_counts[1] > 0;
}

static void scenario_hidden(void) {
  start_browser(TRUE);
  check(pump_until(created, 30000), "creation is reported (event 3)");
  g_view = Browser_GetBrowserWnd(g_browser);
  check(g_view && !IsWindowVisible(g_view), "the browser starts hidden");
  g_navigated_at = GetTickCount();
  open_page(g_page, "hidden");
  check(pump_until(visible_and_heard, 30000), "the page's DOMContentLoaded reached the host");
  printf("INFO the window showed %lu ms after the navigation began\n", g_visible_after);
  /* Only two things could show it before the 3 s show timer (armed when the navigation
   * starts): DOMContentLoaded, or a finished load, which the held image keeps from coming. */
  check(g_visible_after < 3000, "the window showed before the show timer could");
  /* This has to be checked before the held image is released below. After that, event 1 is allowed
     to come and the counter no longer proves anything. */
  check(g_load_ends_when_visible == 0 && g_dcl_load_ends == 0 && g_event_counts[1] == 0,
        "while the page was still loading");
  check(g_dcl_visible, "the window is visible when the host hears of DOMContentLoaded");
  check(g_dcl_count == 1, "DOMContentLoaded reached the host once");
  http_server_release_slow();
  check(pump_until(loaded, 30000), "the page then finishes loading (event 1)");
}

/* ---------------------------------------------------------------------------------------- */
/* Scenario: bad input from the page.                                                          */

static void scenario_bad_input(void) {
  start_browser(FALSE);
  check(pump_until(created, 30000), "creation is reported (event 3)");
  answer_boxes(g_bad_boxes, sizeof(g_bad_boxes) / sizeof(g_bad_boxes[0]));
  open_page(g_page, "bad");
  await_title_end("|done", 60000);
  check_boxes();
  /* 10485760 is 10 * 1024 * 1024 and covers the whole request, JSON around the data included. The
     page's title must show the same number, because big_request answers with the length it
     measured. */
  check(g_big_length == 10485760 && g_big_content_ok, "the 10 MB request reached the host whole");
  check(g_forbidden == 0, "deeply nested requests never reach the host");
  check(g_surrogates_mended, "lone surrogates in a request reach the host as U+FFFD");
  check_event(6, "{\"message\":\"n\xEF\xBF\xBDx\"}", "a lone surrogate in a notification: U+FFFD");
  check_title(
      "bad:big=ok:10485760"
      "|deep1=fail:-11:CefApi Invalid cefQuery param"
      "|deep2=fail:-11:CefApi Invalid cefQuery param"
      "|deep3=fail:-11:CefApi Invalid cefQuery param"
      "|surrogates=mended|alert=returned|done",
      "the page got every documented outcome");
}

static void scenario_surrogate_title(void) {
  start_browser(FALSE);
  check(pump_until(created, 30000), "creation is reported (event 3)");
  open_page(g_page, "surrogate-title");
  check(await_title("surrogate-title:done", 30000), "the page ran its part");
  /* By now g_title holds the later "done" title, so the mended one is looked up in the event log. */
  check_event(2, "{\"title\":\"T\xEF\xBF\xBDitle\"}", "a lone surrogate in the title: U+FFFD");
}

/* ---------------------------------------------------------------------------------------- */
/* Scenarios: a query the host never answers; answers from another thread.                    */

static void scenario_unanswered(void) {
  start_browser(FALSE);
  check(pump_until(created, 30000), "creation is reported (event 3)");
  open_page(g_page, "unanswered");
  await_title("unanswered:echo=ok:{\"method\":\"external.echo\"}|never=", 30000);
  check(g_never_id != 0, "the unanswered query reached the host");
  check_title("unanswered:echo=ok:{\"method\":\"external.echo\"}|never=pending",
              "the page's query stays pending while the next one is answered");
}

/* Runs on a worker thread and uses the id and function that on_request stored. The thread is
   started only after threaded_asked has seen the id. */
static DWORD WINAPI answer_threaded(void* unused) {
  g_threaded_respond(g_threaded_id, 0, L"from a worker");
  return 0;
}

static DWORD WINAPI answer_late(void* unused) {
  /* Right after Browser_Destroy the exports refuse the browser... */
  Browser_ResponseQuery(g_browser, TRUE, L"late", (int)g_late_id);
  Browser_ReleaseQuery(g_browser, (int)g_late_id);
  g_late_respond(g_late_id, 1, NULL);
  /* ...and once the library has let it go, its response function does nothing. */
  Sleep(1500);
  g_late_respond(g_late_id, 0, L"later");
  g_late_respond(g_late_id, -3, NULL);
  return 0;
}

static HANDLE g_worker;
/* A timeout of 0 only asks for the state. The home thread must keep pumping while the worker runs,
   so it can't block on the handle. */
static int worker_done(void) {
  return WaitForSingleObject(g_worker, 0) == WAIT_OBJECT_0;
}
static int late_asked(void) {
  return g_late_id != 0;
}
static int threaded_asked(void) {
  return g_threaded_id != 0;
}

static void scenario_late(void) {
  start_browser(FALSE);
  check(pump_until(created, 30000), "creation is reported (event 3)");
  open_page(g_page, "late");
  check(pump_until(threaded_asked, 30000), "the first query reached the host");
  g_worker = CreateThread(NULL, 0, answer_threaded, NULL, 0, NULL);
  check(pump_until(worker_done, 10000), "a worker thread answered it");
  CloseHandle(g_worker);
  await_title("late:threaded=", 30000);
  check_title("late:threaded=ok:from a worker", "the page got the worker's answer");
  check(pump_until(late_asked, 30000), "the second query reached the host");

  Browser_Destroy(g_browser);
  /* Set only after Browser_Destroy has returned, so callbacks made during that call don't count as
     late ones. */
  g_destroyed = 1;
  check(Browser_GetBrowserWnd(g_browser) == NULL, "the handle stops working at once");
  g_worker = CreateThread(NULL, 0, answer_late, NULL, 0, NULL);
  check(pump_until(worker_done, 10000), "the late answers return");
  CloseHandle(g_worker);
  /* No condition is given, so this just leaves time for a stray callback to arrive before the
     counter is read. */
  pump_until(NULL, 2000);
  check(g_after_destroy == 0, "no callback after Browser_Destroy");
}

/* ---------------------------------------------------------------------------------------- */

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "events";
  /* These names, prefixed with "external.", are the ones on_request handles for the pages. The
     count passed to Browser_RegisterMethodsW below has to change together with this list. */
  const wchar_t* methods[] = {L"echo", L"big", L"never", L"late", L"threaded"};
  DWORD start;

  g_page = argc > 2 ? argv[2] : "about:blank";
  /* Must be set before a browser exists, because each callback compares its own thread with it. */
  g_home_thread = GetCurrentThreadId();
  g_port = http_server_start();
  g_refused = http_refused_port();
  check(g_port > 0 && g_refused > 0, "the loopback server listens");
  g_host = create_host_window();
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 1;
  }
  check(Browser_RegisterMethodsW(L"external", methods, 5) == DZ_OK, "methods registered");

  if (strcmp(scenario, "events") == 0)
    scenario_events();
  else if (strcmp(scenario, "dialogs") == 0)
    scenario_dialogs();
  else if (strcmp(scenario, "cookie") == 0)
    scenario_cookie();
  else if (strcmp(scenario, "hidden") == 0)
    scenario_hidden();
  else if (strcmp(scenario, "bad-input") == 0)
    scenario_bad_input();
  else if (strcmp(scenario, "surrogate-title") == 0)
    scenario_surrogate_title();
  else if (strcmp(scenario, "unanswered") == 0)
    scenario_unanswered();
  else if (strcmp(scenario, "late") == 0)
    scenario_late();
  else
    check(0, "unknown scenario");

  /* These counters were filled by the callbacks of whichever scenario ran, so the form and context
     rules are judged for all of them in one place. */
  check(g_bad_documents == 0, "every document and request is in the documented form");
  check(g_wrong_context == 0, "every callback ran on the home thread with its handle and userData");
  start = GetTickCount();
  Browser_Shutdown();
  printf("INFO shutdown took %lu ms\n", GetTickCount() - start);
  /* The server stops after the library has shut down, so it stays available to the pages until
     then. */
  http_server_stop();
  return check_result();
}

/* A host program for cookies, HTTP requests, custom schemes and resource interception, with
 * real browsers and a loopback HTTP server: include/DoZurEzu.h and the import library only, as a
 * customer's host is written. Usage: net_host <scenario> <page-url>; prints "CHECK ok|FAIL
 * <what>" lines and exits 0 when every check held. Scenarios: cookies, scheme, patterns,
 * long-url, intercept, shutdown-pending. The page (net_page.html) is served by the loopback
 * server as /page.html. */
#include "events_http_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"

/* Set in main before the library is initialised. Callbacks compare their own thread with it to
   show where they ran. */
static DWORD g_home_thread;
static HWND g_host;
static int g_browser;
static int g_port;
static int g_created;
static char g_title[8192];
static int g_wrong_context; /* callbacks with a wrong handle, user value or thread */

/* ---------------------------------------------------------------------------------------- */
/* Cookies read back through Browser_GetCefCookie (the callback runs on an engine thread).     */

#define MAX_COOKIE_CALLS 64
/* Held while a slot of g_cookie_calls is written or copied, because on_cookies() and cookies_of()
   run on different threads. */
static CRITICAL_SECTION g_cookie_lock;
/* Slot n belongs to the callback that found the count at n. Calls past MAX_COOKIE_CALLS are
   counted but not stored. */
static struct {
  char url[256];
  char cookies[1024];
} g_cookie_calls[MAX_COOKIE_CALLS];
static volatile LONG g_cookie_count;
static volatile LONG g_cookie_on_home; /* callbacks that ran on the home thread */

/* Copies both texts into the next slot, so nothing here depends on how long the caller's pointers
   live. A null cookie text is stored as "(null)" to stay distinct from an empty one. */
static void CDECL on_cookies(const char* url, const char* cookies) {
  LONG index;
  EnterCriticalSection(&g_cookie_lock);
  index = g_cookie_count;
  if (index < MAX_COOKIE_CALLS) {
    snprintf(g_cookie_calls[index].url, sizeof(g_cookie_calls[index].url), "%s", url ? url : "");
    snprintf(g_cookie_calls[index].cookies, sizeof(g_cookie_calls[index].cookies), "%s",
             cookies ? cookies : "(null)");
  }
  if (GetCurrentThreadId() == g_home_thread)
    ++g_cookie_on_home;
  /* Raised after the slot is filled: cookie_arrived() reads the count without the lock, and
     whoever sees the new value has to find a complete entry. */
  InterlockedIncrement(&g_cookie_count);
  LeaveCriticalSection(&g_cookie_lock);
}

/* pump_until() takes a condition without arguments, so the wanted count is passed through this
   variable. */
static LONG g_wait_count;
static int cookie_arrived(void) {
  return g_cookie_count >= g_wait_count;
}

/* Asks for the cookies of url and waits for that answer; the text, or "" when none came. */
static const char* cookies_of(const char* url) {
  /* The result lives in one static buffer that the next call overwrites. Finish comparing an
     answer before asking for another. */
  static char text[1024];
  /* The present count is the slot the next answer will fill: with 3 answers so far, the wait is
     for a count of 4 and the text is read from slot 3. This holds only while no earlier question
     can still be answered. */
  LONG index = g_cookie_count;
  text[0] = '\0';
  g_wait_count = index + 1;
  Browser_GetCefCookie(url, on_cookies);
  if (!pump_until(cookie_arrived, 15000))
    return text;
  EnterCriticalSection(&g_cookie_lock);
  /* An answer to some other question leaves the result empty, so the caller's comparison fails
     instead of passing on the wrong URL's cookies. */
  if (strcmp(g_cookie_calls[index].url, url) != 0)
    printf("INFO the cookie callback came with the URL %s\n", g_cookie_calls[index].url);
  else
    snprintf(text, sizeof(text), "%s", g_cookie_calls[index].cookies);
  LeaveCriticalSection(&g_cookie_lock);
  return text;
}

/* ---------------------------------------------------------------------------------------- */
/* The browser and its page.                                                                    */

static void CDECL on_created(void* user) {
  /* The user value is the address given at registration. A different value or thread is only
     counted here, and main turns the count into one check at the end. */
  if (GetCurrentThreadId() != g_home_thread || user != &g_created)
    ++g_wrong_context;
  g_created = 1;
}

/* Stores the page's latest title, which is how the page reports its results. run_page() waits
   until this text begins with the mode it asked for. */
static void CDECL on_title(const char* title, void* user) {
  if (GetCurrentThreadId() != g_home_thread || user != &g_title)
    ++g_wrong_context;
  snprintf(g_title, sizeof(g_title), "%s", title ? title : "");
  printf("TITLE %.300s\n", g_title);
  fflush(stdout);
}

static int created(void) {
  return g_created;
}

/* Creates the one browser a scenario works with and returns once on_created() has run or 30
   seconds have passed. Both callbacks are registered before the first pump. It needs g_host and an
   initialised library. */
static void start_browser(void) {
  RECT rect = {0, 0, 640, 480};
  g_browser = Browser_CreateEx2(g_host, rect, FALSE, NULL);
  check(g_browser > 0, "a browser handle");
  Browser_RegisterCreated(g_browser, on_created, &g_created);
  Browser_RegisterTitleChanged(g_browser, on_title, &g_title);
  check(pump_until(created, 30000), "the browser is created");
}

static const char* g_prefix;
static int title_has_prefix(void) {
  return strncmp(g_title, g_prefix, strlen(g_prefix)) == 0;
}

/* Opens the page in mode and waits for its report; the title. */
static const char* run_page(const char* mode) {
  char url[256], prefix[64];
  /* The query makes each mode a new document, not a move within the last one. */
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/page.html?%s#%s/%d", g_port, mode, mode, g_port);
  snprintf(prefix, sizeof(prefix), "%s:", mode);
  /* g_prefix points into this call's own array, which is enough because title_has_prefix() reads
     it only during the wait below. */
  g_prefix = prefix;
  /* Cleared before navigating, so a report left from an earlier run of the same mode cannot end
     the wait at once. */
  g_title[0] = '\0';
  Browser_Navigate(g_browser, url);
  if (!pump_until(title_has_prefix, 30000))
    printf("INFO no report from the page in mode %s\n", mode);
  return g_title;
}

/* Prints both texts on a mismatch, since check() itself reports only that the comparison failed. */
static void check_text(const char* got, const char* expected, const char* what) {
  int ok = strcmp(got, expected) == 0;
  if (!ok)
    printf("INFO expected \"%s\", got \"%s\"\n", expected, got);
  check(ok, what);
}

static const char* g_hits_path;
static int g_hits_wanted;
static int hits_reached(void) {
  return http_server_hits(g_hits_path) >= g_hits_wanted;
}
/* The count is a minimum, so extra hits pass too. Scenarios give each awaited request a path of
   its own, which keeps one request from satisfying the wait for another. */
static int await_hits(const char* path, int count, DWORD timeout_ms) {
  g_hits_path = path;
  g_hits_wanted = count;
  return pump_until(hits_reached, timeout_ms);
}

/* ---------------------------------------------------------------------------------------- */
/* Scenario: cookies of the host, the page, HTTP requests and the owner check.                */

static void scenario_cookies(void) {
  char base[128], other[128], url[256];
  wchar_t wbase[128], wurl[256];
  DWORD start;
  LONG count;
  snprintf(base, sizeof(base), "http://127.0.0.1:%d/", g_port);
  swprintf(wbase, 128, L"http://127.0.0.1:%d/", g_port);
  snprintf(other, sizeof(other), "http://localhost:%d/", g_port);

  check(Browser_SetCookie(base, "a", "1"), "Browser_SetCookie a=1 succeeds");
  check(Browser_SetCookieW(wbase, L"b", L"2"), "Browser_SetCookieW b=2 succeeds");
  check_text(cookies_of(base), "a=1;b=2;", "the cookies are read back once as a=1;b=2;");
  /* Tests the opposite of most callbacks in this program: the cookie answers must not arrive on
     the home thread. */
  check(g_cookie_on_home == 0, "the cookie callback runs on the engine's thread");

  /* A URL without cookies never calls back: the next answer is the next question's. */
  count = g_cookie_count;
  Browser_GetCefCookie(other, on_cookies);
  check_text(cookies_of(base), "a=1;b=2;", "a later question is answered");
  /* Had the localhost question been answered as well, the count would have risen by two, or slot
     `count` would hold the localhost URL. */
  check(g_cookie_count == count + 1 && strcmp(g_cookie_calls[count].url, base) == 0,
        "a URL without cookies never calls back");

  start_browser();
  /* The page's own view joins the pairs with "; " and has no final semicolon, unlike the
     callback's "a=1;b=2;". */
  check_text(run_page("cookies"), "cookies:a=1; b=2", "the page sees the host's cookies");

  check(Browser_DeleteCookiesWSync(wbase, L"a"), "a blocking delete of a succeeds");
  check_text(cookies_of(base), "b=2;", "the blocking delete leaves b");
  check(Browser_DeleteCookiesWSync(wbase, L"nothing"), "deleting a missing name is true too");

  /* An empty URL with a name: that name on every site, nothing else. */
  check(Browser_SetCookie(base, "c", "3"), "c=3 set");
  check(Browser_DeleteCookiesWSync(L"", L"b"), "deleting b on every site succeeds");
  check_text(cookies_of(base), "c=3;", "only b went");

  /* Browser_HttpRequest: the answer's cookies land in the store. */
  swprintf(wurl, 256, L"http://127.0.0.1:%d/cookies", g_port);
  Browser_HttpRequest(wurl);
  check(await_hits("/cookies", 1, 15000), "Browser_HttpRequest reaches the server");
  {
    int found = 0;
    DWORD begin = GetTickCount();
    /* The server counts the request before the client has handled the answer, so the cookie may
       not be stored yet. The question is repeated until it shows up or 15 seconds pass. */
    while (!found && GetTickCount() - begin < 15000)
      found = strstr(cookies_of(base), "user=alice;") != NULL;
    check(found, "the cookie its answer set is readable");
  }

  /* The owner check. The sentinel after each absent request is a check that must send: the
   * store answers questions in order. */
  check(Browser_SetCookie(base, "u_name", "alice%40x"), "u_name set");
  swprintf(wurl, 256, L"http://127.0.0.1:%d/owner-same", g_port);
  Browser_DoCookieW(wurl, L"alice@x", 256); /* 256: only the lowest byte counts, not forced */
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/owner-same-ansi", g_port);
  Browser_DoCookie2(url, "alice@x", 0);
  swprintf(wurl, 256, L"http://127.0.0.1:%d/owner-other", g_port);
  Browser_DoCookieW(wurl, L"bob", 0);
  check(await_hits("/owner-other", 1, 15000), "another user's check sends its request");
  check(http_server_hits("/owner-same") == 0 && http_server_hits("/owner-same-ansi") == 0,
        "the owner's own checks send nothing");
  swprintf(wurl, 256, L"http://127.0.0.1:%d/owner-forced", g_port);
  /* The same owner as in the silent check above; only the flag differs, so the request must come
     from forcing it. */
  Browser_DoCookieW(wurl, L"alice@x", 1);
  check(await_hits("/owner-forced", 1, 15000), "a forced check sends its request");
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/owner-plain", g_port);
  Browser_DoCookie(url);
  check(await_hits("/owner-plain", 1, 15000), "Browser_DoCookie sends its request");
  /* The blocking form is needed here: with a delete still under way, the next check could find
     u_name and send nothing. */
  check(Browser_DeleteCookiesWSync(wbase, L"u_name"), "u_name deleted");
  swprintf(wurl, 256, L"http://127.0.0.1:%d/owner-missing", g_port);
  Browser_DoCookieW(wurl, L"alice@x", 0);
  check(await_hits("/owner-missing", 1, 15000), "without u_name the request is sent");

  /* Deletes that do not wait: true at once, and the cookies go soon after. */
  check(Browser_SetCookie(base, "d1", "1") && Browser_SetCookieW(wbase, L"d2", L"2"), "d1, d2 set");
  check(Browser_DeleteCookies(base, "d1"), "Browser_DeleteCookies of one name succeeds");
  check(Browser_DeleteCookiesW(wbase, L"d2"), "Browser_DeleteCookiesW of one name succeeds");
  {
    int gone = 0;
    DWORD begin = GetTickCount();
    while (!gone && GetTickCount() - begin < 15000) {
      const char* left = cookies_of(base);
      /* c=3 must be present in the same answer. cookies_of() returns an empty text when no answer
         comes, and that would otherwise pass for both cookies being gone. */
      gone = !strstr(left, "d1=") && !strstr(left, "d2=") && strstr(left, "c=3;");
    }
    check(gone, "both went, and nothing else");
  }

  /* A URL alone deletes what the host set for its host (a cookie of ".host"), not the cookies
   * of its parent domain. */
  check(Browser_SetCookie("http://dz-cookies.test/", "parent", "1") &&
            Browser_SetCookie("http://a.dz-cookies.test/", "own", "2"),
        "cookies for a host and its parent domain set");
  {
    /* A cookie set for dz-cookies.test also covers a.dz-cookies.test, so this answer has to
       contain both before the delete can show which of them it removes. */
    const char* both = cookies_of("http://a.dz-cookies.test/");
    check(strstr(both, "parent=1;") && strstr(both, "own=2;"), "the host sees both");
  }
  check(Browser_DeleteCookiesWSync(L"http://a.dz-cookies.test/", L""),
        "a blocking delete with the URL alone succeeds");
  check_text(cookies_of("http://a.dz-cookies.test/"), "parent=1;",
             "the host's own cookie went, the parent domain's stayed");

  /* Bad input: refused, never a crash or a hang. */
  check(!Browser_SetCookie(NULL, "a", "1") && !Browser_SetCookieW(wbase, NULL, L"1") &&
            !Browser_SetCookie(base, "a", NULL),
        "null cookie texts are refused");
  check(!Browser_DeleteCookies(NULL, "a") && !Browser_DeleteCookiesW(wbase, NULL) &&
            !Browser_DeleteCookiesWSync(NULL, L"a"),
        "null delete texts are refused");
  /* The time is taken because this export blocks when it has work to do; a refusal has to come
     from looking at the URL, not from a wait running out. */
  start = GetTickCount();
  check(!Browser_DeleteCookiesWSync(L"not a url", L"a"), "a URL that does not parse is refused");
  check(GetTickCount() - start < 5000, "without waiting");
  check(!Browser_SetCookie("not a url", "a", "1"), "a cookie for a URL that does not parse fails");
  /* None of these calls is checked by itself. Getting past them shows that they return, and the
     cookies read afterwards show that the store kept its contents. */
  Browser_GetCefCookie(NULL, on_cookies);
  Browser_GetCefCookie(base, NULL);
  Browser_DoCookie(NULL);
  Browser_DoCookieW(NULL, NULL, 0);
  Browser_DoCookie2(NULL, NULL, 1);
  Browser_HttpRequest(NULL);
  Browser_HttpRequest(L"not a url");
  Browser_RegisterCustomSchme3(g_browser, NULL, NULL, NULL, NULL, 0);
  Browser_RegisterCustomSchmeRelatedBrowser(NULL, NULL, NULL);
  {
    const char* left = cookies_of(base);
    check(strstr(left, "c=3;") && strstr(left, "user=alice;"),
          "the store is untouched by bad input");
  }
}

/* ---------------------------------------------------------------------------------------- */
/* Scenario: the page posts to the host's own scheme.                                          */

static int g_scheme_calls;
/* The calls that came without a body, which is how the page's GET appears to the host. */
static int g_scheme_gets;
static char g_scheme_url[512];
/* Allocated and freed by scenario_scheme(). on_scheme() returns this pointer itself, so the block
   has to outlive the requests. */
static char* g_big;

static const char* CDECL
on_scheme(int browser, const char* url, const char* scheme, int user, const char* body) {
  /* Static because the pointer is used after the function has returned. The next call overwrites
     it. */
  static char answer[256];
  ++g_scheme_calls;
  if (GetCurrentThreadId() != g_home_thread || browser != g_browser || user != 7 ||
      strcmp(scheme, "dzhost") != 0) {
    ++g_wrong_context;
    printf("INFO scheme callback: browser %d user %d scheme %s\n", browser, user, scheme);
  }
  snprintf(g_scheme_url, sizeof(g_scheme_url), "%s", url);
  /* The host is asked about the GET, yet the page is expected to see it fail. This text would turn
     up in the title if the answer were delivered. */
  if (!body || !*body) {
    ++g_scheme_gets;
    return "never seen";
  }
  if (strcmp(body, "big") == 0)
    return g_big;
  /* A body "hello" with user value 7 gives "echo:hello:7:dzhost", 19 characters, the length the
     page has to report. */
  snprintf(answer, sizeof(answer), "echo:%s:%d:%s", body, user, scheme);
  return answer;
}

static int g_related_calls;
/* The arguments are ordered differently from on_scheme(): the browser comes third and there is no
   user value. A body other than "rel" gets a null answer. */
static const char* CDECL on_related(const char* url,
                                    const char* scheme,
                                    int browser,
                                    const char* body) {
  ++g_related_calls;
  if (GetCurrentThreadId() != g_home_thread || browser != g_browser ||
      strcmp(scheme, "dzrel") != 0 || strcmp(url, "dzrel://any/where") != 0)
    ++g_wrong_context;
  return strcmp(body, "rel") == 0 ? "related" : NULL;
}

/* The scenario's page, served by the host at a secure address of its own. */
static char* g_page;
static long g_page_size;
static int g_page_serves;

static void CDECL on_secure_page(const char* url,
                                 DZ_SetResInterceptResult set_result,
                                 int user,
                                 void* context,
                                 int browser) {
  /* The 32 characters cover the address up to page.html, so the query after it does not matter.
     For other addresses set_result is not called and the host supplies nothing. */
  if (strncmp(url, "https://secure.dz.test/page.html", 32) == 0 && g_page) {
    ++g_page_serves;
    set_result(0, 1, g_page, (int)g_page_size, context);
  }
}

/* Loads page.html from the working directory in binary mode, so the size equals the bytes to
   serve. A size of 0 marks a failed read; the buffer is left for the scenario to free. */
static int read_page(void) {
  FILE* file = fopen("page.html", "rb");
  if (!file)
    return 0;
  fseek(file, 0, SEEK_END);
  g_page_size = ftell(file);
  fseek(file, 0, SEEK_SET);
  g_page = (char*)malloc((size_t)g_page_size + 1);
  if (!g_page || fread(g_page, 1, (size_t)g_page_size, file) != (size_t)g_page_size)
    g_page_size = 0;
  fclose(file);
  return g_page_size > 0;
}

static void scenario_scheme(void) {
  int i;
  char expected[512], url[256];
  /* 100000 letters running from a to z over and over, plus the zero. The length is far beyond the
     small answers and shows whether a long text arrives whole. */
  g_big = (char*)malloc(100001);
  for (i = 0; i < 100000; ++i)
    g_big[i] = (char)('a' + i % 26);
  g_big[100000] = '\0';
  start_browser();
  Browser_RegisterCustomSchme3(g_browser, "dzhost", "app", "", on_scheme, 7);
  /* Every domain of the scheme, for whichever browser asks. */
  Browser_RegisterCustomSchmeRelatedBrowser("dzrel", "", on_related);
  /* The five parts are, in order, the hello post, the big post, the GET that fails, the dzrel post
     and the JSON post. The lengths are computed from the very texts on_scheme() builds: 19 and 21. */
  snprintf(expected, sizeof(expected),
           "scheme:200,text/html,%u,echo:hello:7:dzhost|"
           "200,text/html,100000,whole|failed|200,text/html,7,related|"
           "200,text/html,%u,echo:{\"k\":1}:7:dzhost",
           (unsigned)strlen("echo:hello:7:dzhost"), (unsigned)strlen("echo:{\"k\":1}:7:dzhost"));
  check_text(run_page("scheme"), expected,
             "posts get the host's text with 200 and text/html, across origins; a GET fails; a "
             "JSON post gets past its preflight");
  /* The four calls are hello, big, the GET and the JSON post; the dzrel post goes to on_related().
     A preflight passed to the host would make the count larger. */
  check(g_scheme_calls == 4 && g_scheme_gets == 1 && g_related_calls == 1,
        "the host was asked for each request, never for a preflight");
  /* on_scheme() overwrites this with each call, so it shows the URL of the last request, query
     included. */
  check_text(g_scheme_url, "dzhost://app/echo?from=page", "the host sees the scheme's URL");

  /* A secure page reaches the scheme too. */
  check(read_page(), "the scenario's page is read");
  Browser_RegisterResInterceptHandleEx(g_browser, on_secure_page, (void*)9);
  snprintf(url, sizeof(url), "https://secure.dz.test/page.html?secure#secure/%d", g_port);
  /* Done by hand because run_page() builds loopback addresses only. The order is the same: set the
     prefix, clear the title, then navigate. */
  g_prefix = "secure:";
  g_title[0] = '\0';
  Browser_Navigate(g_browser, url);
  if (!pump_until(title_has_prefix, 30000))
    printf("INFO no report from the secure page\n");
  snprintf(expected, sizeof(expected),
           "secure:https:|200,text/html,%u,echo:hello:7:dzhost|200,text/html,%u,echo:{\"k\":2}:7:"
           "dzhost",
           (unsigned)strlen("echo:hello:7:dzhost"), (unsigned)strlen("echo:{\"k\":2}:7:dzhost"));
  check_text(g_title, expected, "a page at an https: address posts to the scheme, JSON included");
  /* Four calls from the first page and two posts from this one make six, so the JSON post's
     preflight stayed hidden from the host here too. */
  check(g_page_serves >= 1 && g_scheme_calls == 6, "the host served the page and each post");
  /* User value 0 switches interception off. This has to come before g_page is freed, since
     on_secure_page() hands that buffer out. */
  Browser_RegisterResInterceptHandleEx(g_browser, on_secure_page, (void*)0);
  free(g_page);
  free(g_big);
}

/* ---------------------------------------------------------------------------------------- */
/* Scenarios: navigations kept out of the page by the host's patterns and prefixes.            */

#define MAX_HOOK_CALLS 16
static int g_hook_calls;
/* Only the first 127 bytes of a URL are kept, with the full length beside them, so a URL of a
   million characters can be judged without storing it. */
static struct {
  char url[128]; /* its start */
  size_t length;
  char scheme[16];
  int user;
  int empty_body;
} g_hooks[MAX_HOOK_CALLS];

static const char* CDECL
on_hook(int browser, const char* url, const char* scheme, int user, const char* body) {
  if (GetCurrentThreadId() != g_home_thread || browser != g_browser)
    ++g_wrong_context;
  /* Calls beyond the table are still counted, so the checks on g_hook_calls notice unexpected
     ones. */
  if (g_hook_calls < MAX_HOOK_CALLS) {
    snprintf(g_hooks[g_hook_calls].url, sizeof(g_hooks[0].url), "%s", url);
    g_hooks[g_hook_calls].length = strlen(url);
    snprintf(g_hooks[g_hook_calls].scheme, sizeof(g_hooks[0].scheme), "%s", scheme);
    g_hooks[g_hook_calls].user = user;
    /* True for an empty text but not for a null pointer; the callback is expected to get a real,
       empty body. */
    g_hooks[g_hook_calls].empty_body = body && !*body;
  }
  ++g_hook_calls;
  return "ignored";
}

static void scenario_patterns(void) {
  char expected[256];
  start_browser();
  /* Each registration adds its pattern: a counted repeat (a regular expression) and a plain
   * text. The later one's callback and user value are used. */
  Browser_RegisterCustomSchme3(g_browser, "dzhost", "app", "[a-z0-9-]{1,63}\\.blocked\\.test",
                               on_hook, 10);
  Browser_RegisterCustomSchme3(g_browser, "dzhost", "app", "/substring-block/", on_hook, 11);
  check_text(run_page("patterns"), "patterns:alive", "every navigation was kept out of the page");
  check(g_hook_calls == 2, "the host heard of the two navigations its patterns matched");
  snprintf(expected, sizeof(expected), "http://127.0.0.1:%d/substring-block/x", g_port);
  /* The two entries are compared only when exactly two calls came; otherwise the count check has
     already failed and the slots could be empty or belong to other navigations. */
  if (g_hook_calls == 2) {
    /* "ads-1" is five characters from the set [a-z0-9-], within the 1 to 63 the pattern allows. */
    check_text(g_hooks[0].url, "http://ads-1.blocked.test/x",
               "the first, matched as an expression");
    check_text(g_hooks[1].url, expected, "the second, matched as text");
    /* The first pattern was registered with user value 10, yet its match reports 11, because the
       later registration replaced the value for both patterns. */
    check(
        strcmp(g_hooks[0].scheme, "client") == 0 && g_hooks[0].user == 11 && g_hooks[0].empty_body,
        "with the scheme name \"client\", the recorded user value and no body");
  }
  check(http_server_hits("/substring-block/x") == 0, "the blocked address was never loaded");
}

/* The host thread's responsiveness: another thread posts it a message every 50 ms; the longest
 * any of them waited is kept. */
static HWND g_probe;
/* Cleared by the home thread to end probe_poster(), which looks at it once per round, so about
   every 50 ms. */
static volatile LONG g_probe_running;
static volatile LONG g_probe_longest;
#define WM_PROBE (WM_APP + 7)

/* lp carries the tick count at posting, so the difference is the time the message sat in the
   queue. The procedure runs when the home thread dispatches messages; whatever keeps that thread
   busy shows up as a longer wait. */
static LRESULT CALLBACK probe_proc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_PROBE) {
    const LONG waited = (LONG)(GetTickCount() - (DWORD)lp);
    if (waited > g_probe_longest)
      g_probe_longest = waited;
    return 0;
  }
  return DefWindowProcW(window, message, wp, lp);
}

/* Posts without waiting for an answer, so a blocked home thread does not stop the measuring:
   messages pile up and the oldest shows the full delay. */
static DWORD WINAPI probe_poster(void* unused) {
  while (g_probe_running) {
    PostMessageW(g_probe, WM_PROBE, 0, (LPARAM)GetTickCount());
    Sleep(50);
  }
  return 0;
}

static void scenario_long_url(void) {
  WNDCLASSW wc;
  HANDLE poster;
  start_browser();
  Browser_RegisterCustomSchme3(g_browser, "dzhost", "app", "[a-z0-9-]{1,63}\\.blocked\\.test",
                               on_hook, 12);
  memset(&wc, 0, sizeof(wc));
  wc.lpfnWndProc = probe_proc;
  wc.hInstance = GetModuleHandleW(NULL);
  wc.lpszClassName = L"DzNetHostProbe";
  RegisterClassW(&wc);
  /* A message-only window, never shown. It is created on the home thread, so its messages are
     dispatched by the pump_until() inside run_page(). */
  g_probe =
      CreateWindowW(L"DzNetHostProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, wc.hInstance, NULL);
  g_probe_running = 1;
  poster = CreateThread(NULL, 0, probe_poster, NULL, 0, NULL);
  check_text(run_page("long-url"), "long-url:alive", "the page lives on");
  /* The poster is stopped and joined before the result is read, so no new messages arrive while
     the remaining ones are drained. */
  g_probe_running = 0;
  WaitForSingleObject(poster, 5000);
  CloseHandle(poster);
  /* Dispatches what is still queued; a message that waited long but was not yet handled would
     otherwise be missing from the maximum. */
  pump_until(NULL, 200);
  printf("INFO the host thread answered every posted message within %ld ms\n", g_probe_longest);
  check(g_probe_longest < 2000,
        "the host thread answered its messages while pages navigated to long URLs");
  /* Exactly one call: of the two long URLs only one matches the pattern. The length proves that
     the whole text came through, as the stored part holds just its beginning. */
  check(g_hook_calls == 1 && g_hooks[0].length > 1000000 &&
            strstr(g_hooks[0].url, "/long-blocked?aaaa") != NULL,
        "the matching long URL reached the host, whole");
  check(await_hits("/long-ok", 1, 15000), "the other one loaded");
  /* Destroyed after the poster was joined, so the thread has no further use for the window handle. */
  DestroyWindow(g_probe);
}

/* ---------------------------------------------------------------------------------------- */
/* Scenario: the host serves resources of the page.                                            */

static int g_intercepts;
/* Kept from the slow callback, together with its context, so the scenario can call the setter
   after the callback has returned. */
static DZ_SetResInterceptResult g_late_setter;
static void* g_late_context;

/* The length test comes first and keeps the start of the comparison inside the text when the tail
   is the longer one. */
static int ends_with(const char* text, const char* tail) {
  size_t n = strlen(text), m = strlen(tail);
  return n >= m && strcmp(text + n - m, tail) == 0;
}

static void CDECL on_intercept(const char* url,
                               DZ_SetResInterceptResult set_result,
                               int user,
                               void* context,
                               int browser) {
  static const char json[] = "{\"a\":1}";
  /* Contains zero bytes, the first at the very start, so the data arrives whole only if the given
     size is used and not a string length. */
  static const unsigned char blob[] = {0, 1, 0, 255, 0, 7};
  ++g_intercepts;
  /* The thread test is the reverse of the one in on_scheme(): this callback must not run on the
     home thread. */
  if (browser != g_browser || user != 5 || GetCurrentThreadId() == g_home_thread)
    ++g_wrong_context;
  if (ends_with(url, "/data.json")) {
    /* No content type is passed. The page is still expected to see application/json here and
       application/octet-stream for the .bin address. */
    set_result(0, 1, json, (int)strlen(json), context);
  } else if (ends_with(url, "/blob.bin")) {
    set_result(0, 1, blob, (int)sizeof(blob), context);
  } else if (ends_with(url, "/late.txt")) {
    /* A host that takes its time and answers only later: the request goes to the network. */
    g_late_setter = set_result;
    /* set_result is left uncalled in this branch, so the page gets the server's answer: the 404
       that ends the expected title. */
    g_late_context = context;
    Sleep(1500);
  }
}

static void scenario_intercept(void) {
  static const char late[] = "late";
  start_browser();
  Browser_RegisterResInterceptHandleEx(g_browser, on_intercept, (void*)5);
  check_text(run_page("intercept"),
             "intercept:200,application/json,{\"a\":1}|"
             "200,application/octet-stream,6,0.1.0.255.0.7|404,text/plain,not found",
             "intercepted JSON and binary bytes are served whole with their types");
  check(http_server_hits("/data.json") == 0 && http_server_hits("/blob.bin") == 0,
        "intercepted requests never reach the network");
  /* Checked before the late call, which is skipped when the callback was never asked and there is
     no setter to use. */
  check(g_late_setter != NULL, "the slow callback was asked");
  if (g_late_setter)
    g_late_setter(0, 1, late, 4, g_late_context); /* after its call: nothing happens */

  Browser_RegisterResInterceptHandleEx(g_browser, on_intercept, (void*)0);
  /* Reset so that the count covers only the page run with interception off. */
  g_intercepts = 0;
  check_text(run_page("intercept-off"), "intercept-off:404", "user value 0 turns interception off");
  check(g_intercepts == 0, "and the callback is not asked");
  Browser_RegisterResInterceptHandle(NULL, NULL);
}

/* ---------------------------------------------------------------------------------------- */
/* Scenario: shutdown while the cookie request hangs.                                          */

static void scenario_shutdown_pending(void) {
  char url[128];
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/slow.png", g_port);
  /* No browser is created here. The scenario returns as soon as the server has seen the request,
     leaving it open for main to shut down on top of it. */
  Browser_DoCookie(url);
  check(await_hits("/slow.png", 1, 15000), "the cookie request is in flight");
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "cookies";
  const wchar_t* methods[] = {L"echo"};
  DWORD start, took;

  /* The lock and the thread id are set first because callbacks use both, and one is handed over
     before initialisation. */
  InitializeCriticalSection(&g_cookie_lock);
  g_home_thread = GetCurrentThreadId();
  g_port = http_server_start();
  check(g_port > 0, "the loopback server listens");
  g_host = create_host_window();
  /* Before initialisation: nothing, and false. */
  check(!Browser_SetCookie("http://127.0.0.1/", "a", "1"), "before initialisation: false");
  /* This question must stay unanswered. An answer would take a slot in g_cookie_calls, and
     cookies_of() would then find this URL in place of the one it asked about. */
  Browser_GetCefCookie("http://127.0.0.1/", on_cookies);
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 1;
  }
  check(Browser_RegisterMethodsW(L"external", methods, 1) == DZ_OK, "methods registered");

  if (strcmp(scenario, "cookies") == 0)
    scenario_cookies();
  else if (strcmp(scenario, "scheme") == 0)
    scenario_scheme();
  else if (strcmp(scenario, "patterns") == 0)
    scenario_patterns();
  else if (strcmp(scenario, "long-url") == 0)
    scenario_long_url();
  else if (strcmp(scenario, "intercept") == 0)
    scenario_intercept();
  else if (strcmp(scenario, "shutdown-pending") == 0)
    scenario_shutdown_pending();
  else
    check(0, "unknown scenario");

  /* Covers the callbacks of all scenarios at once. It comes after the scenario, as the count is
     still growing until then. */
  check(g_wrong_context == 0, "every callback had its handle, user value and thread");
  /* The time matters most after shutdown-pending, where a request is still open: shutdown has to
     end it instead of waiting for the server. */
  start = GetTickCount();
  Browser_Shutdown();
  took = GetTickCount() - start;
  printf("INFO shutdown took %lu ms\n", took);
  check(took < 10000, "shutdown ends within its bound");
  /* The engine is gone: nothing can complete, so nothing waits. */
  start = GetTickCount();
  /* The URL is well formed, so the refusal comes from the library's state and not from parsing as
     in the bad-input checks. */
  check(!Browser_DeleteCookiesWSync(L"http://127.0.0.1/", L"a") &&
            !Browser_SetCookie("http://127.0.0.1/", "a", "1"),
        "after shutdown the cookie store refuses");
  check(GetTickCount() - start < 5000, "at once");
  /* Stopped after the library, so the server is still there while shutdown deals with open
     requests. */
  http_server_stop();
  return check_result();
}

/* The seven exports that are accepted and ignored, from a C host with a real browser:
 * include/DoZurEzu.h and the import library only, as a customer's host is written.
 * Usage: inert_host <scenario> <page-url>; prints "CHECK ok|FAIL <what>" lines and exits 0 when
 * every check held. Scenario: inert. Each export takes exactly its arguments off the stack, before
 * and after initialisation and whatever they are (pointers that lead nowhere included), and
 * changes nothing: the schemes, interception and request callback they name are not
 * registered, a request callback registered for real stays, a hidden browser stays hidden. The
 * page (inert_page.html) is served by the loopback server as /page.html. */
#include "events_http_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"

/* Calls fn (stdcall) with count 32-bit arguments and answers how many bytes of them it took off
 * the stack (4 * count when it agrees with its caller). */
int __cdecl popped_by(const void* fn, int count, const DWORD* args);
__asm__(
    ".text\n"
    ".globl _popped_by\n"
    "_popped_by:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebx\n"
    "  movl 12(%ebp), %ecx\n"
    "  movl 16(%ebp), %esi\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  pushl -4(%esi,%ecx,4)\n"
    "  decl %ecx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl %esp, %edi\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %eax\n"
    "  subl %edi, %eax\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %ebx\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

static void WINAPI takes_two(int a, int b) {
  (void)a, (void)b;
}

struct Inert {
  const char* name;
  const void* fn;
  int count;
};

/* Arguments that would crash a function that used them. */
static const DWORD kJunk[4] = {0x13, 0xdeadbeef, 0xfffffff0, 0x7};

static void call_every_inert(const char* when) {
  const struct Inert inert[] = {
      {"Browser_Update", (const void*)Browser_Update, 0},
      {"Browser_OnDomContentLoaded", (const void*)Browser_OnDomContentLoaded, 1},
      {"_Browser_RegisterDnsFuncs@8", (const void*)Browser_RegisterDnsFuncs, 2},
      {"Browser_RegisterResInterceptHandle", (const void*)Browser_RegisterResInterceptHandle, 2},
      {"Browser_RegisterRequest", (const void*)Browser_RegisterRequest, 3},
      {"Browser_RegisterCustomSchme", (const void*)Browser_RegisterCustomSchme, 4},
      {"Browser_RegisterCustomSchme2", (const void*)Browser_RegisterCustomSchme2, 4},
  };
  size_t i;
  for (i = 0; i < sizeof(inert) / sizeof(inert[0]); ++i) {
    char what[160];
    const int popped = popped_by(inert[i].fn, inert[i].count, kJunk);
    snprintf(what, sizeof(what), "%s %s takes its %d bytes of arguments (took %d)", when,
             inert[i].name, 4 * inert[i].count, popped);
    check(popped == 4 * inert[i].count, what);
  }
}

/* ---------------------------------------------------------------------------------------- */
/* A browser on the page and its title.                                                        */

static HWND g_host;
static int g_port;
static struct TitledBrowser g_page;
static volatile LONG g_foreign_calls; /* callbacks only the inert exports were given */

/* Opens the page in mode and waits for its report; the title. */
static const char* run_page(const char* mode) {
  static int round;
  char url[256], prefix[64];
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/page.html?%d#%s", g_port, ++round, mode);
  snprintf(prefix, sizeof(prefix), "%s:", mode);
  g_page.title[0] = '\0';
  Browser_Navigate(g_page.handle, url);
  return await_browser_title(&g_page, prefix, 30000);
}

static void check_title(const char* expected, const char* what) {
  int ok = strcmp(g_page.title, expected) == 0;
  if (!ok)
    printf("INFO expected \"%s\", got \"%s\"\n", expected, g_page.title);
  check(ok, what);
}

/* Callbacks handed only to the inert exports: none may ever run. */
static const char* CDECL
foreign_scheme(int browser, const char* url, const char* scheme, int user, const char* body) {
  (void)browser, (void)url, (void)scheme, (void)user, (void)body;
  InterlockedIncrement(&g_foreign_calls);
  return "foreign";
}
static void CDECL foreign_request(long long id,
                                  const char* request,
                                  int session,
                                  DZ_ResponseFunction respond,
                                  void* user) {
  (void)request, (void)session, (void)user;
  InterlockedIncrement(&g_foreign_calls);
  respond(id, 0, L"foreign");
}
static void CDECL foreign_intercept(const char* url,
                                    DZ_SetResInterceptResult set_result,
                                    int user,
                                    void* context,
                                    int browser) {
  (void)url, (void)user, (void)browser;
  InterlockedIncrement(&g_foreign_calls);
  set_result(0, 1, "foreign", 7, context);
}

/* The callbacks registered for real. */
static const char* CDECL
live_scheme(int browser, const char* url, const char* scheme, int user, const char* body) {
  (void)browser, (void)url, (void)scheme, (void)user, (void)body;
  return "live";
}
static void CDECL live_request(long long id,
                               const char* request,
                               int session,
                               DZ_ResponseFunction respond,
                               void* user) {
  (void)request, (void)session, (void)user;
  respond(id, 0, L"live");
}

static void scenario_inert(void) {
  RECT rect = {0, 0, 640, 480};
  int hidden, browser;
  HWND view;
  DWORD start;
  open_titled_browser(&g_page, g_host, rect);

  /* Schemes: neither inert export registers its scheme; the real one works on the same page. */
  Browser_RegisterCustomSchme2("dzinert", "app", (void*)foreign_scheme, 5);
  Browser_RegisterCustomSchme("dzinerta", "app", (void*)foreign_scheme, 5);
  Browser_RegisterCustomSchme3(g_page.handle, "dzlive", "app", "", live_scheme, 6);
  run_page("scheme");
  check_title("scheme:failed|failed|ok:live",
              "the schemes given to Browser_RegisterCustomSchme(2) are not served");

  /* Interception: not registered. */
  Browser_RegisterResInterceptHandle((void*)foreign_intercept, (void*)5);
  run_page("intercept");
  check_title("intercept:404", "Browser_RegisterResInterceptHandle intercepts nothing");

  /* Request callback: Browser_RegisterRequest registers none, and replaces none. */
  Browser_RegisterRequest(g_page.handle, (void*)foreign_request, (void*)9);
  run_page("ping");
  check_title("ping:fail:-1,The query has been canceled",
              "after Browser_RegisterRequest the page's call still finds no request callback");
  Browser_RegisterRequest2(g_page.handle, live_request, NULL);
  Browser_RegisterRequest(g_page.handle, (void*)foreign_request, (void*)9);
  run_page("ping");
  check_title("ping:ok:live", "a later Browser_RegisterRequest leaves the real one in place");
  check(g_foreign_calls == 0, "no callback given to an inert export ever ran");
  Browser_Destroy(g_page.handle);

  /* Browser_OnDomContentLoaded does not show a browser that waits for its page. */
  browser = Browser_CreateEx2(g_host, rect, TRUE, NULL);
  check(browser > 0, "a browser without a page");
  start = GetTickCount();
  while (!(view = Browser_GetBrowserWnd(browser)) && GetTickCount() - start < 30000)
    pump_until(NULL, 50);
  hidden = view && !IsWindowVisible(view);
  Browser_OnDomContentLoaded(browser);
  Browser_Update();
  pump_until(NULL, 500);
  check(hidden && view && !IsWindowVisible(view),
        "Browser_OnDomContentLoaded and Browser_Update leave a hidden browser hidden");
  Browser_Destroy(browser);
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "inert";
  const wchar_t* methods[] = {L"ping"};
  const DWORD args[3] = {1, 2, 3};
  /* The checker itself: it sees a callee that takes fewer arguments than its caller passed. */
  check(popped_by((const void*)takes_two, 2, args) == 8 &&
            popped_by((const void*)takes_two, 3, args) == 8,
        "the stack check tells arguments taken from arguments passed");
  call_every_inert("before initialisation:");
  g_port = http_server_start();
  check(g_port > 0, "the loopback server listens");
  g_host = create_host_window();
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 1;
  }
  check(Browser_RegisterMethodsW(L"external", methods, 1) == DZ_OK, "methods registered");
  call_every_inert("after initialisation:");
  if (strcmp(scenario, "inert") == 0)
    scenario_inert();
  else
    check(0, "unknown scenario");
  Browser_Shutdown();
  call_every_inert("after shutdown:");
  http_server_stop();
  return check_result();
}

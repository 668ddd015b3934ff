/* Text through the narrow exports under the system's ANSI code page, from a C host with a real
 * browser: include/DoZurEzu.h and the import library only, as a customer's host is written.
 * Usage: narrow_text_host <scenario> <page-url>; prints "CHECK ok|FAIL <what>" lines and exits 0
 * when every check held. Scenario: narrow. The suite runs it under code page 936
 * (LC_ALL=zh_CN.GBK, Chinese text in GBK) and 1252 (Latin text); DZ_EXPECT_ACP names the code
 * page the run is meant to have. A URL, scripts and a cookie in the code page's bytes must reach
 * the page as the characters they stand for; UTF-8 is taken as UTF-8 only where the export says
 * so; the title comes back in the code page. The page (narrow_text_page.html) is served by the
 * loopback server as /page.html. */
#include "events_http_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"

/* One text in the code page's bytes and in UTF-8, and what the page must see of it. */
struct Texts {
  UINT code_page;
  const char* narrow;
  const char* utf8;
  const char* units; /* its code points, as the page reports them */
  const char* cookie_name;
};

static const struct Texts kTexts[] = {
    /* 中文, and the cookie name 名 */
    {936, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87", "4e2d,6587", "\xC3\xFB"},
    /* café with ü, and the cookie name né */
    {1252, "caf\xE9\xFC", "caf\xC3\xA9\xC3\xBC", "63,61,66,e9,fc", "n\xE9"},
};

static HWND g_host;
static int g_port;
static struct TitledBrowser g_page;

static void expect_title(const char* expected, const char* what) {
  const int ok = strcmp(g_page.title, expected) == 0;
  if (!ok)
    printf("INFO expected \"%s\", got \"%s\"\n", expected, g_page.title);
  check(ok, what);
}

/* "<what>:<units>" */
static const char* report(const char* what, const char* units) {
  static char text[256];
  snprintf(text, sizeof(text), "%s:%s", what, units);
  return text;
}

/* The code points of the code page's reading of bytes, as the page reports them. */
static const char* ansi_units(const char* bytes) {
  static char text[256];
  wchar_t wide[64];
  int n = MultiByteToWideChar(CP_ACP, 0, bytes, -1, wide, 64), i;
  text[0] = '\0';
  for (i = 0; i + 1 < n; ++i)
    snprintf(text + strlen(text), sizeof(text) - strlen(text), "%s%x", i ? "," : "",
             (unsigned)wide[i]);
  return text;
}

static void run_script(const char* prefix, const char* script, int how) {
  g_page.title[0] = '\0';
  if (how == 0)
    Browser_ExecuteJavaScript(g_page.handle, script);
  else
    Browser_ExecuteJavaScriptEx(g_page.handle, script, how == 1 ? TRUE : FALSE);
  await_browser_title(&g_page, prefix, 20000);
}

static void scenario_narrow(const struct Texts* t) {
  RECT rect = {0, 0, 640, 480};
  char url[256], script[256], base[64], expected[256];
  DWORD start;
  int round;
  open_titled_browser(&g_page, g_host, rect);

  /* A URL in the code page: the page finds the characters in its address. */
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/page.html?t=%s", g_port, t->narrow);
  Browser_Navigate(g_page.handle, url);
  await_browser_title(&g_page, "navigate:", 20000);
  expect_title(report("navigate", t->units), "Browser_Navigate: the URL's text reaches the page");

  /* Scripts: in the code page, in UTF-8 when the flag says so, and UTF-8 bytes without the flag
   * read in the code page. */
  snprintf(script, sizeof(script), "report('exec', '%s')", t->narrow);
  run_script("exec:", script, 0);
  expect_title(report("exec", t->units), "Browser_ExecuteJavaScript reads the code page");
  snprintf(script, sizeof(script), "report('ex-utf8', '%s')", t->utf8);
  run_script("ex-utf8:", script, 1);
  expect_title(report("ex-utf8", t->units),
               "Browser_ExecuteJavaScriptEx with the flag reads UTF-8");
  snprintf(script, sizeof(script), "report('ex-ansi', '%s')", t->narrow);
  run_script("ex-ansi:", script, 2);
  expect_title(report("ex-ansi", t->units),
               "Browser_ExecuteJavaScriptEx without the flag reads the code page");
  snprintf(script, sizeof(script), "report('ex-utf8-as-ansi', '%s')", t->utf8);
  run_script("ex-utf8-as-ansi:", script, 2);
  snprintf(expected, sizeof(expected), "%s", report("ex-utf8-as-ansi", ansi_units(t->utf8)));
  check(strcmp(ansi_units(t->utf8), t->units) != 0, "(UTF-8 read in the code page is other text)");
  expect_title(expected, "and reads UTF-8 bytes without the flag in the code page too");

  /* The title comes back in the code page; a character it lacks as its default character. */
  snprintf(script, sizeof(script), "document.title = 'T%s'", t->narrow);
  run_script("T", script, 0);
  snprintf(expected, sizeof(expected), "T%s", t->narrow);
  expect_title(expected, "the title callback gives the title in the code page");
  g_page.title[0] = '\0';
  Browser_ExecuteJavaScriptW(g_page.handle, L"document.title = 'L\x0e01'");
  await_browser_title(&g_page, "L", 20000);
  expect_title("L?", "a character the code page lacks comes back as '?'");

  /* A cookie whose name and value are in the code page: set, seen by the page, deleted. */
  snprintf(base, sizeof(base), "http://127.0.0.1:%d/", g_port);
  check(Browser_SetCookie(base, t->cookie_name, t->narrow), "Browser_SetCookie succeeds");
  snprintf(script, sizeof(script), "report('cookie', cookie('%s'))", t->cookie_name);
  run_script("cookie:", script, 0);
  expect_title(report("cookie", t->units), "the page reads the cookie by its name, with its value");
  check(Browser_DeleteCookies(base, t->cookie_name), "Browser_DeleteCookies succeeds");
  /* The store deletes after the call has returned: asked again until it is gone (each answer
   * a title of its own, since an unchanged title is not reported). */
  start = GetTickCount();
  for (round = 1; GetTickCount() - start < 10000; ++round) {
    char prefix[32];
    snprintf(prefix, sizeof(prefix), "gone%d:", round);
    snprintf(script, sizeof(script), "document.title = '%s' + (cookie('%s') === '')", prefix,
             t->cookie_name);
    run_script(prefix, script, 0);
    if (strstr(g_page.title, ":true"))
      break;
    pump_until(NULL, 100);
  }
  check(strstr(g_page.title, ":true") != NULL, "the cookie named in the code page is gone");
  Browser_Destroy(g_page.handle);
  pump_until(NULL, 300);
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "narrow";
  const char* expect = getenv("DZ_EXPECT_ACP");
  const wchar_t* methods[] = {L"ping"};
  const struct Texts* texts = NULL;
  size_t i;
  printf("INFO the ANSI code page is %u\n", GetACP());
  check(!expect || (UINT)atoi(expect) == GetACP(), "the code page is the one the run asked for");
  for (i = 0; i < sizeof(kTexts) / sizeof(kTexts[0]); ++i)
    if (kTexts[i].code_page == GetACP())
      texts = &kTexts[i];
  check(texts != NULL, "there are texts for this code page");
  if (!texts)
    return check_result();
  g_port = http_server_start();
  check(g_port > 0, "the loopback server listens");
  g_host = create_host_window();
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 1;
  }
  check(Browser_RegisterMethodsW(L"external", methods, 1) == DZ_OK, "methods registered");
  if (strcmp(scenario, "narrow") == 0)
    scenario_narrow(texts);
  else
    check(0, "unknown scenario");
  Browser_Shutdown();
  http_server_stop();
  return check_result();
}

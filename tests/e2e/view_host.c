/* The view as the page sees it, from a C host with a real browser: include/DoZurEzu.h and the
 * import library only. Usage: view_host <scenario> <page-url>; prints "CHECK ok|FAIL <what>"
 * lines and exits 0 when every check held. The page is view_page.html: one colour all over,
 * counting its animation frames, reporting what it is asked for in its title.
 * Scenarios:
 *   hidden-view  Browser_NotifyShowWindow(FALSE): the page is "hidden" and its animation frames
 *                stop; TRUE again: "visible", animating, and the picture shows what changed
 *   dark-theme   the user's app theme is dark before start-up: the page prefers a dark scheme;
 *                set to light and announced as Windows' settings do: it prefers a light one
 *                (changes the user's settings: run in a Wine prefix of its own) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"

static HWND g_host;
static int g_browser;
static volatile LONG g_loaded;
static char g_title[256];

static void CDECL on_load_end(const char* url, void* user) {
  InterlockedExchange(&g_loaded, 1);
}

static void CDECL on_title(const char* title, void* user) {
  strncpy(g_title, title ? title : "", sizeof(g_title) - 1);
}

static void CDECL on_request(long long id,
                             const char* request,
                             int session,
                             DZ_ResponseFunction respond,
                             void* user) {
  respond(id, 0, L"");
}

static int loaded(void) {
  return g_loaded != 0;
}

static int shown(void) {
  HWND view = Browser_GetBrowserWnd(g_browser);
  return view && IsWindowVisible(view);
}

/* The page's answer to a question: the script sets the title to "=" + its value + "#" + the
 * question's number, so that an answer equal to the one before is a new title too. */
static const char* g_wanted;
static int g_questions;
static int title_is_wanted(void) {
  return strncmp(g_title, g_wanted, strlen(g_wanted)) == 0;
}
static void ask(const char* expression) {
  char script[512];
  g_title[0] = '\0';
  snprintf(script, sizeof(script), "document.title = '=' + (%s) + '#%d'", expression,
           ++g_questions);
  Browser_ExecuteJavaScript(g_browser, script);
}
static int answer_is(const char* expression, const char* wanted, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  char value[256];
  snprintf(value, sizeof(value), "=%s#", wanted);
  g_wanted = value;
  do {
    ask(expression);
    if (pump_until(title_is_wanted, 500))
      return 1;
  } while (GetTickCount() - start < timeout_ms);
  printf("INFO %s is \"%s\", not \"%s\"\n", expression, g_title, value);
  return 0;
}
/* The number the page answers, or -1. */
static int title_is_answer(void) {
  return g_title[0] == '=';
}
static int number_of(const char* expression) {
  ask(expression);
  return pump_until(title_is_answer, 5000) ? atoi(g_title + 1) : -1;
}

static int start(const char* url) {
  const wchar_t* methods[] = {L"ping"};
  RECT rect = {0, 0, 400, 300};
  g_host = create_host_window();
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 0;
  }
  check(Browser_RegisterMethodsW(L"external", methods, 1) == DZ_OK, "methods registered");
  g_browser = Browser_CreateEx(g_host, rect, FALSE);
  Browser_RegisterLoadEnd(g_browser, on_load_end, NULL);
  Browser_RegisterTitleChanged(g_browser, on_title, NULL);
  Browser_RegisterRequest2(g_browser, on_request, NULL);
  Browser_Navigate(g_browser, url);
  check(pump_until(loaded, 30000), "the page loaded");
  check(pump_until(shown, 10000), "the browser window is shown");
  return 1;
}

static int orange_painted(void) {
  HWND view = Browser_GetBrowserWnd(g_browser);
  keep_on_top(g_host);
  return view && near_colour(pixel_of(view, 200, 150), 0xe0, 0xa0, 0x20);
}

static void hidden_view(void) {
  int frames, later;
  check(answer_is("document.visibilityState", "visible", 10000), "the page starts visible");
  check(answer_is("frames_seen > 10", "true", 10000), "the page animates");

  Browser_NotifyShowWindow(g_browser, FALSE);
  check(answer_is("document.visibilityState", "hidden", 10000),
        "hidden by the host, the page is hidden");
  pump_until(NULL, 300);
  frames = number_of("frames_seen");
  pump_until(NULL, 1000);
  later = number_of("frames_seen");
  printf("INFO animation frames while hidden: %d, a second later %d\n", frames, later);
  check(frames >= 0 && later == frames, "a hidden page gets no animation frames");

  /* Changed while hidden, shown at once when shown again. */
  Browser_ExecuteJavaScript(g_browser, "document.body.style.background = '#e0a020'");
  Browser_NotifyShowWindow(g_browser, TRUE);
  check(answer_is("document.visibilityState", "visible", 10000),
        "shown by the host again, the page is visible");
  pump_until(NULL, 500);
  check(number_of("frames_seen") > later, "the page animates again");
  check(pump_until(orange_painted, 10000),
        "the picture shows what changed while the page was hidden");
  check(answer_is("visibility_changes.join()", "hidden,visible", 5000),
        "the page heard it was hidden and shown");
}

static void write_app_theme(DWORD light) {
  HKEY key;
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER,
                            L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                            NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
  check(rc == ERROR_SUCCESS, "the Personalize key is writable");
  if (rc != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, (const BYTE*)&light, sizeof(light));
  RegCloseKey(key);
}

static const char kScheme[] =
    "matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : "
    "matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'none'";

static void dark_theme(const char* url) {
  DWORD_PTR result;
  write_app_theme(0);
  if (!start(url))
    return;
  check(answer_is(kScheme, "dark", 10000), "with a dark app theme the page prefers dark");
  write_app_theme(1);
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, (LPARAM)L"ImmersiveColorSet",
                      SMTO_ABORTIFHUNG, 5000, &result);
  check(answer_is(kScheme, "light", 10000),
        "once the light theme is announced the page prefers light");
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "hidden-view";
  const char* url = argc > 2 ? argv[2] : "about:blank";
  if (strcmp(scenario, "hidden-view") == 0) {
    if (start(url))
      hidden_view();
  } else if (strcmp(scenario, "dark-theme") == 0) {
    dark_theme(url);
  } else {
    check(0, "unknown scenario");
  }
  Browser_Shutdown();
  return check_result();
}

/* A host program for a page that embeds a frame of another site (frames_page.html, served by
 * the host's loopback server at 127.0.0.1 and embedded from localhost): include/DoZurEzu.h and
 * the import library only, as a customer's host is written.
 * Usage: frames_host frames <page-url>; prints "CHECK ok|FAIL <what>" lines and exits 0 when
 * every check held. The configuration (config-events-cookie.ini) lets pages of 127.0.0.1 read
 * the vendor cookies of 127.0.0.1.
 *
 * What the frame may do: call the host's methods and end its own sessions. What it may not:
 * read the vendor cookies, set the host's title, end the top document's session, or make keys
 * typed outside any field count as typed into one. */
#include "events_http_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"

static HWND g_host;
static int g_browser;
static int g_port;
static char g_title[8192];
static int g_spoofed_titles;

static int g_main_session;  /* the sessionId of the top document's call, 0 until it came */
static int g_frame_session; /* the sessionId of the frame's own session's call */
static int g_frame_echoes;  /* host calls from the frame */
#define MAX_RELEASES 16
static struct {
  int session;
  char text[64];
} g_releases[MAX_RELEASES];
static int g_release_count;

static int g_keys_at_host; /* WM_KEYDOWN 'K' the library forwarded to the host window */

static void CDECL on_title(const char* title, void* user) {
  snprintf(g_title, sizeof(g_title), "%s", title);
  if (strstr(title, "SPOOFED"))
    ++g_spoofed_titles;
  printf("TITLE %.300s\n", title);
  fflush(stdout);
}

static void CDECL on_session(const char* text, int session, void* user) {
  printf("RELEASED %d %s\n", session, text);
  fflush(stdout);
  if (g_release_count < MAX_RELEASES) {
    g_releases[g_release_count].session = session;
    snprintf(g_releases[g_release_count].text, sizeof(g_releases[0].text), "%s", text);
    ++g_release_count;
  }
}

static int released(int session, const char* text) {
  int i;
  for (i = 0; i < g_release_count; ++i)
    if (g_releases[i].session == session && strcmp(g_releases[i].text, text) == 0)
      return 1;
  return 0;
}

static void CDECL on_request(long long id,
                             const char* request,
                             int session,
                             DZ_ResponseFunction respond,
                             void* user) {
  printf("REQUEST %lld session %d %.200s\n", id, session, request);
  fflush(stdout);
  if (strstr(request, "\"external.echo\"")) {
    wchar_t* answer = widen(request);
    if (strstr(request, "main session"))
      g_main_session = session;
    if (strstr(request, "frame session"))
      g_frame_session = session;
    if (strstr(request, "from the frame") || strstr(request, "frame session"))
      ++g_frame_echoes;
    respond(id, 0, answer);
    free(answer);
  } else {
    respond(id, 0, NULL);
  }
}

/* The host window counts the keys the library hands it (those typed outside any field). */
static WNDPROC g_host_proc;
static LRESULT CALLBACK counting_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_KEYDOWN && wp == 'K')
    ++g_keys_at_host;
  return CallWindowProcW(g_host_proc, hwnd, msg, wp, lp);
}

/* ---------------------------------------------------------------------------------------- */

static const char* g_wanted;
static int title_has(void) {
  return strstr(g_title, g_wanted) != NULL;
}
static int await_title(const char* part, DWORD timeout_ms) {
  int ok;
  g_wanted = part;
  ok = pump_until(title_has, timeout_ms);
  if (!ok)
    printf("INFO title lacks \"%s\": %.600s\n", part, g_title);
  return ok;
}

/* How often part occurs in the title (the frame's reports are appended to it). */
static int occurrences(const char* part) {
  int n = 0;
  const char* at = g_title;
  while ((at = strstr(at, part)) != NULL) {
    ++n;
    at += strlen(part);
  }
  return n;
}
static const char* g_counted;
static int g_count_before;
static int count_grew(void) {
  return occurrences(g_counted) > g_count_before;
}
/* Runs action, then pumps until part occurs once more in the title. */
static int after_another(const char* part, void (*action)(void), DWORD timeout_ms) {
  int ok;
  g_counted = part;
  g_count_before = occurrences(part);
  action();
  ok = pump_until(count_grew, timeout_ms);
  if (!ok)
    printf("INFO no further \"%s\": %.600s\n", part, g_title);
  return ok;
}

static void click(int x, int y) {
  HWND view = Browser_GetBrowserWnd(g_browser);
  PostMessageW(view, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  PostMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  PostMessageW(view, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}
/* The top document outside its frame, and the frame's field. */
static void click_outside(void) {
  click(500, 400);
}
static void click_field(void) {
  click(60, 115);
}
static void type_k(void) {
  HWND view = Browser_GetBrowserWnd(g_browser);
  PostMessageW(view, WM_KEYDOWN, 'K', 1 | (0x25 << 16));
  PostMessageW(view, WM_KEYUP, 'K', (LPARAM)(1 | (0x25 << 16) | 0xC0000000u));
}
static int key_at_host(void) {
  return g_keys_at_host > 0;
}

static int g_loaded;
static void CDECL on_load_end(const char* url, void* user) {
  if (strstr(url, "/cookies"))
    ++g_loaded;
}
static int loaded(void) {
  return g_loaded > 0;
}

static void scenario_frames(const char* page) {
  RECT rect = {0, 0, 640, 480};
  char url[512];
  int keys_before;
  (void)page; /* the page is served by the host's own server */
  g_browser = Browser_CreateEx2(g_host, rect, FALSE, NULL);
  check(g_browser > 0, "a browser handle");
  Browser_RegisterRequest2(g_browser, on_request, NULL);
  Browser_RegisterTitleChanged(g_browser, on_title, NULL);
  Browser_RegisterSessionReleased(g_browser, on_session, NULL);
  Browser_RegisterLoadEnd(g_browser, on_load_end, NULL);

  /* The vendor cookies come from an HTTP answer, as a real host's login page would set them. */
  snprintf(url, sizeof(url), "http://127.0.0.1:%d/cookies", g_port);
  Browser_Navigate(g_browser, url);
  check(pump_until(loaded, 30000), "the page that sets the cookies loads");

  snprintf(url, sizeof(url), "http://127.0.0.1:%d/page.html#main/%d", g_port, g_port);
  Browser_Navigate(g_browser, url);
  check(await_title("|released", 60000), "the top document and its frame ran their parts");
  check(strstr(g_title, "cookie answer=user=alice;ticket=T-42;") != NULL,
        "the top document of the allowed place reads the vendor cookies");
  check(strstr(g_title, "frame-cookie unanswered") != NULL,
        "the frame of another site asking for them is left unanswered");
  check(strstr(g_title, "frame-echo answer=") != NULL && g_frame_echoes == 2,
        "the frame calls the host's methods and gets their answers");
  check(g_main_session != 0 && g_frame_session != 0 && g_main_session != g_frame_session,
        "both sessions' calls reached the host");
  pump_until(NULL, 300);
  check(!released(g_main_session, "spoofed"), "the frame cannot end the top document's session");
  check(released(g_frame_session, "frame own"), "the frame ends its own session");
  check(released(g_main_session, "main own"), "the top document ends its session");

  /* Keys: into the frame's field they stay with the page; outside any field they come to the
   * host window, even though the frame claims, through whatever it found, that its field holds
   * the focus. The frame may have the focus already: the top document is clicked first. */
  click_outside();
  pump_until(NULL, 500);
  check(after_another("frame focused", click_field, 20000), "the frame's field takes the focus");
  keys_before = g_keys_at_host;
  check(after_another("frame typed k", type_k, 20000), "a key reaches the frame's field");
  /* The library forwards a key before the page gets it: one forwarded would be counted now. */
  check(g_keys_at_host == keys_before, "a key typed into the frame's field stays with the page");
  check(after_another("frame claimed", click_outside, 20000),
        "out of the field, the frame claims its field has the focus");
  g_keys_at_host = 0;
  type_k();
  check(pump_until(key_at_host, 20000), "a key typed outside any field reaches the host window");

  check(g_spoofed_titles == 0, "the frame never set the host's title");
  Browser_Destroy(g_browser);
  pump_until(NULL, 500);
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "frames";
  const wchar_t* methods[] = {L"echo"};
  DWORD start;

  g_port = http_server_start();
  check(g_port > 0, "the loopback server listens");
  g_host = create_host_window();
  g_host_proc = (WNDPROC)SetWindowLongPtrW(g_host, GWLP_WNDPROC, (LONG_PTR)counting_proc);
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 1;
  }
  check(Browser_RegisterMethodsW(L"external", methods, 1) == DZ_OK, "methods registered");
  if (strcmp(scenario, "frames") == 0)
    scenario_frames(argc > 2 ? argv[2] : "");
  else
    check(0, "unknown scenario");
  start = GetTickCount();
  Browser_Shutdown();
  printf("INFO shutdown took %lu ms\n", GetTickCount() - start);
  http_server_stop();
  return check_result();
}

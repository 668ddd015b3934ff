/* The Windows clipboard is the page's clipboard, with real input (SendInput clicks and keys):
 * include/DoZurEzu.h and the import library only.
 * Usage: clipboard_host <scenario> <page-url>; prints "CHECK ok|FAIL <what>" lines and exits 0
 * when every check held. The page is clipboard_page.html; it reports through the bridge.
 * Scenarios:
 *   copy-paste  Ctrl+C of a field's selection, Ctrl+V of the host's text, the page's writeText,
 *               rich text as "HTML Format", a copy handler of the page with its own data
 *   bad-input   50 MB of text, a picture and no text, a clipboard another thread holds open,
 *               a paste while the browser is destroyed: no crash, no hang, nothing pasted */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"
#include "ui_driver.h"

static HWND g_host;
static HWND g_view;
static int g_browser;

/* ---- What the page reports ----------------------------------------------------------------- */

#define MAX_REPORTS 64
static char g_reports[MAX_REPORTS][256];
static int g_report_count;

static void CDECL on_request(long long id,
                             const char* request,
                             int session,
                             DZ_ResponseFunction respond,
                             void* user) {
  const char* at = strstr(request, "\"text\":\"");
  if (at && g_report_count < MAX_REPORTS) {
    size_t n = 0;
    at += 8;
    while (at[n] && at[n] != '"' && n + 1 < sizeof(g_reports[0]))
      ++n;
    memcpy(g_reports[g_report_count], at, n);
    g_reports[g_report_count][n] = '\0';
    printf("INFO page: %s\n", g_reports[g_report_count]);
    fflush(stdout);
    ++g_report_count;
  }
  respond(id, 0, L"");
}

static const char* g_wanted;
static int g_wanted_from;
static int wanted_reported(void) {
  int i;
  for (i = g_wanted_from; i < g_report_count; ++i) {
    if (strcmp(g_reports[i], g_wanted) == 0)
      return 1;
  }
  return 0;
}
/* Whether the page reported the target field with some text after report |from|. */
static int target_got_text_after(int from) {
  int i;
  for (i = from; i < g_report_count; ++i) {
    if (strncmp(g_reports[i], "target:", 7) == 0 && g_reports[i][7] != '\0')
      return 1;
  }
  return 0;
}
/* Waits until the page reports |text| after the reports there are now. */
static int wait_for_report_after(int from, const char* text, DWORD timeout_ms) {
  g_wanted = text;
  g_wanted_from = from;
  return pump_until(wanted_reported, timeout_ms);
}

/* ---- The Windows clipboard, as the host sees it ---------------------------------------------- */

static int open_clipboard(void) {
  int i;
  for (i = 0; i < 100; ++i) {
    if (OpenClipboard(g_host))
      return 1;
    Sleep(20);
  }
  return 0;
}

static void put(UINT format, const void* bytes, size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory)
    return;
  memcpy(GlobalLock(memory), bytes, size);
  GlobalUnlock(memory);
  if (!SetClipboardData(format, memory))
    GlobalFree(memory);
}

static void set_clipboard_text(const wchar_t* text, size_t length) {
  if (!open_clipboard())
    return;
  EmptyClipboard();
  put(CF_UNICODETEXT, text, (length + 1) * sizeof(wchar_t));
  CloseClipboard();
}

static void set_clipboard_picture(void) {
  BITMAPINFOHEADER header;
  char bytes[sizeof(BITMAPINFOHEADER) + 16];
  memset(&header, 0, sizeof(header));
  header.biSize = sizeof(header);
  header.biWidth = 2;
  header.biHeight = 2;
  header.biPlanes = 1;
  header.biBitCount = 32;
  memset(bytes, 0x40, sizeof(bytes));
  memcpy(bytes, &header, sizeof(header));
  if (!open_clipboard())
    return;
  EmptyClipboard();
  put(CF_DIB, bytes, sizeof(bytes));
  CloseClipboard();
}

static wchar_t g_clip_text[256];
static char g_clip_html[2048];
static void read_clipboard(void) {
  HANDLE memory;
  g_clip_text[0] = L'\0';
  g_clip_html[0] = '\0';
  if (!open_clipboard())
    return;
  memory = GetClipboardData(CF_UNICODETEXT);
  if (memory) {
    const wchar_t* text = (const wchar_t*)GlobalLock(memory);
    if (text) {
      lstrcpynW(g_clip_text, text, 256);
      GlobalUnlock(memory);
    }
  }
  memory = GetClipboardData(RegisterClipboardFormatW(L"HTML Format"));
  if (memory) {
    const char* html = (const char*)GlobalLock(memory);
    if (html) {
      lstrcpynA(g_clip_html, html, sizeof(g_clip_html));
      GlobalUnlock(memory);
    }
  }
  CloseClipboard();
}

static const wchar_t* g_wanted_text;
static int clipboard_holds_wanted(void) {
  read_clipboard();
  return wcscmp(g_clip_text, g_wanted_text) == 0;
}
static int wait_for_clipboard(const wchar_t* text) {
  g_wanted_text = text;
  return pump_until(clipboard_holds_wanted, 8000);
}

/* ---- Input ----------------------------------------------------------------------------------- */

/* Other test programs share the display: one of their windows may come to the front meanwhile
 * and take the keys. The host brings its window back (bounded) before each click and key. */
static int bring_to_front(void) {
  DWORD start = GetTickCount();
  while (GetForegroundWindow() != g_host && GetTickCount() - start < 5000) {
    SetForegroundWindow(g_host);
    pump_until(NULL, 50);
  }
  return GetForegroundWindow() == g_host;
}

/* A left click at a point of the page. */
static void click_page(int x, int y) {
  POINT point = {x, y};
  bring_to_front();
  ClientToScreen(g_view, &point);
  ui_click(point.x, point.y, 'L');
  pump_until(NULL, 300);
}

static void press(WORD key) {
  bring_to_front();
  ui_chord(&key, 1);
  pump_until(NULL, 200);
}

static void press2(WORD first, WORD second) {
  const WORD keys[2] = {first, second};
  bring_to_front();
  ui_chord(keys, 2);
  pump_until(NULL, 200);
}

/* Clicks a field and selects its whole text with Ctrl+A. */
static void select_all_in(int x, int y) {
  click_page(x, y);
  press2(VK_CONTROL, 'A');
}

/* Selects the text at (x, y) and copies it with Ctrl+C until the clipboard holds |expected|: a
 * second and third try when a window of another program took the keys. */
static int copy_from(int x, int y, const wchar_t* expected) {
  int attempt;
  for (attempt = 1; attempt <= 3; ++attempt) {
    select_all_in(x, y);
    press2(VK_CONTROL, 'C');
    if (wait_for_clipboard(expected))
      return 1;
    printf("INFO the copy at %d,%d did not arrive (try %d)\n", x, y, attempt);
  }
  return 0;
}

/* Empties the target field and pastes into it with Ctrl+V until the page reports |expected|
 * (tried again as above). */
static int paste_into_target(const char* expected) {
  int attempt, from;
  for (attempt = 1; attempt <= 3; ++attempt) {
    click_page(60, 84);
    press2(VK_CONTROL, 'A');
    press(VK_DELETE);
    from = g_report_count;
    press2(VK_CONTROL, 'V');
    if (wait_for_report_after(from, expected, 8000))
      return 1;
    printf("INFO the paste did not arrive (try %d)\n", attempt);
  }
  return 0;
}

/* ---- Set-up ---------------------------------------------------------------------------------- */

static int start(const char* url) {
  const wchar_t* methods[] = {L"report"};
  RECT rect = {0, 0, 640, 480};
  g_host = create_host_window();
  keep_on_top(g_host);
  SetForegroundWindow(g_host);
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 0;
  }
  check(Browser_RegisterMethodsW(L"external", methods, 1) == DZ_OK, "methods registered");
  g_browser = Browser_CreateEx2(g_host, rect, FALSE, NULL);
  Browser_RegisterRequest2(g_browser, on_request, NULL);
  Browser_Navigate(g_browser, url);
  if (!wait_for_report_after(0, "ready", 60000)) {
    check(0, "the page is ready");
    return 0;
  }
  g_view = Browser_GetBrowserWnd(g_browser);
  check(g_view != NULL && IsWindowVisible(g_view), "the browser window shows");
  return g_view != NULL;
}

static void finish(void) {
  if (g_browser)
    Browser_Destroy(g_browser);
  pump_until(NULL, 300);
  Browser_Shutdown();
}

/* ---- Scenarios ------------------------------------------------------------------------------- */

static const char kPasted[] = "target:host-paste-\xE4\xB8\xAD\xE6\x96\x87"; /* 中文 in UTF-8 */

static void copy_paste(void) {
  static const wchar_t host_text[] = L"host-paste-\x4E2D\x6587";
  int from;

  set_clipboard_text(L"before", 6);
  check(copy_from(60, 34, L"copy this text"),
        "Ctrl+C of a field's selection puts exactly that text on the Windows clipboard");

  set_clipboard_text(host_text, wcslen(host_text));
  check(paste_into_target(kPasted),
        "Ctrl+V of the host's clipboard text (with CJK characters) lands in the field");

  from = g_report_count;
  click_page(60, 134);
  check(wait_for_report_after(from, "written", 15000), "the page's writeText resolves");
  check(wait_for_clipboard(L"written-by-page"), "writeText reaches the Windows clipboard");

  check(copy_from(60, 184, L"rich bold words"), "rich text is copied as text");
  check(strstr(g_clip_html, "StartFragment:") != NULL &&
            strstr(g_clip_html, "<!--StartFragment-->rich <b>bold</b> words<!--EndFragment-->"),
        "rich text is copied as HTML Format too");

  check(copy_from(60, 234, L"page own data"),
        "a copy handler with its own data and preventDefault decides what is copied");
}

static volatile LONG g_release_holder;
static DWORD WINAPI hold_clipboard(void* opened) {
  DWORD start = GetTickCount();
  if (OpenClipboard(NULL)) {
    SetEvent((HANDLE)opened);
    while (!g_release_holder && GetTickCount() - start < 20000)
      Sleep(10);
    CloseClipboard();
  } else {
    SetEvent((HANDLE)opened);
  }
  return 0;
}

/* Ctrl+V into the emptied target field: the page's paste event comes, with no text, and the
 * field stays empty (tried again as above when the event does not come). */
static int paste_gives_nothing(const char* what) {
  int attempt, from = g_report_count, first = g_report_count;
  DWORD start;
  for (attempt = 1; attempt <= 3; ++attempt) {
    click_page(60, 84);
    press2(VK_CONTROL, 'A');
    press(VK_DELETE);
    from = g_report_count;
    start = GetTickCount();
    press2(VK_CONTROL, 'V');
    if (wait_for_report_after(from, "paste:0", 8000)) {
      printf("INFO %s: the paste ended after %lu ms\n", what, GetTickCount() - start);
      pump_until(NULL, 300);
      return !target_got_text_after(first);
    }
    printf("INFO %s: no paste event (try %d)\n", what, attempt);
  }
  return 0;
}

static void bad_input(void) {
  size_t huge_length = 25u * 1024 * 1024; /* 50 MB of UTF-16 */
  wchar_t* huge = (wchar_t*)malloc((huge_length + 1) * sizeof(wchar_t));
  HANDLE opened, holder;
  size_t i;

  check(huge != NULL, "50 MB for the clipboard");
  if (!huge)
    return;
  for (i = 0; i < huge_length; ++i)
    huge[i] = L'x';
  huge[huge_length] = L'\0';
  set_clipboard_text(huge, huge_length);
  free(huge);
  check(paste_gives_nothing("50 MB"), "50 MB on the clipboard: the paste gets nothing, quickly");

  set_clipboard_picture();
  check(paste_gives_nothing("a picture"), "a picture and no text: the paste gets nothing");

  set_clipboard_text(L"x", 1);
  opened = CreateEventW(NULL, TRUE, FALSE, NULL);
  holder = CreateThread(NULL, 0, hold_clipboard, opened, 0, NULL);
  WaitForSingleObject(opened, 5000);
  check(paste_gives_nothing("held open"),
        "a clipboard another thread holds open: the paste gets nothing after bounded retries");
  InterlockedExchange(&g_release_holder, 1);
  WaitForSingleObject(holder, 25000);
  CloseHandle(holder);
  CloseHandle(opened);

  /* A paste on its way while the browser is destroyed. */
  click_page(60, 84);
  {
    const WORD keys[2] = {VK_CONTROL, 'V'};
    ui_chord(keys, 2);
  }
  Browser_Destroy(g_browser);
  g_browser = 0;
  pump_until(NULL, 1000);
  check(1, "a paste while the browser is destroyed: the host goes on");
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "";
  const char* url = argc > 2 ? argv[2] : "";
  if (!start(url)) {
    finish();
    return check_result();
  }
  if (strcmp(scenario, "copy-paste") == 0)
    copy_paste();
  else if (strcmp(scenario, "bad-input") == 0)
    bad_input();
  else
    check(0, "known scenario");
  finish();
  check(1, "Browser_Shutdown returned");
  return check_result();
}

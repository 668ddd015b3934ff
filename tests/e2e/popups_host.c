/* The view's popups with real X input (xdotool into the display): drop-down lists, the date
 * and the colour picker. include/DoZurEzu.h and the import library only.
 * Usage: popups_host <scenario> <page-url>; prints "CHECK ok|FAIL <what>" lines and exits 0 when
 * every check held. The page is popups_page.html; it reports its input and change events and
 * the presses it gets through external.report.
 * Scenarios:
 *   mouse    a list opened by a click shows its options; a click on one sets the value (input,
 *            then change); a group label and a disabled option are not chosen; a long list
 *            scrolls with the wheel; a press outside closes it and goes on to the page; a
 *            press on the select closes it only; a styled select keeps its look
 *   keys     Alt+Down, F4 and Space open the list; arrows move, Enter chooses, Escape cancels
 *   pickers  a date picker opens under the date field, a day is chosen with the keyboard;
 *            the colour dialog opens beside the colour input and its choice is the value; a
 *            required field's message shows under it when its form is sent (Chromium draws that
 *            one into the page's pictures)
 *   frames-zoom  a select in a frame of another origin opens where the frame shows it; at zoom
 *            120 % a list opens under the select where it is drawn
 *   bad      a page that takes a list away and gives it back in a tight loop; 100,000
 *            options; options of a megabyte each */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"
#include "ui_driver.h"

#define LIST_CLASS L"DzEnginePopupList"
#define PICKER_CLASS L"DzEnginePopupPicker"
#define WAIT_MS 10000

static HWND g_host;
static int g_browser;
static HWND g_view;
static char g_reports[1 << 16];
static size_t g_reports_length;
static const char* g_wanted;

/* ---- The page's reports --------------------------------------------------------------------- */

static void CDECL on_request(long long id,
                             const char* request,
                             int session,
                             DZ_ResponseFunction respond,
                             void* user) {
  size_t length = strlen(request);
  if (g_reports_length + length + 2 < sizeof(g_reports)) {
    memcpy(g_reports + g_reports_length, request, length);
    g_reports_length += length;
    g_reports[g_reports_length++] = '\n';
    g_reports[g_reports_length] = '\0';
  }
  respond(id, 0, L"");
}

static int wanted_reported(void) {
  return strstr(g_reports, g_wanted) != NULL;
}

/* Waits (handling messages) until the page reported `text`. */
static int wait_report(const char* text, DWORD timeout_ms) {
  g_wanted = text;
  return pump_until(wanted_reported, timeout_ms);
}

static void forget_reports(void) {
  g_reports_length = 0;
  g_reports[0] = '\0';
}

/* Where `first` was reported before `second` (both reported). */
static int reported_in_order(const char* first, const char* second) {
  const char* a = strstr(g_reports, first);
  const char* b = strstr(g_reports, second);
  return a && b && a < b;
}

/* ---- Real input: xdotool into the X display ------------------------------------------------- */

static char g_marker_unix[MAX_PATH];
static wchar_t g_marker[MAX_PATH];

static int marker_written(void) {
  return GetFileAttributesW(g_marker) != INVALID_FILE_ATTRIBUTES;
}

/* Runs `xdotool <arguments>` and waits (handling messages) until it has ended. The host's
 * windows stand at the screen's origin, so screen points are the display's. */
static int xdo(const char* arguments) {
  static int count;
  char command[1024];
  wchar_t wide[1024];
  STARTUPINFOW startup;
  PROCESS_INFORMATION info;
  snprintf(g_marker_unix, sizeof(g_marker_unix), "/tmp/dz-popups-%lu-%d", GetCurrentProcessId(),
           ++count);
  swprintf(g_marker, MAX_PATH, L"Z:%hs", g_marker_unix);
  {
    wchar_t* c;
    for (c = g_marker; *c; ++c)
      if (*c == L'/')
        *c = L'\\';
  }
  snprintf(command, sizeof(command), "/bin/sh -c \"xdotool %s; touch %s\"", arguments,
           g_marker_unix);
  MultiByteToWideChar(CP_UTF8, 0, command, -1, wide, 1024);
  memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  memset(&info, 0, sizeof(info));
  if (!CreateProcessW(NULL, wide, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) {
    check(0, "xdotool could be started");
    return 0;
  }
  if (info.hProcess)
    CloseHandle(info.hProcess);
  if (info.hThread)
    CloseHandle(info.hThread);
  if (!pump_until(marker_written, WAIT_MS)) {
    check(0, "xdotool ended");
    return 0;
  }
  DeleteFileW(g_marker);
  pump_until(NULL, 150); /* the input's messages */
  return 1;
}

static void x_click(int x, int y) {
  char arguments[128];
  snprintf(arguments, sizeof(arguments), "mousemove %d %d click 1", x, y);
  xdo(arguments);
}

static void x_key(const char* keys) {
  char arguments[128];
  snprintf(arguments, sizeof(arguments), "key %s", keys);
  xdo(arguments);
}

/* ---- Windows of the engine ------------------------------------------------------------------ */

static const wchar_t* g_wanted_class;
static HWND g_found;

static int class_window_shown(void) {
  g_found = ui_wait_window(g_wanted_class, NULL, 0);
  return g_found != NULL;
}

/* The visible window of that class, waited for (handling messages); NULL if none came. */
static HWND wait_class(const wchar_t* class_name, DWORD timeout_ms) {
  g_wanted_class = class_name;
  g_found = NULL;
  pump_until(class_window_shown, timeout_ms);
  return g_found;
}

static int no_list_shown(void) {
  g_wanted_class = LIST_CLASS;
  return !class_window_shown();
}

static int wait_no_list(DWORD timeout_ms) {
  return pump_until(no_list_shown, timeout_ms);
}

/* The screen rectangle of an element of the page: its client rectangle in the view, which
 * stands at the host window's origin. */
static POINT page_point(int x, int y) {
  POINT point = {x, y};
  ClientToScreen(g_view, &point);
  return point;
}

/* The centre of row `row` of a list of `rows` rows (the list has a one-pixel frame). */
static POINT row_centre(HWND list, int row, int rows) {
  RECT frame;
  POINT point;
  int height;
  GetWindowRect(list, &frame);
  height = (frame.bottom - frame.top - 2) / rows;
  point.x = frame.left + 30;
  point.y = frame.top + 1 + row * height + height / 2;
  return point;
}

/* Pixels of a screen rectangle that are far from white: a row's text. */
static int dark_pixels(int left, int top, int right, int bottom) {
  HDC dc = GetDC(NULL);
  int x, y, count = 0;
  for (y = top; y < bottom; ++y) {
    for (x = left; x < right; ++x) {
      COLORREF colour = GetPixel(dc, x, y);
      if (GetRValue(colour) + GetGValue(colour) + GetBValue(colour) < 300)
        ++count;
    }
  }
  ReleaseDC(NULL, dc);
  return count;
}

static void save_screen(const char* name) {
  wchar_t path[MAX_PATH];
  swprintf(path, MAX_PATH, L"%hs.bmp", name);
  ui_save_screenshot(g_host, path);
}

/* ---- Set-up --------------------------------------------------------------------------------- */

static int view_shown(void) {
  g_view = Browser_GetBrowserWnd(g_browser);
  return g_view && IsWindowVisible(g_view);
}

static int start(const char* url) {
  const wchar_t* methods[] = {L"report"};
  RECT rect = {0, 0, 640, 480};
  g_host = create_host_window();
  keep_on_top(g_host);
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 0;
  }
  check(Browser_RegisterMethodsW(L"external", methods, 1) == DZ_OK, "methods registered");
  g_browser = Browser_CreateEx(g_host, rect, FALSE);
  check(g_browser > 0, "the browser has a handle");
  Browser_RegisterRequest2(g_browser, on_request, NULL);
  Browser_Navigate(g_browser, url);
  if (!wait_report("ready", 30000) || !pump_until(view_shown, WAIT_MS)) {
    check(0, "the page is ready and shown");
    return 0;
  }
  pump_until(NULL, 500); /* its first pictures */
  return 1;
}

/* ---- Scenarios ------------------------------------------------------------------------------ */

/* Opens #fruit with a click; the list of its 7 rows (one a group label). */
static HWND open_fruit(void) {
  POINT select = page_point(100, 30);
  x_click(select.x, select.y);
  return wait_class(LIST_CLASS, WAIT_MS);
}

static void scenario_mouse(void) {
  HWND list;
  RECT frame;
  POINT point;
  char arguments[128];

  /* Visible, under the select, with the options' text and the selected row lit. */
  list = open_fruit();
  check(list != NULL, "a click on a select opens its list");
  if (!list)
    return;
  save_screen("list-open");
  GetWindowRect(list, &frame);
  point = page_point(20, 20);
  check(
      frame.left == point.x && frame.top >= page_point(0, 38).y && frame.top <= page_point(0, 44).y,
      "the list stands under the select, at its left edge");
  check(frame.right - frame.left >= 160, "the list is at least as wide as the select");
  {
    POINT apple = row_centre(list, 0, 7);
    POINT melon = row_centre(list, 5, 7);
    int lit_r = GetRValue(GetSysColor(COLOR_HIGHLIGHT));
    COLORREF lit = pixel_of(GetDesktopWindow(), frame.left + 3, apple.y);
    check(GetRValue(lit) == lit_r && GetGValue(lit) == GetGValue(GetSysColor(COLOR_HIGHLIGHT)),
          "the selected option's row is highlighted");
    check(dark_pixels(frame.left + 2, melon.y - 6, frame.left + 80, melon.y + 6) > 10,
          "the options' text is on the screen");
  }
  /* The group label and the disabled option are not chosen; a click on an option is. */
  forget_reports();
  point = row_centre(list, 1, 7);
  x_click(point.x, point.y);
  point = row_centre(list, 3, 7);
  x_click(point.x, point.y);
  check(ui_wait_window(LIST_CLASS, NULL, 0) == list,
        "the list stays open on its group label "
        "and its disabled option");
  check(strstr(g_reports, "change:") == NULL, "neither was chosen");
  point = row_centre(list, 4, 7);
  x_click(point.x, point.y);
  check(wait_report("change:fruit=raspberry", WAIT_MS), "a click on an option sets the value");
  check(reported_in_order("input:fruit=raspberry", "change:fruit=raspberry"),
        "the page got input, then change");
  check(wait_no_list(WAIT_MS), "the list closed");
  check(strstr(g_reports, "mousedown:") == NULL, "the clicks in the list did not reach the page");

  /* A press outside closes the list and goes on to the page. */
  list = open_fruit();
  check(list != NULL, "the list opens again");
  forget_reports();
  point = page_point(300, 400);
  x_click(point.x, point.y);
  check(wait_no_list(WAIT_MS), "a press outside the list closes it");
  /* The page is empty there: the press lands on the document element. */
  check(wait_report("mousedown:HTML", WAIT_MS), "and reaches the page");
  check(strstr(g_reports, "change:") == NULL, "the value stays");

  /* A press on the select itself closes the list and does not open it again. */
  list = open_fruit();
  check(list != NULL, "the list opens once more");
  forget_reports();
  point = page_point(100, 30);
  x_click(point.x, point.y);
  check(wait_no_list(WAIT_MS), "a press on the select closes its list");
  pump_until(NULL, 700);
  check(ui_wait_window(LIST_CLASS, NULL, 0) == NULL, "and does not open it again");

  /* A long list scrolls with the wheel: the first row in view is another option then. */
  point = page_point(280, 30);
  x_click(point.x, point.y);
  list = wait_class(LIST_CLASS, WAIT_MS);
  check(list != NULL, "the long select opens its list");
  if (list) {
    GetWindowRect(list, &frame);
    check(frame.bottom - frame.top < 480, "a long list is not taller than twenty rows");
    forget_reports();
    snprintf(arguments, sizeof(arguments), "mousemove %d %d click 5 click 5 click 5",
             (int)frame.left + 30, (int)frame.top + 30);
    xdo(arguments);
    save_screen("list-scrolled");
    point = row_centre(list, 0, 20);
    x_click(point.x, point.y);
    check(wait_report("change:long=item", WAIT_MS), "a click on the scrolled list chooses");
    check(strstr(g_reports, "change:long=item0\n") == NULL &&
              strstr(g_reports, "change:long=item0\"") == NULL,
          "the wheel scrolled the list: its first row in view is no longer the first option");
  }

  /* A page's own look of a select stays while it is closed. */
  wait_no_list(WAIT_MS);
  {
    COLORREF styled = pixel_of(g_view, 170, 215);
    check(near_colour(styled, 200, 30, 30), "a styled select keeps its look");
  }
}

static void scenario_keys(void) {
  HWND list;
  POINT point;
  /* Focus the select without opening it: open, then Escape. */
  list = open_fruit();
  check(list != NULL, "the list opens");
  forget_reports();
  x_key("Escape");
  check(wait_no_list(WAIT_MS), "Escape closes the list");
  check(strstr(g_reports, "change:") == NULL, "Escape chooses nothing");

  x_key("alt+Down");
  list = wait_class(LIST_CLASS, WAIT_MS);
  check(list != NULL, "Alt+Down opens the list");
  save_screen("list-keys");
  /* Apple is selected: Down skips the group label to Blueberry, Down again skips the disabled
   * Cherry to Raspberry. */
  x_key("Down Down");
  x_key("Return");
  check(wait_report("change:fruit=raspberry", WAIT_MS), "arrows and Enter choose");
  check(wait_no_list(WAIT_MS), "Enter closes the list");

  x_key("F4");
  list = wait_class(LIST_CLASS, WAIT_MS);
  check(list != NULL, "F4 opens the list");
  forget_reports();
  x_key("Down Escape");
  check(wait_no_list(WAIT_MS), "Escape closes it");
  pump_until(NULL, 300);
  check(strstr(g_reports, "change:") == NULL, "and keeps the value");

  forget_reports();
  x_key("space");
  list = wait_class(LIST_CLASS, WAIT_MS);
  check(list != NULL, "Space opens the list");
  /* Chromium opened its own list on Space; closing it costs the page no key. */
  pump_until(NULL, 300);
  check(wait_report("keydown: ", WAIT_MS) && strstr(g_reports, "keydown:Escape") == NULL,
        "the page saw Space and no Escape");
  x_key("End Return");
  check(wait_report("change:fruit=orange", WAIT_MS), "End and Enter choose the last option");
  (void)point;
}

static void check_validation_message(void);

static HWND child_of_class(HWND parent, const wchar_t* class_name) {
  return FindWindowExW(parent, NULL, class_name, NULL);
}

static void scenario_pickers(void) {
  HWND picker, dialog;
  POINT point;
  RECT frame;
  /* The date field's calendar button opens the picker under the field. */
  forget_reports();
  point = page_point(548, 30);
  x_click(point.x, point.y);
  picker = wait_class(PICKER_CLASS, WAIT_MS);
  check(picker != NULL, "the date field's button opens a date picker");
  if (picker) {
    HWND calendar = child_of_class(picker, L"SysMonthCal32");
    check(calendar != NULL && IsWindowVisible(calendar), "it shows a month calendar");
    GetWindowRect(picker, &frame);
    check(frame.top >= page_point(0, 36).y && frame.left == page_point(400, 0).x,
          "under the date field");
    save_screen("date-picker");
    check(dark_pixels(frame.left, frame.top, frame.right, frame.bottom) > 100,
          "the calendar is drawn");
    check(strstr(g_reports, "keydown:Escape") == NULL,
          "Chromium's own picker closed without a key for the page");
    forget_reports();
    /* 27 February 2024 is chosen; the next day, chosen with the keyboard. */
    x_key("Right Return");
    check(wait_report("change:day=2024-02-28", WAIT_MS), "a day chosen with the keyboard");
    check(reported_in_order("input:day=2024-02-28", "change:day=2024-02-28"), "input, then change");
    check(ui_wait_gone(picker, WAIT_MS), "the picker closed");
  }
  /* Escape closes it unchosen. */
  x_click(point.x, point.y);
  picker = wait_class(PICKER_CLASS, WAIT_MS);
  check(picker != NULL, "the picker opens again");
  forget_reports();
  x_key("Right Escape");
  check(picker && ui_wait_gone(picker, WAIT_MS), "Escape closes the picker");
  pump_until(NULL, 300);
  check(strstr(g_reports, "change:") == NULL, "and changes nothing");

  /* The colour input opens the system's colour dialog beside it. */
  point = page_point(430, 95);
  x_click(point.x, point.y);
  dialog = wait_class(L"#32770", WAIT_MS);
  check(dialog != NULL, "the colour input opens the colour dialog");
  if (dialog) {
    HWND red = GetDlgItem(dialog, 706);
    GetWindowRect(dialog, &frame);
    check(frame.top >= page_point(0, 100).y, "under the colour input");
    save_screen("colour-dialog");
    forget_reports();
    if (red) {
      ui_set_text(red, L"255");
    }
    x_key("Return");
    check(ui_wait_gone(dialog, WAIT_MS), "Enter closes the dialog");
    check(wait_report("change:hue=#ff0000", WAIT_MS), "the chosen colour is the input's value");
  }
  check_validation_message();
}

static void scenario_frames_zoom(void) {
  HWND list;
  RECT frame;
  POINT point;
  /* The frame's border is 5 pixels, its select 10 pixels in: at 415,275 in the view. */
  point = page_point(480, 285);
  x_click(point.x, point.y);
  list = wait_class(LIST_CLASS, WAIT_MS);
  check(list != NULL, "a select in a frame of another origin opens its list");
  if (list) {
    GetWindowRect(list, &frame);
    printf("INFO frame's list at %ld,%ld\n", frame.left, frame.top);
    check(frame.left == page_point(415, 0).x && frame.top >= page_point(0, 290).y &&
              frame.top <= page_point(0, 298).y,
          "under the frame's select");
    forget_reports();
    point = row_centre(list, 1, 3);
    x_click(point.x, point.y);
    check(wait_report("framechange:two", WAIT_MS), "a click sets the frame's select");
  }
  wait_no_list(WAIT_MS);

  /* Zoom 120 %: the select at 20,20 (160 x 19 CSS pixels) is drawn at 24,24. */
  Browser_SetZoomLevel(g_browser, 1.0, 0);
  pump_until(NULL, 1500);
  point = page_point(120, 36);
  x_click(point.x, point.y);
  list = wait_class(LIST_CLASS, WAIT_MS);
  check(list != NULL, "at zoom 120 % a click where the select is drawn opens its list");
  if (list) {
    GetWindowRect(list, &frame);
    printf("INFO zoomed list at %ld,%ld %ldx%ld\n", frame.left, frame.top, frame.right - frame.left,
           frame.bottom - frame.top);
    check(frame.left == page_point(24, 0).x && frame.top >= page_point(0, 45).y &&
              frame.top <= page_point(0, 52).y,
          "the zoomed list stands under the zoomed select");
    check(frame.right - frame.left >= 192, "as wide as the zoomed select");
    save_screen("list-zoomed");
    x_key("Escape");
    check(wait_no_list(WAIT_MS), "and closes with Escape");
  }
}

/* Orange pixels of a rectangle of the view (the warning mark of a field's message). */
static int orange_pixels(int left, int top, int right, int bottom) {
  int x, y, count = 0;
  for (y = top; y < bottom; y += 2) {
    for (x = left; x < right; x += 2) {
      COLORREF colour = pixel_of(g_view, x, y);
      if (GetRValue(colour) > 200 && GetGValue(colour) > 80 && GetGValue(colour) < 180 &&
          GetBValue(colour) < 80)
        ++count;
    }
  }
  return count;
}

static int g_orange_seen;
static int message_drawn(void) {
  g_orange_seen = orange_pixels(0, 420, 260, 480);
  return g_orange_seen > 10;
}

/* The form's button sends it with its required field empty. Chromium draws the field's message
 * into the page's own pictures: it shows in the view without a window of the engine's. */
static void check_validation_message(void) {
  POINT point = page_point(230, 410);
  check(!message_drawn(), "no field's message before the form is sent");
  x_click(point.x, point.y);
  check(pump_until(message_drawn, WAIT_MS), "an empty required field's message shows under it");
  save_screen("validation-message");
  check(ui_wait_window(L"DzEnginePopupList", NULL, 0) == NULL &&
            ui_wait_window(L"DzEnginePopupPicker", NULL, 0) == NULL,
        "in the page's pictures, not in a popup");
}

static void scenario_bad(void) {
  HWND list;
  POINT point;
  DWORD start;
  /* The tight loop: the page takes its select away and back for a second after a press. */
  point = page_point(280, 210);
  x_click(point.x, point.y);
  check(wait_report("busy:done", WAIT_MS), "the page's loop ran to its end");
  pump_until(NULL, 500);
  list = ui_wait_window(LIST_CLASS, NULL, 0);
  if (list) {
    x_key("Escape");
    check(wait_no_list(WAIT_MS), "a list left open by the loop closes with Escape");
  }
  /* The view still works: a list opens and chooses. */
  list = open_fruit();
  check(list != NULL, "after the loop a list still opens");
  x_key("Escape");
  wait_no_list(WAIT_MS);

  Browser_ExecuteJavaScript(g_browser, "makeHuge()");
  check(wait_report("huge:ready", 60000), "the page made its huge selects");
  start = GetTickCount();
  point = page_point(100, 310);
  x_click(point.x, point.y);
  list = wait_class(LIST_CLASS, 30000);
  check(list != NULL, "a select of 100,000 options opens its list");
  printf("INFO 100,000 options: the list opened in %lu ms\n", GetTickCount() - start);
  if (list) {
    forget_reports();
    x_key("End Return");
    check(wait_report("change:huge=Option 99999", WAIT_MS), "its last option can be chosen");
  }
  wait_no_list(WAIT_MS);
  point = page_point(300, 310);
  x_click(point.x, point.y);
  list = wait_class(LIST_CLASS, 30000);
  check(list != NULL, "a select of options of a megabyte each opens its list");
  if (list) {
    RECT frame;
    GetWindowRect(list, &frame);
    check(frame.right - frame.left <= GetSystemMetrics(SM_CXSCREEN), "no wider than the screen");
    forget_reports();
    x_key("Down Return");
    check(wait_report("change:wide=wide1", WAIT_MS), "one of them can be chosen");
  }
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "mouse";
  const char* url = argc > 2 ? argv[2] : "about:blank";
  setvbuf(stdout, NULL, _IONBF, 0);
  if (start(url)) {
    if (strcmp(scenario, "mouse") == 0)
      scenario_mouse();
    else if (strcmp(scenario, "keys") == 0)
      scenario_keys();
    else if (strcmp(scenario, "pickers") == 0)
      scenario_pickers();
    else if (strcmp(scenario, "frames-zoom") == 0)
      scenario_frames_zoom();
    else if (strcmp(scenario, "bad") == 0)
      scenario_bad();
    else
      check(0, "unknown scenario");
  }
  Browser_Shutdown();
  if (g_host)
    DestroyWindow(g_host);
  return check_result();
}

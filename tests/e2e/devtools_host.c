/* A host program for the developer tools with a real browser: developer mode switched on in
 * config.ini while the host runs, "&Show DevTools" and "Close DevTools" chosen from the
 * library's context menu, the tools' own top-level window showing the page's Elements, and
 * closing the browser closing its tools; and the remote debugging port, which opens only when
 * config.ini confirms the request for it. include/DoZurEzu.h and the import library only.
 * Usage: devtools_host <scenario> <page file URL>; prints "CHECK ok|FAIL <what>" lines and
 * exits 0 when every check held. Scenarios: menu; port-dev-mode, port-command-line (a port asked
 * for without the confirming key stays closed); port-dev-mode-allowed,
 * port-command-line-allowed (confirmed: it opens, and the log warns of it). The environment
 * variable DZ_E2E_ARTIFACTS names a directory for the screenshot (devtools.bmp). */
#include <winsock2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"

/* The page's background, which the Styles pane shows as a colour swatch of the body. */
#define PAGE_R 0x00
#define PAGE_G 0xaa
#define PAGE_B 0x55
#define DEVMODE_PORT 8731 /* the remote debugging port developer mode asks for at start-up */

static const wchar_t kToolsCaption[] = L"develop tools";

static HWND g_browser_window;
static HWND g_menu;
static HWND g_tools;
static volatile LONG g_created, g_loaded;

static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {
  (void)browser, (void)user, (void)json, (void)length;
  if (index == DZ_EVENT_CREATED)
    InterlockedIncrement(&g_created);
  if (index == DZ_EVENT_LOAD_END)
    InterlockedIncrement(&g_loaded);
}
static int created(void) {
  return g_created > 0;
}
static int loaded(void) {
  return g_loaded > 0;
}

/* ---------------------------------------------------------------------------------------- */
/* The context menu, driven as a user would: right-click, arrow keys, Enter or Escape.         */

/* A top-level window of this process with the class or caption given (visible ones only, or
 * any); other test programs on the display have menus and tools windows too. */
struct Wanted {
  const wchar_t* class_name;
  const wchar_t* caption;
  int visible;
  HWND found;
};
static BOOL CALLBACK match_window(HWND window, LPARAM param) {
  struct Wanted* wanted = (struct Wanted*)param;
  wchar_t text[128] = {0};
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId() || (wanted->visible && !IsWindowVisible(window)))
    return TRUE;
  if (wanted->class_name) {
    GetClassNameW(window, text, 128);
    if (wcscmp(text, wanted->class_name) != 0)
      return TRUE;
  }
  if (wanted->caption) {
    GetWindowTextW(window, text, 128);
    if (wcscmp(text, wanted->caption) != 0)
      return TRUE;
  }
  wanted->found = window;
  return FALSE;
}
static HWND own_window(const wchar_t* class_name, const wchar_t* caption, int visible) {
  struct Wanted wanted;
  wanted.class_name = class_name;
  wanted.caption = caption;
  wanted.visible = visible;
  wanted.found = NULL;
  EnumWindows(match_window, (LPARAM)&wanted);
  return wanted.found;
}

static int menu_shown(void) {
  g_menu = own_window(L"#32768", NULL, 1);
  return g_menu != NULL;
}
static int menu_gone(void) {
  return !menu_shown();
}

/* Opens the menu over the page; NULL when none came. */
static HMENU open_menu(void) {
  PostMessageW(g_browser_window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(100, 100));
  PostMessageW(g_browser_window, WM_RBUTTONUP, 0, MAKELPARAM(100, 100));
  if (!pump_until(menu_shown, 10000))
    return NULL;
  return (HMENU)SendMessageW(g_menu, MN_GETHMENU, 0, 0);
}

/* The position of the item |text| among the menu's selectable items, or -1. */
static int item_index(HMENU menu, const wchar_t* text) {
  int count = menu ? GetMenuItemCount(menu) : 0, i, selectable = 0;
  for (i = 0; i < count; ++i) {
    wchar_t label[128] = {0};
    MENUITEMINFOW info;
    memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(menu, (UINT)i, TRUE, &info);
    if (info.fType & MFT_SEPARATOR)
      continue;
    GetMenuStringW(menu, (UINT)i, label, 128, MF_BYPOSITION);
    if (wcscmp(label, text) == 0)
      return selectable;
    ++selectable;
  }
  return -1;
}

static void close_menu(void) {
  PostMessageW(g_menu, WM_KEYDOWN, VK_ESCAPE, 0);
  pump_until(menu_gone, 5000);
}

/* Chooses |text| from a fresh menu; 0 when the menu or the item was missing. */
static int choose(const wchar_t* text) {
  HMENU menu = open_menu();
  int index = item_index(menu, text), i;
  if (index < 0) {
    if (menu)
      close_menu();
    return 0;
  }
  for (i = 0; i <= index; ++i)
    PostMessageW(g_menu, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(g_menu, WM_KEYDOWN, VK_RETURN, 0);
  return pump_until(menu_gone, 5000);
}

/* Opens and closes the menu once: whether it was the library's (with "刷新") and whether it
 * offered "&Show DevTools". */
static int g_library_menu, g_devtools_item;
static void look_at_menu(void) {
  HMENU menu = open_menu();
  g_library_menu = item_index(menu, L"\x5237\x65b0") >= 0;
  g_devtools_item = item_index(menu, L"&Show DevTools") >= 0;
  if (menu)
    close_menu();
}
static int library_menu_shown(void) {
  look_at_menu();
  return g_library_menu;
}
static int devtools_item_shown(void) {
  look_at_menu();
  return g_devtools_item;
}

/* ---------------------------------------------------------------------------------------- */
/* The tools' window and what it shows.                                                        */

static int tools_open(void) {
  g_tools = own_window(NULL, kToolsCaption, 1);
  return g_tools != NULL;
}
static int tools_closed(void) {
  return own_window(NULL, kToolsCaption, 0) == NULL;
}

struct Shot {
  int width, height;
  DWORD* pixels; /* top-down 0x00RRGGBB */
};

static int take_shot(HWND window, struct Shot* shot) {
  RECT rect;
  POINT origin = {0, 0};
  HDC screen, memory;
  HBITMAP bitmap;
  BITMAPINFO info;
  if (!GetClientRect(window, &rect) || !ClientToScreen(window, &origin))
    return 0;
  shot->width = rect.right;
  shot->height = rect.bottom;
  if (shot->width <= 0 || shot->height <= 0)
    return 0;
  shot->pixels = (DWORD*)malloc((size_t)shot->width * shot->height * 4);
  if (!shot->pixels)
    return 0;
  screen = GetDC(NULL);
  memory = CreateCompatibleDC(screen);
  bitmap = CreateCompatibleBitmap(screen, shot->width, shot->height);
  SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, shot->width, shot->height, screen, origin.x, origin.y, SRCCOPY);
  memset(&info, 0, sizeof(info));
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = shot->width;
  info.bmiHeader.biHeight = -shot->height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  GetDIBits(memory, bitmap, 0, (UINT)shot->height, shot->pixels, &info, DIB_RGB_COLORS);
  DeleteDC(memory);
  DeleteObject(bitmap);
  ReleaseDC(NULL, screen);
  return 1;
}

/* Distinct colours of the picture (counted up to 4096). */
static int distinct_colours(const struct Shot* shot) {
  enum { kSlots = 8192 };
  static DWORD table[kSlots];
  static char used[kSlots];
  int count = 0, i, n = shot->width * shot->height;
  memset(used, 0, sizeof(used));
  for (i = 0; i < n && count < 4096; ++i) {
    DWORD colour = shot->pixels[i] & 0xffffff;
    unsigned slot = (colour * 2654435761u) % kSlots;
    while (used[slot] && table[slot] != colour)
      slot = (slot + 1) % kSlots;
    if (!used[slot]) {
      used[slot] = 1;
      table[slot] = colour;
      ++count;
    }
  }
  return count;
}

static int pixels_of(const struct Shot* shot, int r, int g, int b) {
  int count = 0, i, n = shot->width * shot->height;
  for (i = 0; i < n; ++i) {
    DWORD c = shot->pixels[i];
    if (abs((int)((c >> 16) & 0xff) - r) < 8 && abs((int)((c >> 8) & 0xff) - g) < 8 &&
        abs((int)(c & 0xff) - b) < 8)
      ++count;
  }
  return count;
}

static void save_shot(const struct Shot* shot, const char* name) {
  const char* directory = getenv("DZ_E2E_ARTIFACTS");
  char path[MAX_PATH];
  BITMAPFILEHEADER file;
  BITMAPINFOHEADER header;
  DWORD size = (DWORD)shot->width * shot->height * 4;
  FILE* out;
  if (!directory || !*directory)
    return;
  CreateDirectoryA(directory, NULL);
  snprintf(path, sizeof(path), "%s\\%s", directory, name);
  out = fopen(path, "wb");
  if (!out) {
    printf("INFO could not write %s\n", path);
    return;
  }
  memset(&file, 0, sizeof(file));
  memset(&header, 0, sizeof(header));
  file.bfType = 0x4d42;
  file.bfOffBits = sizeof(file) + sizeof(header);
  file.bfSize = file.bfOffBits + size;
  header.biSize = sizeof(header);
  header.biWidth = shot->width;
  header.biHeight = -shot->height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  fwrite(&file, sizeof(file), 1, out);
  fwrite(&header, sizeof(header), 1, out);
  fwrite(shot->pixels, size, 1, out);
  fclose(out);
  printf("INFO saved %s\n", path);
}

/* The tools show the Elements panel of the page: many colours (text, tree, panes) and the
 * small swatch of the body's background in the Styles pane (the body is selected at first). */
static struct Shot g_shot;
static int g_colours, g_swatch;
static int tools_show_elements(void) {
  free(g_shot.pixels);
  g_shot.pixels = NULL;
  if (!tools_open() || !take_shot(g_tools, &g_shot))
    return 0;
  g_colours = distinct_colours(&g_shot);
  g_swatch = pixels_of(&g_shot, PAGE_R, PAGE_G, PAGE_B);
  /* A swatch, not the page itself seen where the tools' window should be. */
  return g_colours >= 40 && g_swatch >= 6 && g_swatch < g_shot.width * g_shot.height / 200;
}

/* Whether something listens on the loopback |port|. */
static int listening(int port) {
  WSADATA wsa;
  SOCKET s;
  struct sockaddr_in address;
  int connected;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
    return 0;
  s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons((u_short)port);
  connected = s != INVALID_SOCKET && connect(s, (struct sockaddr*)&address, sizeof(address)) == 0;
  if (s != INVALID_SOCKET)
    closesocket(s);
  WSACleanup();
  return connected;
}

/* A file beside this program: config.ini, or the library's log. */
static void beside_program(const wchar_t* name, wchar_t* path) {
  wchar_t* slash;
  GetModuleFileNameW(NULL, path, MAX_PATH);
  slash = wcsrchr(path, L'\\');
  if (slash)
    wcscpy(slash + 1, name);
}

static void set_config(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  wchar_t path[MAX_PATH];
  beside_program(L"config.ini", path);
  WritePrivateProfileStringW(section, key, value, path);
}

static void set_dev_mode(int on) {
  set_config(L"Cef", L"DevMode", on ? L"1" : L"0");
}

static void scenario_menu(HWND host, const char* page) {
  RECT rect = {0, 0, 640, 480};
  wchar_t url[1024];
  char line[160];
  int browser;

  browser = Browser_CreateEx2(host, rect, FALSE, NULL);
  check(browser > 0, "browser created");
  Browser_RegisterEventNotify(browser, DZ_EVENT_CREATED, on_event, NULL);
  Browser_RegisterEventNotify(browser, DZ_EVENT_LOAD_END, on_event, NULL);
  check(pump_until(created, 30000), "the browser exists");
  MultiByteToWideChar(CP_UTF8, 0, page, -1, url, 1024);
  Browser_NavigateW(browser, url);
  check(pump_until(loaded, 30000), "the page loaded");
  g_browser_window = Browser_GetBrowserWnd(browser);
  check(g_browser_window != NULL, "the browser has a window");

  check(pump_until(library_menu_shown, 10000) && !g_devtools_item,
        "without developer mode the library's menu has no \"&Show DevTools\"");
  set_dev_mode(1);
  check(pump_until(devtools_item_shown, 10000),
        "developer mode switched on in config.ini: the menu offers \"&Show DevTools\"");

  check(choose(L"&Show DevTools"), "\"&Show DevTools\" chosen");
  check(pump_until(tools_open, 20000), "the tools open in a window \"develop tools\"");
  if (g_tools) {
    keep_on_top(g_tools);
    check(GetParent(g_tools) == NULL && !(GetWindowLongW(g_tools, GWL_STYLE) & WS_CHILD),
          "the tools' window is a top-level window");
  }
  check(pump_until(tools_show_elements, 30000), "the tools show the page's Elements and Styles");
  snprintf(line, sizeof(line), "INFO tools window %dx%d, %d colours, %d swatch pixels",
           g_shot.width, g_shot.height, g_colours, g_swatch);
  puts(line);
  if (g_shot.pixels)
    save_shot(&g_shot, "devtools.bmp");
  check(!listening(DEVMODE_PORT), "no remote debugging port was opened for the tools");

  check(choose(L"Close DevTools"), "\"Close DevTools\" chosen");
  check(pump_until(tools_closed, 10000), "Close DevTools closes the tools' window");

  check(choose(L"&Show DevTools"), "\"&Show DevTools\" chosen again");
  check(pump_until(tools_open, 20000), "the tools open again");
  Browser_Destroy(browser);
  check(pump_until(tools_closed, 10000), "closing the browser closes its tools");
  pump_until(NULL, 500);
}

/* ---------------------------------------------------------------------------------------- */
/* The remote debugging port.                                                                   */

/* Whether the library's log holds a line with both texts. */
static int log_has(const char* first, const char* second) {
  wchar_t path[MAX_PATH];
  char line[4096];
  int found = 0;
  FILE* log;
  beside_program(L"log\\dozurezu\\DoZurEzu.log", path);
  log = _wfopen(path, L"r");
  if (!log)
    return 0;
  while (!found && fgets(line, sizeof(line), log))
    found = strstr(line, first) && strstr(line, second);
  fclose(log);
  return found;
}

/* A port for this run that nothing listens on yet: other programs on the machine may run the
 * same scenarios at the same time. */
static int free_port(int from) {
  int port = from + (int)(GetCurrentProcessId() % 9973);
  while (listening(port))
    ++port;
  return port;
}

static int g_port;
static int g_port_taken; /* something else listened on it before the start */
static int port_listening(void) {
  return listening(g_port);
}

static int is_port_scenario(const char* scenario) {
  return strncmp(scenario, "port-", 5) == 0;
}

/* config.ini and the record for a port scenario, before Browser_Initialize2. */
static void prepare_port_scenario(const char* scenario, BrowserInitInfo* info) {
  wchar_t port[16];
  int dev_mode = strncmp(scenario, "port-dev-mode", 13) == 0;
  memset(info, 0, sizeof(*info));
  info->size = sizeof(*info);
  if (dev_mode && strstr(scenario, "allowed")) {
    g_port = free_port(21000);
    info->remote_debugging_port = g_port;
  } else if (dev_mode) {
    g_port = DEVMODE_PORT; /* the record leaves it to the default */
    g_port_taken = listening(g_port);
    if (g_port_taken)
      printf("INFO something else listens on %d already: its closed state is not checked\n",
             g_port);
  } else {
    g_port = free_port(41000);
    _snwprintf(port, 16, L"%d", g_port);
    port[15] = L'\0';
    set_config(L"CefCmdLine", L"remote_debugging_port", port);
  }
  set_dev_mode(dev_mode);
  if (strstr(scenario, "allowed"))
    set_config(L"Cef", L"AllowRemoteDebugging", L"1");
}

/* A port asked for stays closed unless config.ini confirms it; when it opens, the log warns of
 * it. Developer mode alone still gives the developer tools, over the pipe. */
static void scenario_port(HWND host, const char* scenario, const char* page) {
  RECT rect = {0, 0, 640, 480};
  wchar_t url[1024];
  char what[256];
  int browser, allowed = strstr(scenario, "allowed") != NULL;
  int dev_mode = strncmp(scenario, "port-dev-mode", 13) == 0;
  const char* requested_by = dev_mode ? "asked for by [Cef] DevMode at start-up"
                                      : "asked for by [CefCmdLine] "
                                        "remote_debugging_port";

  browser = Browser_CreateEx2(host, rect, FALSE, NULL);
  check(browser > 0, "browser created");
  Browser_RegisterEventNotify(browser, DZ_EVENT_CREATED, on_event, NULL);
  Browser_RegisterEventNotify(browser, DZ_EVENT_LOAD_END, on_event, NULL);
  check(pump_until(created, 30000), "the browser exists");
  MultiByteToWideChar(CP_UTF8, 0, page, -1, url, 1024);
  Browser_NavigateW(browser, url);
  check(pump_until(loaded, 30000), "the page loaded");
  g_browser_window = Browser_GetBrowserWnd(browser);

  if (allowed) {
    snprintf(what, sizeof(what), "confirmed by [Cef] AllowRemoteDebugging=1, port %d opens",
             g_port);
    check(pump_until(port_listening, 20000), what);
  } else if (!g_port_taken) {
    /* Chromium is up and showing the page: a port it was given would be open by now. */
    snprintf(what, sizeof(what), "without [Cef] AllowRemoteDebugging=1, port %d stays closed",
             g_port);
    check(!listening(g_port), what);
  }
  if (dev_mode) {
    check(pump_until(devtools_item_shown, 10000),
          "developer mode at start-up: the menu offers \"&Show DevTools\"");
    check(choose(L"&Show DevTools"), "\"&Show DevTools\" chosen");
    check(pump_until(tools_open, 20000), "the tools open in a window \"develop tools\"");
    if (!allowed && !g_port_taken)
      check(!listening(g_port), "the tools opened no port either");
  }
  Browser_Destroy(browser);
  pump_until(tools_closed, 10000);
  Browser_Shutdown();

  if (allowed) {
    snprintf(what, sizeof(what), "warning: remote debugging port %d is open (%s", g_port,
             requested_by);
    check(log_has("ERROR", what), "the log warns at error level of the open port, naming it");
  } else {
    snprintf(what, sizeof(what), "remote debugging port %d %s", g_port, requested_by);
    check(log_has("ERROR", what) && log_has(what, "ignored"),
          "the log names the request that was ignored, at error level");
    check(!log_has("warning: remote debugging port", ""), "and warns of no open port");
  }
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "menu";
  const char* page = argc > 2 ? argv[2] : "";
  HWND host = create_host_window();
  check(page[0] != '\0', "a page was given");
  BrowserInitInfo info;
  BrowserInitInfo* record = NULL;
  if (is_port_scenario(scenario)) {
    prepare_port_scenario(scenario, &info);
    record = &info;
  }
  if (!Browser_Initialize2(FALSE, record)) {
    check(0, "Browser_Initialize2");
    return 1;
  }
  {
    /* The library creates browsers once the host's methods are known. */
    const wchar_t* methods[] = {L"echo"};
    check(Browser_RegisterMethodsW(L"external", methods, 1) == DZ_OK, "methods registered");
  }
  if (strcmp(scenario, "menu") == 0) {
    scenario_menu(host, page);
    Browser_Shutdown();
  } else if (is_port_scenario(scenario)) {
    scenario_port(host, scenario, page); /* shuts down itself, to read the whole log */
  } else {
    check(0, "unknown scenario");
    Browser_Shutdown();
  }
  free(g_shot.pixels);
  return check_result();
}

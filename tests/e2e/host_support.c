#include "host_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

void check(int ok, const char* what) {
  printf("CHECK %s %s\n", ok ? "ok" : "FAIL", what);
  fflush(stdout);
  if (!ok)
    ++failures;
}

wchar_t* widen(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
  wchar_t* wide = (wchar_t*)calloc((size_t)(n > 0 ? n : 1), sizeof(wchar_t));
  if (wide && n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, n);
  return wide;
}

int check_failures(void) {
  return failures;
}

int check_result(void) {
  printf("RESULT %s\n", failures ? "FAIL" : "PASS");
  fflush(stdout);
  return failures ? 1 : 0;
}

int pump_until(int (*done)(void), DWORD timeout_ms) {
  DWORD start = GetTickCount();
  MSG msg;
  while (GetTickCount() - start < timeout_ms) {
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done && done())
      return 1;
    Sleep(5);
  }
  return done ? done() : 1;
}

static LRESULT CALLBACK host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND create_host_window(void) {
  static int registered;
  WNDCLASSW wc;
  if (!registered) {
    memset(&wc, 0, sizeof(wc));
    wc.lpfnWndProc = host_proc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    wc.lpszClassName = L"DzE2eHost";
    RegisterClassW(&wc);
    registered = 1;
  }
  return CreateWindowExW(0, L"DzE2eHost", L"e2e host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                         0, 640, 480, NULL, NULL, GetModuleHandleW(NULL), NULL);
}

void keep_on_top(HWND window) {
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

COLORREF pixel_of(HWND window, int x, int y) {
  HDC dc = GetDC(NULL);
  POINT p = {x, y};
  COLORREF colour;
  ClientToScreen(window, &p);
  colour = GetPixel(dc, p.x, p.y);
  ReleaseDC(NULL, dc);
  return colour;
}

int near_colour(COLORREF colour, int r, int g, int b) {
  return abs((int)GetRValue(colour) - r) < 24 && abs((int)GetGValue(colour) - g) < 24 &&
         abs((int)GetBValue(colour) - b) < 24;
}

long proc_value(const char* pid, const char* file_name, const char* name) {
  char path[MAX_PATH], line[512];
  long value = 0;
  size_t length = strlen(name);
  FILE* file;
  _snprintf(path, sizeof(path), "Z:\\proc\\%s\\%s", pid, file_name);
  file = fopen(path, "r");
  if (!file)
    return 0;
  while (fgets(line, sizeof(line), file)) {
    if (strncmp(line, name, length) == 0)
      value = atol(line + length);
  }
  fclose(file);
  return value;
}

void for_each_linux_process(void (*visit)(const char* pid, const char* command_line, void* data),
                            void* data) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("Z:\\proc\\*", &found);
  if (search == INVALID_HANDLE_VALUE)
    return;
  do {
    char path[MAX_PATH], line[4096];
    FILE* file;
    size_t n, i;
    if (found.cFileName[0] < '1' || found.cFileName[0] > '9')
      continue;
    _snprintf(path, sizeof(path), "Z:\\proc\\%s\\cmdline", found.cFileName);
    file = fopen(path, "rb");
    if (!file)
      continue;
    n = fread(line, 1, sizeof(line) - 1, file);
    fclose(file);
    for (i = 0; i < n; ++i)
      if (line[i] == '\0')
        line[i] = ' ';
    line[n] = '\0';
    visit(found.cFileName, line, data);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

static void CDECL titled_created(void* user) {
  InterlockedExchange(&((struct TitledBrowser*)user)->created, 1);
}

static void CDECL titled_title(const char* title, void* user) {
  struct TitledBrowser* b = (struct TitledBrowser*)user;
  snprintf(b->title, sizeof(b->title), "%s", title ? title : "");
}

static struct TitledBrowser* g_awaited;
static const char* g_awaited_prefix;
static int awaited_created(void) {
  return g_awaited->created != 0;
}
static int awaited_title(void) {
  return strncmp(g_awaited->title, g_awaited_prefix, strlen(g_awaited_prefix)) == 0;
}

void open_titled_browser(struct TitledBrowser* b, HWND host, RECT rect) {
  memset(b, 0, sizeof(*b));
  b->handle = Browser_CreateEx2(host, rect, FALSE, NULL);
  check(b->handle > 0, "a browser handle");
  Browser_RegisterCreated(b->handle, titled_created, b);
  Browser_RegisterTitleChanged(b->handle, titled_title, b);
  g_awaited = b;
  check(pump_until(awaited_created, 30000), "the browser is created");
}

const char* await_browser_title(struct TitledBrowser* b, const char* prefix, DWORD timeout_ms) {
  g_awaited = b;
  g_awaited_prefix = prefix;
  if (!pump_until(awaited_title, timeout_ms))
    printf("INFO no title \"%s...\"; the title is \"%s\"\n", prefix, b->title);
  return b->title;
}

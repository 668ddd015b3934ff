/*
 * Turns the outcome of a host program's checks into printed lines and an exit code, and keeps the
 * host's windows alive while it waits. check() raises one static count that check_failures() and
 * check_result() read, so check_result() belongs after the last check. pump_until() dispatches
 * messages of the calling thread, so it has to run on the thread that made the windows.
 */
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
  /* The length includes the terminating zero, because the input length is -1. A failed conversion
     still gets one zeroed element, so the caller receives an empty text. */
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
  /* The unsigned difference survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms. */
  while (GetTickCount() - start < timeout_ms) {
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done && done())
      return 1;
    Sleep(5);
  }
  /* Asked once more, so a condition met during the last sleep still counts. */
  return done ? done() : 1;
}

static LRESULT CALLBACK host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND create_host_window(void) {
  static int registered;
  WNDCLASSW wc;
  /* A class name can be registered once per process; later windows reuse it. */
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
  /* Each channel may be off by up to 23: for r = 200, 177 to 223 pass. */
  return abs((int)GetRValue(colour) - r) < 24 && abs((int)GetGValue(colour) - g) < 24 &&
         abs((int)GetBValue(colour) - b) < 24;
}

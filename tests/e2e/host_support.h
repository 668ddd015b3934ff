/* Shared pieces of the end-to-end host programs: checks, the message pump, a host window and
 * screen sampling. Plain C on include/DoZurEzu.h and Win32 only, as a customer's host is. */
#ifndef DZ_E2E_HOST_SUPPORT_H
#define DZ_E2E_HOST_SUPPORT_H

#include <windows.h>

/* Prints "CHECK ok|FAIL <what>" and counts failures. */
void check(int ok, const char* what);
/* A UTF-8 text as UTF-16, in memory of calloc for the caller to free. */
wchar_t* widen(const char* utf8);

/* The number of failed checks so far. */
int check_failures(void);
/* Prints "RESULT PASS|FAIL" and answers the process exit code. */
int check_result(void);

/* Runs the message loop until done() answers non-zero or timeout_ms pass. With done NULL it pumps
 * for timeout_ms and answers 1. */
int pump_until(int (*done)(void), DWORD timeout_ms);

/* A visible borderless 640x480 pop-up at the screen origin, black, clipping its children.
 * (Wine without a window manager is slow to show framed windows.) */
HWND create_host_window(void);
/* Keeps a window above other test programs' windows that may share the display. */
void keep_on_top(HWND window);

/* The colour at a client point of a window, read from the screen. */
COLORREF pixel_of(HWND window, int x, int y);
/* Whether a colour is within a small distance of r, g, b. */
int near_colour(COLORREF colour, int r, int g, int b);

#endif

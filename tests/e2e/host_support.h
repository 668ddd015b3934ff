/* Shared pieces of the end-to-end host programs: checks, the message pump, a host window and
 * screen sampling. Plain C on include/DoZurEzu.h and Win32 only, as a customer's host is. */
#ifndef DZ_E2E_HOST_SUPPORT_H
#define DZ_E2E_HOST_SUPPORT_H

#include <windows.h>

#include "DoZurEzu.h"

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

/* A browser in a host window whose creation and title the host follows. */
struct TitledBrowser {
  int handle;
  volatile LONG created;
  char title[1024]; /* the last title, in the ANSI code page */
};
/* Creates the browser in host at rect (starting at about:blank), follows it and waits up to
 * 30 s until it exists; checked. */
void open_titled_browser(struct TitledBrowser* b, HWND host, RECT rect);
/* Waits up to timeout_ms for a title of b that starts with prefix (an unchanged title is not
 * reported again: clear b->title first when the same title may come); the title. */
const char* await_browser_title(struct TitledBrowser* b, const char* prefix, DWORD timeout_ms);

/* The value of a "Name: value kB" line of a Linux /proc file of a process (pid as text), read
 * through Wine's Z: drive; 0 when there is none. ("self" would be Wine's server, which opens
 * the file.) */
long proc_value(const char* pid, const char* file_name, const char* name);

/* Calls visit with the pid and the command line (its arguments joined by spaces) of every Linux
 * process, read through Wine's Z: drive. */
void for_each_linux_process(void (*visit)(const char* pid, const char* command_line, void* data),
                            void* data);

#endif

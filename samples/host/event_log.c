/* The event log: every browser event, printed with the time. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "sample.h"

void log_line(const char* format, ...) {
  SYSTEMTIME now;
  va_list args;
  GetLocalTime(&now);
  printf("%02d:%02d:%02d.%03d ", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
  fflush(stdout);
}

/* Event-notify callbacks run on the browser's home thread with a small UTF-8 JSON document
 * (none for events 3 and 5). The document is the library's: copy what you keep. */
static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {
  log_line("event %d of browser %d: %s", index, browser, json ? json : "(none)");
  if (index == DZ_EVENT_LOAD_END) {
    int demo = json && strstr(json, "\"url\":\"" DEMO_URL "\"") != NULL;
    PostMessageW(g_main_window, WM_SAMPLE_LOADED, 0, demo);
  } else if (index == DZ_EVENT_RENDER_TERMINATED) {
    PostMessageW(g_main_window, WM_SAMPLE_CRASHED, 0, 0);
  }
}

void register_event_log(int browser) {
  unsigned index;
  /* One callback for events 0 to 8: load error, load end, title, (3: creation, which has its
   * own callback in the sample), render process ended, reload after a crash, page
   * notification, resource error, address change. */
  for (index = 0; index <= 8; ++index) {
    if (index != DZ_EVENT_CREATED)
      Browser_RegisterEventNotify(browser, index, on_event, NULL);
  }
}

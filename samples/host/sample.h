/* What the parts of the sample host share. */
#ifndef SAMPLE_SAMPLE_H_
#define SAMPLE_SAMPLE_H_

#include <windows.h>

#include "DoZurEzu.h"

/* The demo page's address. Nothing answers it on the network: the host serves it
 * (served_content.c). */
#define DEMO_ORIGIN "http://sample.dozurezu.test/"
#define DEMO_URL DEMO_ORIGIN "index.html"
#define ABOUT_URL DEMO_ORIGIN "about.html"

/* Messages the callbacks post to the main window, so that the host's own logic runs in its
 * message loop and not inside a library callback. */
#define WM_SAMPLE_PAGE_READY (WM_APP + 1) /* the demo page has all its answers */
#define WM_SAMPLE_LOADED (WM_APP + 2)     /* a page finished loading; lParam: 1 for the demo page */
#define WM_SAMPLE_CRASHED (WM_APP + 3)    /* the page's render process ended */
#define WM_SAMPLE_CRASH_ME (WM_APP + 4)   /* the page asked for a crash */

extern HWND g_main_window;
extern int g_browser;

/* event_log.c: the event log on standard output, and the browser's event callbacks. */
void log_line(const char* format, ...);
void register_event_log(int browser);

/* host_methods.c: the methods the page calls, answered in the request callback. */
extern const wchar_t* kHostMethods[];
extern const int kHostMethodCount;
void CDECL
on_request(long long id, const char* request, int session, DZ_ResponseFunction respond, void* user);
void tick_clock(void); /* answers the clock subscription once; called by a timer */
int clock_ticks(void);

/* served_content.c: the demo files by interception, the custom scheme's answers. */
void CDECL on_intercept(const char* url,
                        DZ_SetResInterceptResult set_result,
                        int user,
                        void* context,
                        int browser);
const char* CDECL
on_scheme(int browser, const char* url, const char* scheme, int user, const char* body);

/* request_args.c: reads the first argument of a page request such as
 * {"method":"external.echo","args":["text"]}. */
int request_method(const char* request, char* out, size_t size);
int request_text_arg(const char* request, char* out, size_t size);
double request_number_arg(const char* request, double fallback);

#endif /* SAMPLE_SAMPLE_H_ */

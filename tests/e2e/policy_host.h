/* What the scenarios of policy_host share: the loopback server's records, the browsers' events,
 * and a driver thread that acts on the library's windows while the main thread runs the
 * message loop. */
#ifndef DZ_E2E_POLICY_HOST_H
#define DZ_E2E_POLICY_HOST_H

#include <windows.h>

/* The loopback server's port, and what it saw: the User-Agent of /ua.html, navigator.userAgent
 * as the page reported it, and the number of reports. */
int origin_port(void);
void origin_agents(char* page, char* script, size_t size);
LONG origin_reports(void);
void origin_reset_reports(void);

/* A browser of the host window with its load events recorded; 0 when it could not be made. */
int make_browser(void);
/* Load events of a browser so far (DZ_EVENT_LOAD_END, DZ_EVENT_LOAD_ERROR). */
LONG load_ends(int browser);
LONG load_errors(int browser);
/* Whether a browser's last load end or load error names a URL containing url_part. */
int loaded_or_failed(int browser, const char* url_part);
/* The document of a browser's last DZ_EVENT_LOAD_END or DZ_EVENT_LOAD_ERROR. */
void last_load_event(int browser, int index, char* out, size_t size);

/* Runs work(param) on a thread of its own while the main thread runs the message loop, and
 * waits for it up to timeout_ms; 1 when it finished. */
int drive(void (*work)(void* param), void* param, DWORD timeout_ms);

/* The host window the browsers are made in. */
HWND host_window(void);

/* Has the loopback server answer "GET <path>" with the HTML `body` (copied). */
void serve_page(const char* path, const char* body);
/* Requests for /loaded so far (pages ask for it once loaded), and clearing their count. */
LONG origin_loads(void);
void origin_reset_loads(void);
/* Whether the library's log file holds `text`. */
int log_has(const char* text);

/* External protocols (policy_protocols.c). register_protocol_handler makes this program, run
 * with `verb` and the URL, the prefix's handler of a URL protocol `scheme`. record_protocol is
 * the "record-protocol" handler: it appends the number of its arguments and each one to
 * protocol-marker.txt beside the program. A copy of the program named marker-tool.exe
 * (is_marker_tool) only writes tool-marker.txt there when it runs. */
int register_protocol_handler(const wchar_t* scheme, const wchar_t* verb);
int record_protocol(int count, char** arguments);
int is_marker_tool(void);
int run_marker_tool(void);
void scenario_protocols(void);

/* The proxy scenario (policy_proxy.c); run before Browser_Initialize2 is proxy_prepare. */
int proxy_prepare(void);
void scenario_proxy(void);
void proxy_finish(void);

#endif

/* A host program for the request policy with real browsers: the user agent of requests and of
 * the page, and external protocols a page starts by itself. include/DoZurEzu.h and the import
 * library only, as a customer's host is written.
 * Usage: policy_host <scenario>; prints "CHECK ok|FAIL <what>" lines and exits 0 when every
 * check held. Scenarios: useragent. The host serves its pages from its own loopback server. */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"

/* ---------------------------------------------------------------------------------------- */
/* The loopback server: one request per connection.                                            */

static SOCKET g_listener = INVALID_SOCKET;
static CRITICAL_SECTION g_lock;
static char g_page_agent[8192];   /* User-Agent of the page's document */
static char g_script_agent[8192]; /* navigator.userAgent, as the page reported it */
static volatile LONG g_reports;

static const char kPage[] =
    "<!doctype html><title>ua</title><script>"
    "new Image().src = '/report?ua=' + encodeURIComponent(navigator.userAgent);"
    "setTimeout(function () { location.href = 'mailto:nobody@example.com'; }, 300);"
    "</script><p>user agent</p>";

static int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

static void url_decode(const char* in, size_t length, char* out, size_t size) {
  size_t n = 0, i;
  for (i = 0; i < length && n + 1 < size; ++i) {
    if (in[i] == '%' && i + 2 < length && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out[n++] = (char)(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out[n++] = in[i];
    }
  }
  out[n] = '\0';
}

static void header_value(const char* request, const char* name, char* out, size_t size) {
  const char* at = request;
  size_t name_length = strlen(name);
  out[0] = '\0';
  while ((at = strstr(at, "\r\n")) != NULL) {
    at += 2;
    if (_strnicmp(at, name, name_length) == 0 && at[name_length] == ':') {
      const char* value = at + name_length + 1;
      const char* end = strstr(value, "\r\n");
      size_t n;
      while (*value == ' ')
        ++value;
      n = end ? (size_t)(end - value) : strlen(value);
      if (n >= size)
        n = size - 1;
      memcpy(out, value, n);
      out[n] = '\0';
      return;
    }
  }
}

static void send_all(SOCKET s, const char* data, int length) {
  while (length > 0) {
    int sent = send(s, data, length, 0);
    if (sent <= 0)
      return;
    data += sent;
    length -= sent;
  }
}

static DWORD WINAPI serve_connection(LPVOID param) {
  SOCKET s = (SOCKET)(UINT_PTR)param;
  char head[256];
  int used = 0;
  char* buffer = (char*)malloc(65536);
  if (!buffer) {
    closesocket(s);
    return 0;
  }
  while (used < 65535) {
    int got = recv(s, buffer + used, 65535 - used, 0);
    if (got <= 0)
      break;
    used += got;
    buffer[used] = '\0';
    if (strstr(buffer, "\r\n\r\n"))
      break;
  }
  buffer[used] = '\0';
  if (strncmp(buffer, "GET /ua.html ", 13) == 0) {
    EnterCriticalSection(&g_lock);
    header_value(buffer, "User-Agent", g_page_agent, sizeof(g_page_agent));
    LeaveCriticalSection(&g_lock);
    sprintf(head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
            "Connection: close\r\n\r\n",
            (int)strlen(kPage));
    send_all(s, head, (int)strlen(head));
    send_all(s, kPage, (int)strlen(kPage));
  } else if (strncmp(buffer, "GET /report?ua=", 15) == 0) {
    const char* value = buffer + 15;
    const char* end = strchr(value, ' ');
    EnterCriticalSection(&g_lock);
    url_decode(value, end ? (size_t)(end - value) : strlen(value), g_script_agent,
               sizeof(g_script_agent));
    LeaveCriticalSection(&g_lock);
    InterlockedIncrement(&g_reports);
    strcpy(head, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    send_all(s, head, (int)strlen(head));
  } else {
    strcpy(head, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    send_all(s, head, (int)strlen(head));
  }
  free(buffer);
  shutdown(s, SD_SEND);
  closesocket(s);
  return 0;
}

static DWORD WINAPI accept_loop(LPVOID unused) {
  (void)unused;
  for (;;) {
    SOCKET s = accept(g_listener, NULL, NULL);
    HANDLE thread;
    if (s == INVALID_SOCKET)
      return 0;
    thread = CreateThread(NULL, 0, serve_connection, (LPVOID)(UINT_PTR)s, 0, NULL);
    if (thread)
      CloseHandle(thread);
    else
      closesocket(s);
  }
}

static int server_start(void) {
  WSADATA wsa;
  struct sockaddr_in address;
  int length = sizeof(address);
  HANDLE thread;
  InitializeCriticalSection(&g_lock);
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
    return 0;
  g_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (g_listener == INVALID_SOCKET ||
      bind(g_listener, (struct sockaddr*)&address, sizeof(address)) != 0 ||
      listen(g_listener, 16) != 0 ||
      getsockname(g_listener, (struct sockaddr*)&address, &length) != 0)
    return 0;
  thread = CreateThread(NULL, 0, accept_loop, NULL, 0, NULL);
  if (!thread)
    return 0;
  CloseHandle(thread);
  return ntohs(address.sin_port);
}

static void server_stop(void) {
  if (g_listener != INVALID_SOCKET)
    closesocket(g_listener);
  g_listener = INVALID_SOCKET;
}

/* ---------------------------------------------------------------------------------------- */
/* Scenarios.                                                                                  */

static int reported(void) {
  return g_reports > 0;
}

static volatile LONG g_created;
static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {
  (void)browser, (void)user, (void)json, (void)length;
  if (index == 3)
    InterlockedIncrement(&g_created);
}
static int created(void) {
  return g_created > 0;
}

static HWND g_host;

static void scenario_useragent(int port) {
  HWND host = g_host;
  RECT rect = {0, 0, 640, 480};
  wchar_t url[128];
  int browser;
  char page[8192], script[8192];

  /* For every browser created from now on, and for this one alone. */
  Browser_AppendUserAgent(0, "DzToken/1.0");
  browser = Browser_CreateEx2(host, rect, FALSE, NULL);
  check(browser > 0, "browser created");
  Browser_AppendUserAgent(browser, "PerBrowser/2");
  Browser_RegisterEventNotify(browser, 3, on_event, NULL);
  check(pump_until(created, 30000), "the browser exists");
  _snwprintf(url, 128, L"http://127.0.0.1:%d/ua.html", port);
  Browser_NavigateW(browser, url);
  check(pump_until(reported, 30000), "the page reported navigator.userAgent");

  EnterCriticalSection(&g_lock);
  strcpy(page, g_page_agent);
  strcpy(script, g_script_agent);
  LeaveCriticalSection(&g_lock);
  printf("INFO header     %s\nINFO navigator  %s\n", page, script);
  check(strstr(page, "Mozilla/5.0") != NULL, "the header is Chromium's user agent");
  check(strstr(page, " DzToken/1.0 PerBrowser/2") != NULL,
        "the header carries both tokens, sorted, one space each");
  check(strstr(page, "Headless") == NULL, "the header does not say Headless");
  check(strcmp(page, script) == 0, "navigator.userAgent says what the header says");

  /* The page's own jump to mailto: is refused (the log says so, see the test). */
  pump_until(NULL, 2000);
  Browser_Destroy(browser);
  pump_until(NULL, 500);
}

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "useragent";
  int port = server_start();
  check(port > 0, "the loopback server listens");
  g_host = create_host_window();
  if (!Browser_Initialize2(FALSE, NULL)) {
    check(0, "Browser_Initialize2");
    return 1;
  }
  {
    const wchar_t* methods[] = {L"echo"};
    check(Browser_RegisterMethodsW(L"external", methods, 1) == DZ_OK, "methods registered");
  }
  if (strcmp(scenario, "useragent") == 0)
    scenario_useragent(port);
  else
    check(0, "unknown scenario");
  Browser_Shutdown();
  server_stop();
  return check_result();
}

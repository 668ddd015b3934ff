/*
 * Runs a small HTTP server for tests. An accept thread hands each connection to a thread of its
 * own, which reads the request and, for a GET, counts the path and sends a built-in or file-backed
 * answer. The hit table is shared between those threads and the caller of http_server_hits, so
 * g_lock guards it. http_server_start must come first, because it creates the lock, the gate and
 * both sockets; http_server_stop opens the gate and closes the sockets.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "events_http_server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#define MAX_PATHS 32

static SOCKET g_listener = INVALID_SOCKET;
static SOCKET g_refused = INVALID_SOCKET;
static int g_refused_port;
static HANDLE g_slow_gate; /* manual-reset event: set when /slow.png may answer */
static CRITICAL_SECTION g_lock;
/* Slots fill from the front and are never cleared, so an empty string marks the end of the used
   part. The count for a path sits at the same index in g_hits. */
static char g_paths[MAX_PATHS][128];
static int g_hits[MAX_PATHS];

static void count_hit(const char* path) {
  int i;
  EnterCriticalSection(&g_lock);
  /* Once all 32 slots are taken, a path not yet in the table goes uncounted and http_server_hits
     answers 0 for it. */
  for (i = 0; i < MAX_PATHS; ++i) {
    if (!g_paths[i][0]) {
      snprintf(g_paths[i], sizeof(g_paths[i]), "%s", path);
      g_hits[i] = 1;
      break;
    }
    if (strcmp(g_paths[i], path) == 0) {
      ++g_hits[i];
      break;
    }
  }
  LeaveCriticalSection(&g_lock);
}

int http_server_hits(const char* path) {
  int i, hits = 0;
  EnterCriticalSection(&g_lock);
  for (i = 0; i < MAX_PATHS; ++i)
    if (g_paths[i][0] && strcmp(g_paths[i], path) == 0)
      hits = g_hits[i];
  LeaveCriticalSection(&g_lock);
  return hits;
}

static void send_all(SOCKET s, const char* data, size_t n) {
  while (n > 0) {
    /* send may accept only part of the data, so the loop advances by what was taken. The cap of
       65536 keeps the length within an int. */
    int sent = send(s, data, n > 65536 ? 65536 : (int)n, 0);
    if (sent <= 0)
      return;
    data += sent;
    n -= (size_t)sent;
  }
}

/* Each line in headers must end with CRLF, because the format's final CRLF then closes the header
   block. NULL adds no extra lines. */
static void answer(SOCKET s,
                   const char* status,
                   const char* headers,
                   const char* type,
                   const char* body,
                   size_t length) {
  char head[1024];
  int n = snprintf(head, sizeof(head),
                   "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %u\r\n"
                   "Cache-Control: no-store\r\nConnection: close\r\n%s\r\n",
                   status, type, (unsigned)length, headers ? headers : "");
  send_all(s, head, (size_t)n);
  send_all(s, body, length);
}

static void serve_file(SOCKET s, const char* name) {
  /* Binary mode keeps line endings untouched, so the size measured below matches the bytes read
     and announced. */
  FILE* f = fopen(name, "rb");
  char* data;
  long size;
  if (!f) {
    answer(s, "404 Not Found", NULL, "text/plain", "no page", 7);
    return;
  }
  fseek(f, 0, SEEK_END);
  size = ftell(f);
  fseek(f, 0, SEEK_SET);
  data = (char*)malloc((size_t)size + 1);
  if (data && fread(data, 1, (size_t)size, f) == (size_t)size)
    answer(s, "200 OK", NULL, "text/html; charset=utf-8", data, (size_t)size);
  free(data);
  fclose(f);
}

static void serve(SOCKET s, const char* path) {
  static const char not_found[] = "not found";
  /* Counted before the answer is chosen, so a /slow.png request shows up in http_server_hits while
     it is still held. */
  count_hit(path);
  if (strcmp(path, "/page.html") == 0) {
    serve_file(s, "page.html");
  } else if (strcmp(path, "/frame.html") == 0) {
    char body[512];
    int n = snprintf(body, sizeof(body),
                     "<!doctype html><html><head><meta charset=\"utf-8\"><title>frame</title>"
                     "</head><body><img src=\"http://127.0.0.1:%d/in-frame.png\"></body></html>",
                     g_refused_port);
    answer(s, "200 OK", NULL, "text/html; charset=utf-8", body, (size_t)n);
  } else if (strcmp(path, "/cookies") == 0) {
    static const char body[] =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>cookies set</title></head>"
        "<body>cookies</body></html>";
    answer(s, "200 OK",
           "Set-Cookie: user=alice; Path=/\r\n"
           "Set-Cookie: ticket=T-42; Path=/; HttpOnly\r\n"
           "Set-Cookie: other=x; Path=/\r\n",
           "text/html; charset=utf-8", body, sizeof(body) - 1);
  } else if (strcmp(path, "/truncated.png") == 0) {
    /* Bypasses answer, which would announce the true body length. Here the header promises 1000
       bytes and only the ten digits follow. */
    static const char head[] =
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000\r\n"
        "Cache-Control: no-store\r\nConnection: close\r\n\r\n0123456789";
    send_all(s, head, sizeof(head) - 1);
  } else if (strcmp(path, "/slow.png") == 0) {
    /* The gate is manual-reset, so one SetEvent frees every waiting thread and lets later requests
       straight through. A timeout leads to the same 404. */
    WaitForSingleObject(g_slow_gate, 60000);
    answer(s, "404 Not Found", NULL, "text/plain", not_found, sizeof(not_found) - 1);
  } else {
    answer(s, "404 Not Found", NULL, "text/plain", not_found, sizeof(not_found) - 1);
  }
}

static DWORD WINAPI connection_thread(void* param) {
  SOCKET s = (SOCKET)(UINT_PTR)param;
  char request[8192];
  int got = 0;
  DWORD timeout = 10000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof(timeout));
  while (got < (int)sizeof(request) - 1) {
    /* A request may arrive in pieces, so reading goes on until the blank line that ends the
       headers. One byte stays reserved for the terminator that strstr needs. */
    int n = recv(s, request + got, (int)sizeof(request) - 1 - got, 0);
    if (n <= 0)
      break;
    got += n;
    request[got] = '\0';
    if (strstr(request, "\r\n\r\n"))
      break;
  }
  request[got] = '\0';
  if (strncmp(request, "GET ", 4) == 0) {
    char path[256];
    /* Cuts at the query or the end of the target: "/page.html?x=1" gives n = 10 and the path
       "/page.html". */
    size_t n = strcspn(request + 4, " ?#\r\n");
    if (n >= sizeof(path))
      n = sizeof(path) - 1;
    memcpy(path, request + 4, n);
    path[n] = '\0';
    serve(s, path);
  }
  shutdown(s, SD_SEND);
  closesocket(s);
  return 0;
}

static DWORD WINAPI accept_thread(void* param) {
  SOCKET listener = (SOCKET)(UINT_PTR)param;
  for (;;) {
    HANDLE thread;
    SOCKET s = accept(listener, NULL, NULL);
    /* Closing the listener in http_server_stop makes accept fail, which is how this thread ends. */
    if (s == INVALID_SOCKET)
      return 0;
    thread = CreateThread(NULL, 0, connection_thread, (void*)(UINT_PTR)s, 0, NULL);
    if (thread)
      CloseHandle(thread);
    else
      closesocket(s);
  }
}

static SOCKET bound_socket(int* port) {
  struct sockaddr_in addr;
  int len = sizeof(addr);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return s;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  /* Port 0 lets the system pick a free port; getsockname then reads the chosen number back into
     addr. */
  addr.sin_port = 0;
  if (bind(s, (struct sockaddr*)&addr, sizeof(addr)) != 0 ||
      getsockname(s, (struct sockaddr*)&addr, &len) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  *port = ntohs(addr.sin_port);
  return s;
}

int http_server_start(void) {
  WSADATA wsa;
  int port = 0;
  HANDLE thread;
  InitializeCriticalSection(&g_lock);
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
    return 0;
  g_slow_gate = CreateEventW(NULL, TRUE, FALSE, NULL);
  /* Bound but never listening: Chromium's connections to it are refused. */
  g_refused = bound_socket(&g_refused_port);
  g_listener = bound_socket(&port);
  if (g_listener == INVALID_SOCKET || g_refused == INVALID_SOCKET || listen(g_listener, 64) != 0)
    return 0;
  thread = CreateThread(NULL, 0, accept_thread, (void*)(UINT_PTR)g_listener, 0, NULL);
  if (!thread)
    return 0;
  CloseHandle(thread);
  return port;
}

void http_server_stop(void) {
  /* Opens the gate first so that threads held in /slow.png can finish. */
  http_server_release_slow();
  if (g_listener != INVALID_SOCKET) {
    closesocket(g_listener);
    g_listener = INVALID_SOCKET;
  }
  if (g_refused != INVALID_SOCKET) {
    closesocket(g_refused);
    g_refused = INVALID_SOCKET;
  }
}

int http_refused_port(void) {
  return g_refused_port;
}

void http_server_release_slow(void) {
  if (g_slow_gate)
    SetEvent(g_slow_gate);
}

/*
 * Reads one request head per connection, looks for the served host in its request line and
 * compares its Proxy-Authorization value with the expected one; it then answers 403 or 407 itself
 * or relays the request to the origin port on loopback. proxy_start fills the shared settings
 * before the listener starts, because connection threads read them from the first accept on. The
 * expected credentials may change while connections are served, so a lock guards them, while the
 * counters use interlocked operations. proxy_set_credentials takes that lock and so may be called
 * only after proxy_start.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "loopback_listener.h"
#include "loopback_proxy.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static SOCKET g_listener = INVALID_SOCKET;
static int g_origin_port;
static CRITICAL_SECTION g_lock;
/* Large enough for the longest pair: 255 characters become 340 digits, and with the 6 of "Basic "
   and the terminator that makes 347 bytes. */
static char g_expected[512]; /* "Basic <base64 of user:password>" */
static char g_served_host[256];
static volatile LONG g_challenges, g_wrong, g_forwarded;

enum { kHeadMax = 65536 };

/* Turns each three bytes into four digits of six bits, so "a:b" becomes "YTpi". out needs 4 *
   ((length + 2) / 3) + 1 bytes, the last one for the terminator. */
static void base64(const unsigned char* in, size_t length, char* out) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i;
  for (i = 0; i + 2 < length; i += 3) {
    *out++ = digits[in[i] >> 2];
    *out++ = digits[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    *out++ = digits[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)];
    *out++ = digits[in[i + 2] & 63];
  }
  /* One byte left over gives two digits and "==", two bytes give three digits and "=", so the
     output length stays a multiple of four. */
  if (i < length) {
    *out++ = digits[in[i] >> 2];
    if (i + 1 < length) {
      *out++ = digits[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
      *out++ = digits[(in[i + 1] & 15) << 2];
    } else {
      *out++ = digits[(in[i] & 3) << 4];
      *out++ = '=';
    }
    *out++ = '=';
  }
  *out = '\0';
}

void proxy_set_credentials(const char* username, const char* password) {
  char pair[256];
  _snprintf(pair, sizeof(pair), "%s:%s", username, password);
  /* _snprintf leaves the buffer without a terminator when the text is cut, and strlen below needs
     one. */
  pair[sizeof(pair) - 1] = '\0';
  EnterCriticalSection(&g_lock);
  strcpy(g_expected, "Basic ");
  base64((const unsigned char*)pair, strlen(pair), g_expected + 6);
  LeaveCriticalSection(&g_lock);
}

/* The value of header `name` in a request head, or NULL; its length in *length. */
static const char* find_header(const char* head, const char* name, size_t* length) {
  const char* at = head;
  size_t name_length = strlen(name);
  /* A name is tried only after a line break, so the request line itself can't match. The colon
     must follow at once: "Host" does not match "Hostile: x". */
  while ((at = strstr(at, "\r\n")) != NULL) {
    at += 2;
    if (_strnicmp(at, name, name_length) == 0 && at[name_length] == ':') {
      const char* value = at + name_length + 1;
      const char* end = strstr(value, "\r\n");
      while (*value == ' ')
        ++value;
      *length = end ? (size_t)(end - value) : strlen(value);
      return value;
    }
  }
  return NULL;
}

/* The body is exactly the 26 bytes that Content-Length announces; change both together. */
static void answer_407(SOCKET s) {
  static const char kAnswer[] =
      "HTTP/1.1 407 Proxy Authentication Required\r\n"
      "Proxy-Authenticate: Basic realm=\"dz-e2e\"\r\n"
      "Content-Type: text/html\r\nContent-Length: 26\r\n"
      "Proxy-Connection: close\r\nConnection: close\r\n\r\n"
      "<p>proxy credentials</p>\r\n";
  listener_send_all(s, kAnswer, (int)strlen(kAnswer));
}

/* "GET http://host:port/path HTTP/1.1" to the server as "GET /path HTTP/1.1", without the
 * proxy's own headers, one request per connection. */
static void forward(SOCKET client,
                    const char* head,
                    size_t head_length,
                    const char* rest,
                    int rest_length) {
  const char* space = strchr(head, ' ');
  const char* target = space ? space + 1 : NULL;
  const char* path;
  const char* version;
  const char* line_end = strstr(head, "\r\n");
  const char* at;
  struct sockaddr_in address;
  SOCKET server;
  char* out;
  size_t n = 0;
  char buffer[16384];
  int got;
  if (!target || !line_end || _strnicmp(target, "http://", 7) != 0) {
    static const char kBad[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    listener_send_all(client, kBad, (int)strlen(kBad));
    return;
  }
  version = strchr(target, ' ');
  /* Without a version in the request line the space found belongs to a later header, so the target
     then ends at the line's end. */
  if (!version || version > line_end)
    version = line_end;
  path = strchr(target + 7, '/');
  /* The rewritten head is at most the old one plus a "/" and the 21 bytes of the closing header,
     so 64 spare bytes are enough. */
  out = (char*)malloc(head_length + 64);
  if (!out)
    return;
  memcpy(out + n, head, (size_t)(target - head));
  n += (size_t)(target - head);
  if (path && path < version) {
    memcpy(out + n, path, (size_t)(version - path));
    n += (size_t)(version - path);
  } else {
    out[n++] = '/';
  }
  memcpy(out + n, version, (size_t)(line_end - version) + 2);
  n += (size_t)(line_end - version) + 2;
  /* Every header but the proxy's and the connection's. */
  at = line_end + 2;
  while (at < head + head_length) {
    const char* end = strstr(at, "\r\n");
    /* The empty line ends the headers and is not copied; the text appended after the loop brings
       its own. */
    if (!end || end == at)
      break;
    if (_strnicmp(at, "Proxy-", 6) != 0 && _strnicmp(at, "Connection:", 11) != 0) {
      memcpy(out + n, at, (size_t)(end - at) + 2);
      n += (size_t)(end - at) + 2;
    }
    at = end + 2;
  }
  memcpy(out + n, "Connection: close\r\n\r\n", 21);
  n += 21;

  server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons((u_short)g_origin_port);
  if (server == INVALID_SOCKET || connect(server, (struct sockaddr*)&address, sizeof(address))) {
    static const char kGone[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    listener_send_all(client, kGone, (int)strlen(kGone));
    if (server != INVALID_SOCKET)
      closesocket(server);
    free(out);
    return;
  }
  /* Counted only once the server is connected, so a 502 or a 400 does not count as forwarded. */
  InterlockedIncrement(&g_forwarded);
  listener_send_all(server, out, (int)n);
  if (rest_length > 0)
    listener_send_all(server, rest, rest_length);
  free(out);
  /* The end of the answer is the server closing its side, which the "Connection: close" sent above
     asks for; no length is parsed. */
  while ((got = recv(server, buffer, sizeof(buffer), 0)) > 0)
    listener_send_all(client, buffer, got);
  closesocket(server);
}

static DWORD WINAPI serve_connection(LPVOID param) {
  SOCKET s = (SOCKET)(UINT_PTR)param;
  char* buffer = (char*)malloc(kHeadMax + 1);
  int used = 0;
  char* end = NULL;
  if (!buffer) {
    closesocket(s);
    return 0;
  }
  /* The extra byte of the allocation leaves room for the terminator even at kHeadMax. The search
     starts over from the beginning each time, so a blank line split across two reads is still
     found. */
  while (used < kHeadMax) {
    int got = recv(s, buffer + used, kHeadMax - used, 0);
    if (got <= 0)
      break;
    used += got;
    buffer[used] = '\0';
    if ((end = strstr(buffer, "\r\n\r\n")) != NULL)
      break;
  }
  /* When the peer closes early or the head does not end within kHeadMax bytes, the connection is
     closed without an answer. */
  if (end) {
    size_t head_length = (size_t)(end - buffer) + 4;
    size_t length = 0;
    const char* given = find_header(buffer, "Proxy-Authorization", &length);
    const char* line_end = strstr(buffer, "\r\n");
    int accepted;
    /* The first occurrence must lie in the request line; a host name that first shows up in a
       later header is refused as well. */
    if (!strstr(buffer, g_served_host) || strstr(buffer, g_served_host) > line_end) {
      /* Chromium's own traffic to the outside is refused outright. */
      static const char kRefused[] =
          "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      listener_send_all(s, kRefused, (int)strlen(kRefused));
      free(buffer);
      shutdown(s, SD_SEND);
      closesocket(s);
      return 0;
    }
    EnterCriticalSection(&g_lock);
    /* given points into the head and is not terminated at the value's end, so the lengths must
       agree before the bytes are compared. */
    accepted = given && length == strlen(g_expected) && strncmp(given, g_expected, length) == 0;
    LeaveCriticalSection(&g_lock);
    if (accepted) {
      forward(s, buffer, head_length, buffer + head_length, used - (int)head_length);
    } else {
      /* Every 407 raises g_challenges; g_wrong counts those among them that did carry credentials. */
      InterlockedIncrement(&g_challenges);
      if (given)
        InterlockedIncrement(&g_wrong);
      printf("INFO proxy: 407 for %.*s%s\n", (int)(line_end - buffer), buffer,
             given ? " (credentials refused)" : "");
      fflush(stdout);
      answer_407(s);
    }
  }
  free(buffer);
  shutdown(s, SD_SEND);
  closesocket(s);
  return 0;
}

int proxy_start(const char* served_host,
                const char* username,
                const char* password,
                int origin_port) {
  /* The lock must exist before proxy_set_credentials enters it, and the listener comes last so
     that no connection sees half-filled settings. */
  InitializeCriticalSection(&g_lock);
  g_origin_port = origin_port;
  lstrcpynA(g_served_host, served_host, (int)sizeof(g_served_host));
  proxy_set_credentials(username, password);
  return listener_start(&g_listener, serve_connection);
}

void proxy_stop(void) {
  listener_stop(&g_listener);
}

LONG proxy_challenges(void) {
  return g_challenges;
}

LONG proxy_wrong_credentials(void) {
  return g_wrong;
}

LONG proxy_forwarded(void) {
  return g_forwarded;
}

/* The counts are cleared one by one, so a request served meanwhile may be kept in one and lost
   from another; reset between requests. */
void proxy_reset_counts(void) {
  InterlockedExchange(&g_challenges, 0);
  InterlockedExchange(&g_wrong, 0);
  InterlockedExchange(&g_forwarded, 0);
}

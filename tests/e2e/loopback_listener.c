/*
 * Accepts loopback connections on a background thread and gives each its own serving thread, with
 * helpers to read a request head and send an answer. listener_start() hands the socket to
 * accept_loop(), which runs until listener_stop() closes it and accept() fails. A serving thread
 * gets its socket as the thread parameter and has to close it.
 */
#include "loopback_listener.h"

#include <stdlib.h>
#include <string.h>

struct accept_job {
  SOCKET listener;
  LPTHREAD_START_ROUTINE serve;
};

static DWORD WINAPI accept_loop(LPVOID param) {
  /* The job is copied and freed here, since the thread owns it once CreateThread has succeeded. */
  struct accept_job job = *(struct accept_job*)param;
  free(param);
  for (;;) {
    SOCKET s = accept(job.listener, NULL, NULL);
    HANDLE thread;
    if (s == INVALID_SOCKET)
      return 0;
    thread = CreateThread(NULL, 0, job.serve, (LPVOID)(UINT_PTR)s, 0, NULL);
    /* Closing the handle does not end the thread. Without a thread nobody else would close the
       socket. */
    if (thread)
      CloseHandle(thread);
    else
      closesocket(s);
  }
}

int listener_start(SOCKET* listener, LPTHREAD_START_ROUTINE serve) {
  struct sockaddr_in address;
  int length = sizeof(address);
  struct accept_job* job;
  HANDLE thread;
  *listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  /* The port stays 0, so bind() picks a free one and getsockname() reads it back. */
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (*listener == INVALID_SOCKET ||
      bind(*listener, (struct sockaddr*)&address, sizeof(address)) != 0 ||
      listen(*listener, 16) != 0 ||
      getsockname(*listener, (struct sockaddr*)&address, &length) != 0)
    return 0;
  job = (struct accept_job*)malloc(sizeof(*job));
  if (!job)
    return 0;
  job->listener = *listener;
  job->serve = serve;
  thread = CreateThread(NULL, 0, accept_loop, job, 0, NULL);
  if (!thread) {
    free(job);
    return 0;
  }
  CloseHandle(thread);
  return ntohs(address.sin_port);
}

void listener_stop(SOCKET* listener) {
  if (*listener != INVALID_SOCKET)
    closesocket(*listener);
  *listener = INVALID_SOCKET;
}

void listener_send_all(SOCKET s, const char* data, int length) {
  while (length > 0) {
    int sent = send(s, data, length, 0);
    if (sent <= 0)
      return;
    data += sent;
    length -= sent;
  }
}

int listener_read_head(SOCKET s, char* buffer, int size) {
  int used = 0;
  buffer[0] = '\0';
  /* One byte is kept for the zero that strstr() needs after each piece. */
  while (used < size - 1) {
    int got = recv(s, buffer + used, size - 1 - used, 0);
    if (got <= 0)
      break;
    used += got;
    buffer[used] = '\0';
    if (strstr(buffer, "\r\n\r\n"))
      break;
  }
  return used;
}

void listener_header_value(const char* request, const char* name, char* out, size_t size) {
  const char* at = request;
  size_t name_length = strlen(name);
  out[0] = '\0';
  while ((at = strstr(at, "\r\n")) != NULL) {
    at += 2;
    /* Names are compared only after a line break, which skips the request line; the colon rejects
       longer names that merely begin alike. */
    if (_strnicmp(at, name, name_length) == 0 && at[name_length] == ':') {
      const char* value = at + name_length + 1;
      const char* end = strstr(value, "\r\n");
      size_t n;
      while (*value == ' ')
        ++value;
      n = end ? (size_t)(end - value) : strlen(value);
      /* A value of 10 characters in a buffer of 8 is cut to 7 plus the zero. */
      if (n >= size)
        n = size - 1;
      memcpy(out, value, n);
      out[n] = '\0';
      return;
    }
  }
}

/*
 * Opens a TCP socket on a loopback port and gives it to a background thread, which starts one more
 * thread for each connection it accepts. The caller and the accept thread hold the same socket
 * value, so closing it in listener_stop makes accept fail, and that is what ends the loop.
 */
#include "loopback_listener.h"

#include <stdlib.h>
#include <string.h>

struct accept_job {
  SOCKET listener;
  LPTHREAD_START_ROUTINE serve;
};

static DWORD WINAPI accept_loop(LPVOID param) {
  struct accept_job job = *(struct accept_job*)param;
  free(param);
  for (;;) {
    SOCKET s = accept(job.listener, NULL, NULL);
    HANDLE thread;
    if (s == INVALID_SOCKET)
      return 0;
    /* The socket itself is the thread's pointer argument, so there is nothing to allocate or free;
       serve must cast it back. */
    thread = CreateThread(NULL, 0, job.serve, (LPVOID)(UINT_PTR)s, 0, NULL);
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
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  /* sin_port stays 0 from the memset, so bind picks a free port and getsockname reads it back. */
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
  /* Once the thread exists, accept_loop owns job and frees it; it is freed here only when no
     thread took it. */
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

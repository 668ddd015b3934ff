/* A TCP listener on 127.0.0.1 that serves every connection on a thread of its own. Plain C on
 * Winsock, for the end-to-end hosts; WSAStartup must have run. */
#ifndef DZ_E2E_LOOPBACK_LISTENER_H
#define DZ_E2E_LOOPBACK_LISTENER_H

#include <winsock2.h>

/* Listens on a free loopback port and answers it (0 on failure); serve(socket) runs for each
 * accepted connection and owns the socket. *listener is the listening socket, for
 * listener_stop. */
int listener_start(SOCKET* listener, LPTHREAD_START_ROUTINE serve);
/* Stops accepting; connections being served end by themselves. */
void listener_stop(SOCKET* listener);
/* Sends all of data, or as much as the connection takes before it fails. */
void listener_send_all(SOCKET s, const char* data, int length);

#endif

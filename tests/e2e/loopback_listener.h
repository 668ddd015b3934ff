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
/* Reads a request's head (up to its empty line, or until size - 1 bytes or the connection's
 * end) into buffer, zero-terminated; answers the number of bytes read. */
int listener_read_head(SOCKET s, char* buffer, int size);
/* The value of header `name` (case-insensitive) of a request head, cut to size - 1 bytes; ""
 * when it has none. */
void listener_header_value(const char* request, const char* name, char* out, size_t size);

#endif

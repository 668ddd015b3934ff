/* A forward HTTP proxy on 127.0.0.1 inside the host process that asks for Basic credentials
 * (407 with Proxy-Authenticate) and sends every request it accepts to one loopback server, so a
 * page of any host name reaches that server. No CONNECT. Plain C on Winsock, for the
 * end-to-end hosts. */
#ifndef DZ_E2E_LOOPBACK_PROXY_H
#define DZ_E2E_LOOPBACK_PROXY_H

#include <windows.h>

/* Starts listening on a free loopback port and answers it (0 on failure). Only requests for
 * served_host are served (others get 403); credentials other than username:password are
 * answered with 407. WSAStartup must have run. */
int proxy_start(const char* served_host,
                const char* username,
                const char* password,
                int origin_port);
/* Stops accepting. Connections being served end by themselves. */
void proxy_stop(void);
/* Changes the credentials the proxy accepts from now on. */
void proxy_set_credentials(const char* username, const char* password);

/* Requests for served_host answered with 407: without credentials, and with wrong ones. */
LONG proxy_challenges(void);
LONG proxy_wrong_credentials(void);
/* Requests that were sent on to the server. */
LONG proxy_forwarded(void);
/* Clears the three counts. */
void proxy_reset_counts(void);

#endif

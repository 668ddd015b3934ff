/* A loopback HTTP server for the end-to-end hosts (Winsock; Chromium reaches it on 127.0.0.1).
 * Every connection is served on its own thread and closed after one answer.
 *
 *   /page.html        the file page.html of the current directory (the scenario's page)
 *   /frame.html       a document with an image from the refused port
 *   /cookies          sets the cookies user, ticket (HttpOnly) and other
 *   /truncated.png    announces 1000 bytes, sends 10 and closes
 *   /slow.png         answers 404 only after http_server_release_slow (or 60 s)
 *   anything else     404
 */
#ifndef DZ_E2E_EVENTS_HTTP_SERVER_H
#define DZ_E2E_EVENTS_HTTP_SERVER_H

/* Starts listening on 127.0.0.1 at a free port; 0 on failure. Also reserves the refused port. */
int http_server_start(void);
/* Stops accepting and lets every held answer go. */
void http_server_stop(void);
/* A loopback port bound by nobody listening on it: connections are refused. */
int http_refused_port(void);
/* Lets the answers of /slow.png go. */
void http_server_release_slow(void);
/* How many requests for path (without the query) arrived so far. */
int http_server_hits(const char* path);

#endif

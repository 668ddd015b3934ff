/* Content the host serves itself: the demo files by resource interception, and the answers of
 * its own URL scheme. */
#include <stdio.h>
#include <string.h>

#include "sample.h"

typedef struct {
  const char* name;
  const unsigned char* data;
  int size;
} DemoFile;

#include "demo_files.h" /* kDemoFiles, made from page/ at build time */

/* Browser_RegisterResInterceptHandleEx: the library offers every request of the browser to this
 * callback first, on the engine's network thread while the request waits, so it must be quick
 * and must not touch the host's windows. Calling set_result(0, 1, data, length, context) during
 * the call serves those bytes (status 200, the type for the URL's extension); returning without
 * it lets the request go to the network. The library copies the bytes at once. */
void CDECL on_intercept(const char* url,
                        DZ_SetResInterceptResult set_result,
                        int user,
                        void* context,
                        int browser) {
  const size_t origin = strlen(DEMO_ORIGIN);
  char name[128];
  size_t n = 0;
  const DemoFile* file;
  if (strncmp(url, DEMO_ORIGIN, origin) != 0)
    return;
  url += origin;
  while (url[n] && url[n] != '?' && url[n] != '#' && n + 1 < sizeof(name)) {
    name[n] = url[n];
    ++n;
  }
  name[n] = '\0';
  for (file = kDemoFiles; file->name; ++file) {
    if (strcmp(file->name, n ? name : "index.html") == 0) {
      set_result(0, 1, file->data, file->size, context);
      return;
    }
  }
}

/* Browser_RegisterCustomSchme3: requests with a body to client://sample/... come here, on the
 * browser's home thread, with the body as text; the text returned is the page's answer (status
 * 200, text/html). It must stay valid until the call returns: the library copies it. */
const char* CDECL
on_scheme(int browser, const char* url, const char* scheme, int user, const char* body) {
  static char answer[512];
  log_line("%s scheme request from browser %d (user value %d): %s, body \"%s\"", scheme, browser,
           user, url, body);
  snprintf(answer, sizeof(answer), "Hello from the host, which read \"%s\"", body);
  return answer;
}

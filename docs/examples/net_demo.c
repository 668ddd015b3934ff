/* A complete host that shows its own page without any network: the page comes from the host
 * through resource interception, posts to the host's custom scheme, and the host keeps a cookie.
 *
 * Build (mingw-w64):  i686-w64-mingw32-gcc -std=c99 -I include net_demo.c DoZurEzu.lib -o
 * net_demo.exe Run it beside DoZurEzu.dll. It prints what happens and exits 0 when the page got its
 * answer. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"

static const char kPage[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>demo</title></head><body>"
    "<h1>Served by the host</h1><script>"
    "fetch('demo://api/greet', {method: 'POST', body: 'world'})"
    "  .then(function (r) { return r.text(); })"
    "  .then(function (t) { document.title = 'answer: ' + t; },"
    "        function (e) { document.title = 'failed: ' + e; });"
    "</script></body></html>";

static int g_done;
static int g_ok;

/* Every request of the browser comes here first, on the engine's IO thread. */
static void __cdecl on_resource(const char* url,
                                DZ_SetResInterceptResult set_result,
                                int user,
                                void* context,
                                int browser) {
  if (strcmp(url, "demo://app/index.html") == 0)
    set_result(0, 1, kPage, (int)strlen(kPage), context); /* copied before it returns */
}

/* POSTs to demo://api/... come here, on the thread that created the browser. */
static const char* __cdecl on_api(int browser,
                                  const char* url,
                                  const char* scheme,
                                  int user,
                                  const char* body) {
  static char answer[256];
  printf("host: %s asked %s with \"%s\"\n", scheme, url, body);
  snprintf(answer, sizeof(answer), "Hello, %s!", body);
  return answer;
}

static void __cdecl on_title(const char* title, void* user) {
  printf("page: %s\n", title);
  if (strncmp(title, "answer: ", 8) == 0 || strncmp(title, "failed: ", 8) == 0) {
    g_ok = strcmp(title, "answer: Hello, world!") == 0;
    g_done = 1;
  }
}

/* Runs on an engine thread: only note the text. */
static void __cdecl on_cookies(const char* url, const char* cookies) {
  printf("cookies of %s: %s\n", url, cookies);
}

int main(void) {
  const wchar_t* methods[] = {L"ping"};
  RECT rect = {0, 0, 640, 480};
  HWND window;
  int browser;
  DWORD start;
  MSG msg;

  if (!Browser_Initialize2(FALSE, NULL)) {
    printf("the browser engine did not start\n");
    return 1;
  }
  Browser_RegisterMethodsW(L"external", methods, 1);

  /* A cookie for a site of the host's, read back. */
  Browser_SetCookie("http://localhost/", "session", "42");
  Browser_GetCefCookie("http://localhost/", on_cookies);

  window = CreateWindowExW(0, L"STATIC", L"net demo", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, NULL,
                           NULL, GetModuleHandleW(NULL), NULL);
  browser = Browser_CreateEx2(window, rect, FALSE, NULL);
  Browser_RegisterTitleChanged(browser, on_title, NULL);
  Browser_RegisterResInterceptHandleEx(browser, on_resource, (void*)1);
  Browser_RegisterCustomSchme3(browser, "demo", "api", "", on_api, 1);
  Browser_Navigate(browser, "demo://app/index.html");

  /* The thread that created the browser runs its message loop: host callbacks arrive here. */
  start = GetTickCount();
  while (!g_done && GetTickCount() - start < 60000) {
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
  Browser_Shutdown();
  printf("%s\n", g_ok ? "done" : "the page got no answer");
  return g_ok ? 0 : 1;
}

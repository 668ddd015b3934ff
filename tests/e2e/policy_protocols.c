/* The protocols scenario of policy_host: links to external protocols clicked as the user clicks
 * them, in a Wine prefix of the scenario's own where this program is the handler of every
 * protocol the page names.
 *   1. A quoted link to a test protocol and a quoted mailto: reach their handler, each as
 *      exactly one argument.
 *   2. A link to a program by a drive-letter path, and links to shell: and ms-settings: (both
 *      registered here, with marker handlers), run nothing.
 *   3. The host's own Browser_Navigate to a registered protocol reaches its handler. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"
#include "policy_host.h"
#include "ui_driver.h"

static const wchar_t kMarkerTool[] = L"marker-tool.exe";

/* The path of a file beside this program. */
static void beside_program(const wchar_t* name, wchar_t* path, size_t size) {
  wchar_t* slash;
  GetModuleFileNameW(NULL, path, (DWORD)size);
  slash = wcsrchr(path, L'\\');
  if (slash && (size_t)(slash + 1 - path) + wcslen(name) < size)
    wcscpy(slash + 1, name);
}

static int set_class_text(const wchar_t* key_name, const wchar_t* name, const wchar_t* text) {
  HKEY key;
  LONG result =
      RegCreateKeyExW(HKEY_CLASSES_ROOT, key_name, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL);
  if (result != ERROR_SUCCESS)
    return 0;
  result = RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)text,
                          (DWORD)((wcslen(text) + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

int register_protocol_handler(const wchar_t* scheme, const wchar_t* verb) {
  wchar_t self[MAX_PATH], command[2 * MAX_PATH], key[128], title[128];
  GetModuleFileNameW(NULL, self, MAX_PATH);
  _snwprintf(command, 2 * MAX_PATH, L"\"%ls\" %ls \"%%1\"", self, verb);
  _snwprintf(title, 128, L"URL:%ls", scheme);
  _snwprintf(key, 128, L"%ls\\shell\\open\\command", scheme);
  /* What an installer writes for a URL protocol. */
  return set_class_text(scheme, NULL, title) && set_class_text(scheme, L"URL Protocol", L"") &&
         set_class_text(key, NULL, command);
}

static int append_line(const wchar_t* file, const char* line) {
  wchar_t path[MAX_PATH];
  FILE* out;
  beside_program(file, path, MAX_PATH);
  out = _wfopen(path, L"ab");
  if (!out)
    return 1;
  fputs(line, out);
  return fclose(out) == 0 ? 0 : 1;
}

int record_protocol(int count, char** arguments) {
  char line[4096];
  size_t used;
  int i;
  used = (size_t)_snprintf(line, sizeof(line), "count=%d", count);
  for (i = 0; i < count && used + 4 < sizeof(line); ++i)
    used += (size_t)_snprintf(line + used, sizeof(line) - used, " [%s]", arguments[i]);
  if (used + 2 >= sizeof(line))
    used = sizeof(line) - 2;
  line[used] = '\n';
  line[used + 1] = '\0';
  return append_line(L"protocol-marker.txt", line);
}

int is_marker_tool(void) {
  wchar_t path[MAX_PATH];
  const wchar_t* name;
  GetModuleFileNameW(NULL, path, MAX_PATH);
  name = wcsrchr(path, L'\\');
  return _wcsicmp(name ? name + 1 : path, kMarkerTool) == 0;
}

int run_marker_tool(void) {
  return append_line(L"tool-marker.txt", "the tool ran\n");
}

static int file_exists(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  beside_program(name, path, MAX_PATH);
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

static const char* g_wanted;
static int marker_has_wanted(void) {
  static char text[1 << 16];
  wchar_t path[MAX_PATH];
  FILE* in;
  size_t n;
  beside_program(L"protocol-marker.txt", path, MAX_PATH);
  in = _wfopen(path, L"rb");
  if (!in)
    return 0;
  n = fread(text, 1, sizeof(text) - 1, in);
  fclose(in);
  text[n] = '\0';
  return strstr(text, g_wanted) != NULL;
}
/* Prints what the handlers recorded, for the reader of a failed run. */
static void show_marker(void) {
  char line[4096];
  wchar_t path[MAX_PATH];
  FILE* in;
  beside_program(L"protocol-marker.txt", path, MAX_PATH);
  in = _wfopen(path, L"rb");
  if (!in) {
    printf("INFO no handler ran\n");
    return;
  }
  while (fgets(line, sizeof(line), in))
    printf("INFO handler got %s", line);
  fclose(in);
}

static int log_has_wanted(void) {
  return log_has(g_wanted);
}

static int page_loaded(void) {
  return origin_loads() > 0;
}

/* The links, one under the other, 60 pixels apart from the top of the page. */
enum { kQuoted, kMailto, kDrive, kShell, kSettings, kLinks };

static int load_links(int browser) {
  wchar_t url[128];
  origin_reset_loads();
  _snwprintf(url, 128, L"http://127.0.0.1:%d/protocols.html", origin_port());
  Browser_NavigateW(browser, url);
  return pump_until(page_loaded, 30000);
}

static void click_link(int link) {
  POINT point = {160, 28 + 60 * link};
  ClientToScreen(host_window(), &point);
  ui_click(point.x, point.y, 'L');
}

/* Clicks a link on a freshly loaded page and waits until `wanted` shows in the handler's
 * marker (from_handler) or in the log. */
static int click_and_wait(int browser, int link, int from_handler, const char* wanted) {
  if (!load_links(browser))
    return 0;
  click_link(link);
  g_wanted = wanted;
  return pump_until(from_handler ? marker_has_wanted : log_has_wanted, 30000);
}

void scenario_protocols(void) {
  wchar_t self[MAX_PATH], tool[MAX_PATH];
  char tool_url[MAX_PATH * 3], page[4096];
  size_t i;
  int browser;
  check(register_protocol_handler(L"dzt", L"record-protocol") &&
            register_protocol_handler(L"mailto", L"record-protocol") &&
            register_protocol_handler(L"shell", L"record-protocol") &&
            register_protocol_handler(L"ms-settings", L"record-protocol"),
        "handlers for dzt:, mailto:, shell: and ms-settings: are registered in this prefix");
  GetModuleFileNameW(NULL, self, MAX_PATH);
  beside_program(kMarkerTool, tool, MAX_PATH);
  check(CopyFileW(self, tool, FALSE), "a program to run lies beside the host");
  /* "Z:\dir\marker-tool.exe" as a link writes it: "z:/dir/marker-tool.exe". */
  _snprintf(tool_url, sizeof(tool_url), "%ls", tool);
  tool_url[sizeof(tool_url) - 1] = '\0';
  for (i = 0; tool_url[i]; ++i)
    tool_url[i] = tool_url[i] == '\\' ? '/' : (char)(i == 0 ? tolower(tool_url[i]) : tool_url[i]);
  _snprintf(page, sizeof(page),
            "<!doctype html><meta charset=utf-8><title>protocols</title><style>body{margin:0}"
            "a{display:block;width:320px;height:56px;margin-bottom:4px;background:#0a0}</style>"
            "<a href='dzt:x\" --injected-flag \"y'>quoted</a>"
            "<a href='mailto:\"quoted --flag\"@example.com'>mailto</a>"
            "<a href='%s'>drive</a>"
            "<a href='shell:startup'>shell</a>"
            "<a href='ms-settings:privacy'>settings</a>"
            "<script>addEventListener('load', function () { new Image().src = '/loaded?' + "
            "Date.now(); });"
            "</script>",
            tool_url);
  page[sizeof(page) - 1] = '\0';
  serve_page("/protocols.html", page);
  printf("INFO the drive-letter link goes to %s\n", tool_url);

  browser = make_browser();
  check(browser > 0, "the browser exists");
  if (!browser)
    return;
  keep_on_top(host_window());

  check(click_and_wait(browser, kQuoted, 1, "count=1 [dzt:x%22%20--injected-flag%20%22y]\n"),
        "a quoted link to dzt: reaches its handler as one argument, its quotes and spaces escaped");
  check(click_and_wait(browser, kMailto, 1, "count=1 [mailto:%22quoted%20--flag%22@example.com]\n"),
        "a quoted mailto: link reaches its handler as one argument");
  {
    char refused[MAX_PATH * 3 + 128];
    _snprintf(refused, sizeof(refused),
              "OnProtocolExecution refused, the scheme z never goes to the system, url=%s",
              tool_url);
    refused[sizeof(refused) - 1] = '\0';
    check(click_and_wait(browser, kDrive, 0, refused),
          "a link to a program by its drive letter is refused (logged)");
  }
  check(click_and_wait(browser, kShell, 0,
                       "OnProtocolExecution refused, the scheme shell never goes to the system"),
        "a link to shell: is refused (logged)");
  check(click_and_wait(browser, kSettings, 0,
                       "OnProtocolExecution refused, the scheme ms-settings never goes to the "
                       "system"),
        "a link to ms-settings: is refused (logged)");

  /* The host's own navigation to a protocol is the user's. */
  Browser_Navigate(browser, "dzt:host-started");
  g_wanted = "count=1 [dzt:host-started]\n";
  check(pump_until(marker_has_wanted, 30000), "the host's Browser_Navigate to dzt: reaches it");

  /* What was refused never ran, also a moment later. */
  pump_until(NULL, 3000);
  show_marker();
  check(!file_exists(L"tool-marker.txt"), "the program behind the drive-letter link never ran");
  g_wanted = "[shell:";
  check(!marker_has_wanted(), "the shell: handler never ran");
  g_wanted = "[ms-settings:";
  check(!marker_has_wanted(), "the ms-settings: handler never ran");
  Browser_Destroy(browser);
}

/* The proxy scenario of policy_host: a loopback proxy that asks for credentials, set only in the
 * user's Internet Settings as the user sets it there. Pages are asked for by a host name that is
 * not loopback, so no implicit loopback bypass keeps them off the proxy; the proxy sends every
 * request to the host's own loopback server.
 *   1. Stored credentials that the proxy takes: the page loads, no dialog.
 *   2. Stored ones it refuses: the proxy dialog asks; good ones typed in load the page and are
 *      stored, the password protected.
 *   3. A stored user name of the wrong type and a password that does not unprotect (read as
 *      empty, logged): the dialog asks at once; Cancel ends the load, and the proxy is asked a
 *      bounded number of times.
 *   4. Credentials stored for another proxy (its host and port beside them) are not sent to
 *      this one, and the dialog does not show them.
 *   5. Requests that meet the proxy's challenge side by side share one dialog, and all go on
 *      with what the user typed there.
 *   6. Closing the browser closes its open dialog. */
#include <winsock2.h>

#include <stdio.h>
#include <string.h>
#include <wincrypt.h>
#include <windows.h>

#include "DoZurEzu.h"
#include "host_support.h"
#include "loopback_proxy.h"
#include "policy_host.h"
#include "ui_driver.h"

static const wchar_t kCredentialsKey[] = L"Software\\NorixSoft\\CEF";
static const wchar_t kInternetSettings[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
static const wchar_t kDialogCaption[] = L"浏览器代理设置";
static int g_proxy_port;

static int set_value(const wchar_t* key_name,
                     const wchar_t* name,
                     DWORD type,
                     const void* data,
                     DWORD size) {
  HKEY key;
  LONG result =
      RegCreateKeyExW(HKEY_CURRENT_USER, key_name, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL);
  if (result != ERROR_SUCCESS)
    return 0;
  result = RegSetValueExW(key, name, 0, type, (const BYTE*)data, size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

static int set_text(const wchar_t* key_name, const wchar_t* name, const wchar_t* text) {
  return set_value(key_name, name, REG_SZ, text, (DWORD)((wcslen(text) + 1) * sizeof(wchar_t)));
}

/* Stores credentials as the library does: the password protected for this user. */
static int store_credentials(const wchar_t* username, const wchar_t* password) {
  DATA_BLOB in = {(DWORD)((wcslen(password) + 1) * sizeof(wchar_t)), (BYTE*)password};
  DATA_BLOB out = {0, NULL};
  int ok;
  if (!CryptProtectData(&in, NULL, NULL, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return 0;
  ok = set_text(kCredentialsKey, L"proxy_username", username) &&
       set_value(kCredentialsKey, L"proxy_password", REG_BINARY, out.pbData, out.cbData);
  LocalFree(out.pbData);
  return ok;
}

/* The stored value's type, and its text (REG_SZ) or unprotected text (REG_BINARY). */
static DWORD read_stored(const wchar_t* name, wchar_t* text, int size) {
  HKEY key;
  BYTE buffer[4096];
  DWORD type = 0, length = sizeof(buffer);
  text[0] = L'\0';
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kCredentialsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return 0;
  if (RegQueryValueExW(key, name, NULL, &type, buffer, &length) != ERROR_SUCCESS)
    type = 0;
  RegCloseKey(key);
  if (type == REG_SZ && length >= 2) {
    lstrcpynW(text, (const wchar_t*)buffer, size < (int)(length / 2) ? size : (int)(length / 2));
  } else if (type == REG_BINARY) {
    DATA_BLOB in = {length, buffer};
    DATA_BLOB out = {0, NULL};
    if (CryptUnprotectData(&in, NULL, NULL, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      if (out.cbData >= 2)
        lstrcpynW(text, (const wchar_t*)out.pbData,
                  size < (int)(out.cbData / 2) ? size : (int)(out.cbData / 2));
      LocalFree(out.pbData);
    }
  }
  return type;
}

int proxy_prepare(void) {
  wchar_t server[64];
  DWORD one = 1;
  g_proxy_port = proxy_start("dz-origin.test", "alice", "s3cret", origin_port());
  if (!g_proxy_port)
    return 0;
  /* What Internet Options writes for "use a proxy server" and "bypass for local addresses". */
  _snwprintf(server, 64, L"127.0.0.1:%d", g_proxy_port);
  return set_value(kInternetSettings, L"ProxyEnable", REG_DWORD, &one, sizeof(one)) &&
         set_text(kInternetSettings, L"ProxyServer", server) &&
         set_text(kInternetSettings, L"ProxyOverride", L"<local>") &&
         store_credentials(L"alice", L"s3cret");
}

void proxy_finish(void) {
  proxy_stop();
}

/* --------------------------------------------------------------------------------------- */

struct dialog_drive {
  int answer; /* IDOK after typing username and password, or IDCANCEL */
  const wchar_t* username;
  const wchar_t* password;
  const char* screenshot; /* file name, or NULL */
  /* What the dialog showed. */
  int shown, labels, topmost, host_read_only, port_read_only, masked, closed;
  wchar_t host[64], port[16], user[64], password_text[64];
  LONG challenges_at_answer;
};

static void progress(const char* what) {
  printf("INFO %lu driver: %s\n", GetTickCount(), what);
  fflush(stdout);
}

static int has_style(HWND window, LONG style) {
  return window && (GetWindowLongW(window, GWL_STYLE) & style) == style;
}

static void drive_dialog(void* param) {
  struct dialog_drive* d = (struct dialog_drive*)param;
  HWND dialog = ui_wait_window(L"#32770", kDialogCaption, 60000), button, password;
  RECT rect;
  if (!dialog)
    return;
  progress("the proxy dialog is there");
  d->shown = 1;
  d->labels = ui_child_with_text(dialog, L"Static", L"代理地址:") &&
              ui_child_with_text(dialog, L"Static", L"代理端口:") &&
              ui_child_with_text(dialog, L"Static", L"用  户  名:") &&
              ui_child_with_text(dialog, L"Static", L"密        码:") &&
              ui_child_with_text(dialog, L"Button", L"确定") &&
              ui_child_with_text(dialog, L"Button", L"取消");
  d->topmost = (GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  ui_text(GetDlgItem(dialog, 1001), d->host, 64);
  ui_text(GetDlgItem(dialog, 108), d->port, 16);
  ui_text(GetDlgItem(dialog, 109), d->user, 64);
  password = GetDlgItem(dialog, 110);
  ui_text(password, d->password_text, 64);
  d->host_read_only = has_style(GetDlgItem(dialog, 1001), ES_READONLY);
  d->port_read_only = has_style(GetDlgItem(dialog, 108), ES_READONLY);
  d->masked = has_style(password, ES_PASSWORD) && ui_send(password, EM_GETPASSWORDCHAR, 0, 0);
  progress("the dialog's controls were read");
  if (d->screenshot) {
    wchar_t path[64];
    _snwprintf(path, 64, L"%hs", d->screenshot);
    ui_save_screenshot(dialog, path);
  }
  if (d->answer == IDOK) {
    ui_set_text(GetDlgItem(dialog, 109), d->username);
    ui_set_text(password, d->password);
    progress("user name and password typed");
  }
  d->challenges_at_answer = proxy_challenges();
  /* Pressed as the user does, with the mouse. */
  button = GetDlgItem(dialog, d->answer);
  if (!button || !GetWindowRect(button, &rect))
    return;
  ui_click((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2, 'L');
  progress("the button was clicked");
  d->closed = ui_wait_gone(dialog, 20000);
  progress(d->closed ? "the dialog closed" : "the dialog stays open");
}

static void check_dialog(const struct dialog_drive* d, const wchar_t* user) {
  wchar_t port[16];
  _snwprintf(port, 16, L"%d", g_proxy_port);
  printf("INFO dialog host=%ls port=%ls user=%ls\n", d->host, d->port, d->user);
  check(d->shown, "the proxy dialog is shown");
  check(d->labels, "it has its labels and buttons");
  check(d->topmost, "it stays on top");
  check(wcscmp(d->host, L"127.0.0.1") == 0 && wcscmp(d->port, port) == 0,
        "it names the proxy's host and port");
  check(d->host_read_only && d->port_read_only, "host and port are read-only");
  check(wcscmp(d->user, user) == 0, "it shows the stored user name");
  check(d->masked, "the password is masked");
  check(d->closed, "the button closes it");
}

static int g_browser;
static int page_reported(void) {
  return origin_reports() > 0;
}
static int load_finished(void) {
  return loaded_or_failed(g_browser, "dz-origin.test");
}

static int navigate(void) {
  wchar_t url[128];
  g_browser = make_browser();
  check(g_browser > 0, "the browser exists");
  if (!g_browser)
    return 0;
  origin_reset_reports();
  proxy_reset_counts();
  /* Not a loopback name: the proxy serves it from the host's server. */
  _snwprintf(url, 128, L"http://dz-origin.test:%d/ua.html", origin_port());
  Browser_NavigateW(g_browser, url);
  return 1;
}

static void stored_credentials_load_the_page(void) {
  char page[8192], script[8192];
  Browser_AppendUserAgent(0, "DzToken/1.0");
  if (!navigate())
    return;
  Browser_AppendUserAgent(g_browser, "PerBrowser/2");
  check(pump_until(page_reported, 60000), "with stored credentials the page loads");
  check(proxy_challenges() >= 1 && proxy_forwarded() >= 2,
        "the page came through the proxy, which asked for credentials");
  check(proxy_wrong_credentials() == 0, "the stored credentials were taken at once");
  check(ui_wait_window(L"#32770", kDialogCaption, 0) == NULL, "no dialog asked the user");

  origin_agents(page, script, sizeof(page));
  printf("INFO header     %s\nINFO navigator  %s\n", page, script);
  check(strstr(page, " DzToken/1.0 PerBrowser/2") != NULL,
        "the server behind the proxy sees both user-agent tokens");
  check(strstr(page, "Headless") == NULL, "and no Headless");
  check(strcmp(page, script) == 0, "navigator.userAgent says what the header says");
  Browser_Destroy(g_browser);
}

static void typed_credentials_load_the_page_and_are_stored(void) {
  struct dialog_drive d;
  wchar_t user[64], password[64];
  memset(&d, 0, sizeof(d));
  d.answer = IDOK;
  d.username = L"bob";
  d.password = L"typed-pw";
  d.screenshot = "proxy-dialog.bmp";
  proxy_set_credentials("bob", "typed-pw");
  check(store_credentials(L"alice", L"wrong"), "wrong credentials are stored");
  if (!navigate())
    return;
  check(drive(drive_dialog, &d, 90000), "the dialog was driven within 90 s");
  check_dialog(&d, L"alice");
  check(pump_until(page_reported, 60000), "with the typed credentials the page loads");
  check(read_stored(L"proxy_username", user, 64) == REG_SZ && wcscmp(user, L"bob") == 0,
        "the typed user name is stored");
  check(read_stored(L"proxy_password", password, 64) == REG_BINARY &&
            wcscmp(password, L"typed-pw") == 0,
        "the typed password is stored protected and unprotects to what was typed");
  Browser_Destroy(g_browser);
}

static void cancel_ends_the_load(void) {
  struct dialog_drive d;
  char error[1024], end[1024];
  DWORD word = 7;
  const char garbage[] = "not a protected blob";
  LONG challenges;
  memset(&d, 0, sizeof(d));
  d.answer = IDCANCEL;
  proxy_set_credentials("carol", "never-typed");
  check(set_value(kCredentialsKey, L"proxy_username", REG_DWORD, &word, sizeof(word)) &&
            set_value(kCredentialsKey, L"proxy_password", REG_BINARY, garbage, sizeof(garbage)),
        "unreadable credentials are stored");
  if (!navigate())
    return;
  check(drive(drive_dialog, &d, 90000), "the dialog was driven within 90 s");
  check(d.shown, "unreadable stored credentials: the dialog asks");
  check(d.user[0] == L'\0' && d.password_text[0] == L'\0', "with empty fields");
  check(pump_until(load_finished, 60000), "Cancel ends the load");
  last_load_event(g_browser, DZ_EVENT_LOAD_ERROR, error, sizeof(error));
  last_load_event(g_browser, DZ_EVENT_LOAD_END, end, sizeof(end));
  printf("INFO after Cancel: load end %s, load error %s; %ld challenges, %ld at Cancel\n", end,
         error, proxy_challenges(), d.challenges_at_answer);
  /* Chromium shows what the proxy answered, as for any refused request. */
  check(load_errors(g_browser) > 0 || strstr(end, "\"http_status_code\":407") != NULL,
        "it ends with an error: the proxy's refusal");
  check(origin_reports() == 0, "the page did not load");
  /* A loop would bring the dialog back or keep asking the proxy. */
  check(ui_wait_window(L"#32770", kDialogCaption, 2000) == NULL, "the dialog does not come back");
  challenges = proxy_challenges();
  check(challenges <= d.challenges_at_answer + 2 && challenges <= 5,
        "the proxy was asked a bounded number of times");
  Browser_Destroy(g_browser);
}

static void credentials_of_another_proxy_are_not_sent(void) {
  struct dialog_drive d;
  DWORD other_port = 1;
  memset(&d, 0, sizeof(d));
  d.answer = IDCANCEL;
  /* The very credentials this proxy takes, but entered for another one. */
  proxy_set_credentials("dave", "pw-4");
  check(store_credentials(L"dave", L"pw-4") &&
            set_text(kCredentialsKey, L"proxy_host", L"127.0.0.1") &&
            set_value(kCredentialsKey, L"proxy_port", REG_DWORD, &other_port, sizeof(other_port)),
        "credentials for another proxy are stored");
  if (!navigate())
    return;
  check(drive(drive_dialog, &d, 90000), "the dialog was driven within 90 s");
  check(d.shown, "credentials of another proxy: the dialog asks");
  check(d.user[0] == L'\0' && d.password_text[0] == L'\0', "without showing them");
  check(pump_until(load_finished, 60000), "Cancel ends the load");
  check(proxy_forwarded() == 0 && origin_reports() == 0,
        "the stored credentials never reached this proxy");
  Browser_Destroy(g_browser);
}

static BOOL CALLBACK count_dialog(HWND window, LPARAM count) {
  wchar_t caption[64];
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
      InternalGetWindowText(window, caption, 64) && wcscmp(caption, kDialogCaption) == 0)
    ++*(int*)count;
  return TRUE;
}

/* The proxy dialogs on the screen now. */
static int open_dialogs(void) {
  int count = 0;
  EnumWindows(count_dialog, (LPARAM)&count);
  return count;
}

struct parallel_drive {
  struct dialog_drive dialog;
  int most_open;
};

/* Watches the dialogs for a while before answering the first; afterwards cancels any left. */
static void drive_parallel(void* param) {
  struct parallel_drive* p = (struct parallel_drive*)param;
  DWORD start;
  HWND first = ui_wait_window(L"#32770", kDialogCaption, 60000);
  int i;
  if (!first)
    return;
  for (start = GetTickCount(); GetTickCount() - start < 3000;) {
    int open = open_dialogs();
    if (open > p->most_open)
      p->most_open = open;
    Sleep(20);
  }
  drive_dialog(&p->dialog);
  for (i = 0; i < 50 && open_dialogs() > 0; ++i) {
    HWND left = ui_wait_window(L"#32770", kDialogCaption, 0);
    if (left)
      ui_key(left, VK_ESCAPE);
    Sleep(100);
  }
}

static int four_loaded(void) {
  return origin_loads() >= 4;
}

static void parallel_challenges_share_one_dialog(void) {
  struct parallel_drive p;
  char page[1024];
  wchar_t url[128];
  memset(&p, 0, sizeof(p));
  p.dialog.answer = IDOK;
  p.dialog.username = L"erin";
  p.dialog.password = L"pw-5";
  proxy_set_credentials("erin", "pw-5");
  RegDeleteKeyW(HKEY_CURRENT_USER, kCredentialsKey);
  /* A loopback page (no proxy) that asks the proxied host for four things at once. */
  _snprintf(page, sizeof(page),
            "<!doctype html><title>parallel</title><script>"
            "for (var i = 0; i < 4; ++i)"
            "  fetch('http://dz-origin.test:%d/loaded?' + i, {mode: 'no-cors'});"
            "</script>",
            origin_port());
  page[sizeof(page) - 1] = '\0';
  serve_page("/parallel.html", page);
  g_browser = make_browser();
  check(g_browser > 0, "the browser exists");
  if (!g_browser)
    return;
  origin_reset_loads();
  proxy_reset_counts();
  _snwprintf(url, 128, L"http://127.0.0.1:%d/parallel.html", origin_port());
  Browser_NavigateW(g_browser, url);
  check(drive(drive_parallel, &p, 120000), "the dialog was driven within 120 s");
  printf("INFO %ld challenges, at most %d dialogs open\n", proxy_challenges(), p.most_open);
  check(proxy_challenges() >= 2, "the proxy challenged requests side by side");
  check(p.dialog.shown && p.most_open == 1, "one dialog asked for them all");
  check(pump_until(four_loaded, 60000), "all four requests went on with the typed credentials");
  check(ui_wait_window(L"#32770", kDialogCaption, 2000) == NULL, "no dialog came after it");
  Browser_Destroy(g_browser);
}

struct close_drive {
  int shown, closed;
};

/* Closes the browser, from this thread, while its dialog is open. */
static void drive_close(void* param) {
  struct close_drive* c = (struct close_drive*)param;
  HWND dialog = ui_wait_window(L"#32770", kDialogCaption, 60000);
  if (!dialog)
    return;
  c->shown = 1;
  Browser_Destroy(g_browser);
  c->closed = ui_wait_gone(dialog, 10000);
  if (!c->closed)
    ui_key(dialog, VK_ESCAPE); /* so that the scenario ends */
}

static void closing_the_browser_closes_its_dialog(void) {
  struct close_drive c;
  memset(&c, 0, sizeof(c));
  proxy_set_credentials("frank", "pw-6");
  RegDeleteKeyW(HKEY_CURRENT_USER, kCredentialsKey);
  if (!navigate())
    return;
  check(drive(drive_close, &c, 90000), "the dialog was driven within 90 s");
  check(c.shown, "the dialog asks");
  check(c.closed, "closing the browser closes its dialog");
  check(origin_reports() == 0, "the page did not load");
}

void scenario_proxy(void) {
  stored_credentials_load_the_page();
  typed_credentials_load_the_page_and_are_stored();
  cancel_ends_the_load();
  credentials_of_another_proxy_are_not_sent();
  parallel_challenges_share_one_dialog();
  closing_the_browser_closes_its_dialog();
}

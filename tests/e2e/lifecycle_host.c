/* A host program as a customer would write it: include/DoZurEzu.h and LoadLibrary only.
 * Usage: lifecycle_host <scenario>; prints "CHECK ok|FAIL <what>" lines and exits 0 when every
 * check held. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"

/* Declares a pointer p_name with the exact type of the prototype in DoZurEzu.h. The function is
   named only inside __typeof__, so nothing has to be linked against the library. */
#define DZ_FN(name) static __typeof__(&name) p_##name
/* Looks up the export under the same spelling as the C name. It contains a return 0, so it fits
   only in a function where 0 means failure, and dll must be loaded before it is used. */
#define DZ_LOAD(name)                                                \
  do {                                                               \
    p_##name = (__typeof__(&name))(void*)GetProcAddress(dll, #name); \
    if (!p_##name) {                                                 \
      printf("CHECK FAIL export %s missing\n", #name);               \
      return 0;                                                      \
    }                                                                \
  } while (0)

/* Each pointer here needs a matching DZ_LOAD line in load; without one it stays NULL and calling
   it would crash. */
DZ_FN(Browser_Initialize2);
DZ_FN(Browser_Shutdown);
DZ_FN(Browser_Create);
DZ_FN(Browser_CreateEx2);
DZ_FN(Browser_GetBrowserWnd);
DZ_FN(Browser_CanGoBack);
DZ_FN(Browser_RegisterContext);
DZ_FN(Browser_RegisterMethods);
DZ_FN(Browser_RegisterMethodsW);
DZ_FN(Browser_RegisterEventNotify);
DZ_FN(Browser_SetCookieW);
DZ_FN(Browser_AppendUserAgent);
DZ_FN(Browser_SetBackgroundColor);
DZ_FN(Browser_Navigate);
DZ_FN(Browser_ExecuteJavaScriptW);
DZ_FN(Browser_Destroy);
DZ_FN(Browser_Update);
DZ_FN(Browser_OnDomContentLoaded);
DZ_FN(Browser_RegisterCustomSchme2);

static HMODULE dll;
static int failures;

static void check(int ok, const char* what) {
  printf("CHECK %s %s\n", ok ? "ok" : "FAIL", what);
  if (!ok)
    ++failures;
}

/* Stops at the first missing export, and main then exits with 1 before any scenario runs. The
   module stays loaded until the process ends because the pointers lead into it. */
static int load(void) {
  dll = LoadLibraryW(L"DoZurEzu.dll");
  if (!dll) {
    printf("CHECK FAIL LoadLibrary error %lu\n", GetLastError());
    return 0;
  }
  DZ_LOAD(Browser_Initialize2);
  DZ_LOAD(Browser_Shutdown);
  DZ_LOAD(Browser_Create);
  DZ_LOAD(Browser_CreateEx2);
  DZ_LOAD(Browser_GetBrowserWnd);
  DZ_LOAD(Browser_CanGoBack);
  DZ_LOAD(Browser_RegisterContext);
  DZ_LOAD(Browser_RegisterMethods);
  DZ_LOAD(Browser_RegisterMethodsW);
  DZ_LOAD(Browser_RegisterEventNotify);
  DZ_LOAD(Browser_SetCookieW);
  DZ_LOAD(Browser_AppendUserAgent);
  DZ_LOAD(Browser_SetBackgroundColor);
  DZ_LOAD(Browser_Navigate);
  DZ_LOAD(Browser_ExecuteJavaScriptW);
  DZ_LOAD(Browser_Destroy);
  DZ_LOAD(Browser_Update);
  DZ_LOAD(Browser_OnDomContentLoaded);
  DZ_LOAD(Browser_RegisterCustomSchme2);
  return 1;
}

/* Does nothing with an event; the registration calls only need a valid callback address with the
   right calling convention. */
static void CDECL on_event(int index, int browser, void* user, const char* json, int length) {}

/* Every export that needs the library answers neutrally before Browser_Initialize2. */
static void neutral_answers(void) {
  RECT rect = {0, 0, 100, 100};
  /* The NULL in the middle makes this array a bad argument, which shows whether a function looks
     first at its arguments or at the initialised state. */
  const wchar_t* names[] = {L"a", NULL, L"c"};
  const char* narrow_names[] = {"a", NULL, "c"};
  check(p_Browser_Create(NULL, rect) == 0, "Browser_Create before init returns 0");
  check(p_Browser_GetBrowserWnd(1) == NULL, "Browser_GetBrowserWnd before init is NULL");
  check(!p_Browser_CanGoBack(1), "Browser_CanGoBack before init is false");
  check(p_Browser_RegisterContext("x") == DZ_NOT_INITIALIZED, "RegisterContext before init is 1");
  check(p_Browser_RegisterMethodsW(L"external", names, 3) == DZ_NOT_INITIALIZED,
        "RegisterMethodsW before init is 1 even with bad arguments");
  /* With the same kind of bad array, the wide version above is expected to report the missing
     initialisation, while this one must report the argument. */
  check(p_Browser_RegisterMethods("external", narrow_names, 3) == DZ_INVALID_ARGUMENT,
        "narrow RegisterMethods checks arguments before init (6)");
  check(p_Browser_RegisterEventNotify(1, 0, on_event, NULL) == 0,
        "RegisterEventNotify before init is 0");
  check(!p_Browser_SetCookieW(L"http://a/", L"n", L"v"), "SetCookieW before init is false");
  /* The results of these calls are not examined. Reaching the check at the end is the evidence,
     since a crash in one of them would keep its line from being printed. */
  p_Browser_Navigate(1, "http://127.0.0.1/");
  p_Browser_ExecuteJavaScriptW(1, L"1");
  p_Browser_Destroy(1);
  p_Browser_AppendUserAgent(0, "suffix");
  p_Browser_SetBackgroundColor(0xFF);
  p_Browser_Update();
  p_Browser_OnDomContentLoaded(7);
  p_Browser_RegisterCustomSchme2("a", "b", NULL, 3);
  check(1, "neutral exports return without effect");
}

/* Must run between a successful Browser_Initialize2 and Browser_Shutdown, because several checks
   expect DZ_OK. */
static void registrations_after_init(void) {
  const wchar_t* names[] = {L"a", L"b"};
  const wchar_t* bad_names[] = {L"a", NULL, L"c"};
  check(p_Browser_RegisterContext(NULL) == DZ_INVALID_ARGUMENT, "RegisterContext(NULL) is 6");
  check(p_Browser_RegisterContext("") == DZ_OK, "RegisterContext(\"\") is 0");
  check(p_Browser_RegisterMethodsW(L"external", names, 2) == DZ_OK, "RegisterMethodsW is 0");
  /* The NULL entry that was masked by DZ_NOT_INITIALIZED before the start must now be reported as
     an invalid argument. */
  check(p_Browser_RegisterMethodsW(L"external", bad_names, 3) == DZ_INVALID_ARGUMENT,
        "RegisterMethodsW with a null name is 6");
  check(p_Browser_RegisterMethodsW(L"", names, 2) == DZ_INVALID_ARGUMENT, "empty object name is 6");
  check(p_Browser_RegisterMethodsW(L"external", names, 0) == DZ_INVALID_ARGUMENT, "count 0 is 6");
  check(p_Browser_RegisterEventNotify(0, 1, on_event, NULL) == 0, "handle 0 is never a browser");
  check(p_Browser_GetBrowserWnd(0) == NULL, "GetBrowserWnd(0) is NULL");
  check(!p_Browser_CanGoBack(12345), "CanGoBack of a handle never issued is false");
  p_Browser_AppendUserAgent(0, "A");
  /* Passes NULL after a real suffix; like the colour call below, it only has to return. */
  p_Browser_AppendUserAgent(0, NULL);
  p_Browser_SetBackgroundColor(0x000000FF);
}

/* Every call clears and returns the same static record, so a scenario must make its changes after
   calling this and use only one record at a time. */
static BrowserInitInfo* default_record(void) {
  static BrowserInitInfo info;
  memset(&info, 0, sizeof(info));
  info.size = sizeof(info);
  return &info;
}

int main(int argc, char** argv) {
  /* Without an argument the lifecycle scenario runs. The exit code is 0 when all checks held, 1
     for a failed check or load, and 2 for an unknown scenario. */
  const char* scenario = argc > 1 ? argv[1] : "lifecycle";
  DWORD start;
  bool ok;
  if (!load())
    return 1;

  if (strcmp(scenario, "lifecycle") == 0) {
    /* Has to come before Browser_Initialize2, as these answers are expected only from a library
       not yet started. */
    neutral_answers();
    start = GetTickCount();
    ok = p_Browser_Initialize2(FALSE, default_record());
    printf("INFO initialize took %lu ms\n", GetTickCount() - start);
    check(ok, "Browser_Initialize2 starts the engine");
    registrations_after_init();
    /* The tick count is taken again so that the 10-second limit covers the shutdown alone and not
       the engine start. */
    start = GetTickCount();
    p_Browser_Shutdown();
    printf("INFO shutdown took %lu ms\n", GetTickCount() - start);
    check(GetTickCount() - start < 10000, "Browser_Shutdown returns within its bound");
  } else if (strcmp(scenario, "init-fails") == 0) {
    /* The engine cannot start (missing Chromium): a clear false, no hang, shutdown still safe. */
    start = GetTickCount();
    ok = p_Browser_Initialize2(FALSE, NULL);
    printf("INFO initialize took %lu ms\n", GetTickCount() - start);
    check(!ok, "Browser_Initialize2 reports the failure");
    check(GetTickCount() - start < 15000, "the failure is reported without a long wait");
    /* A failed engine start still leaves registration working, unlike the refused record in
       huge-record, after which the same call must answer DZ_NOT_INITIALIZED. */
    check(p_Browser_RegisterContext("x") == DZ_OK, "the manager exists after a failed start");
    p_Browser_Shutdown();
  } else if (strcmp(scenario, "huge-record") == 0) {
    BrowserInitInfo* info = default_record();
    /* Only the announced size is huge; the record itself keeps its normal length. The value,
       2147483632, still fits in a signed 32-bit integer. */
    info->size = 0x7FFFFFF0;
    check(!p_Browser_Initialize2(FALSE, info), "a record larger than 1620 bytes is refused");
    check(p_Browser_RegisterContext("x") == DZ_NOT_INITIALIZED, "nothing was initialised");
    p_Browser_Shutdown();
  } else if (strcmp(scenario, "short-record") == 0) {
    BrowserInitInfo* info = default_record();
    /* Overrides the full size set by default_record, so the library is told of a shorter record
       although the whole one is allocated and zeroed. */
    info->size = 516;
    lstrcpyW(info->user_agent, L"DoZurEzuTest/1.0");
    ok = p_Browser_Initialize2(FALSE, info);
    check(ok, "a 516-byte record starts the engine");
    p_Browser_Shutdown();
  } else if (strcmp(scenario, "subprocess") == 0) {
    /* The only scenario that passes TRUE as the first argument; it supplies no record and still
       expects success. */
    check(p_Browser_Initialize2(TRUE, NULL), "sub-process initialisation answers true");
    p_Browser_Shutdown();
  } else {
    printf("CHECK FAIL unknown scenario %s\n", scenario);
    /* Leaves before the RESULT line, so a mistyped scenario name prints neither PASS nor FAIL as a
       result. */
    return 2;
  }
  printf("RESULT %s\n", failures ? "FAIL" : "PASS");
  return failures ? 1 : 0;
}

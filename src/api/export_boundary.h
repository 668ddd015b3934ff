// The exported boundary: each export the host calls is a guarded entry point that runs the
// export's body (exports.cpp) under exportguard::Run. The module definition file exports each
// `Browser_X` as `Guarded_Browser_X`; the inert exports, which run nothing, are exported
// directly.
#pragma once

#include "DoZurEzu.h"

// Every guarded export: X(result, name, neutral answer, parameters, arguments) and, for exports
// without a result, V(name, parameters, arguments). The neutral answer is the one the export
// gives for bad input.
#define DZ_GUARDED_EXPORTS(X, V)                                                                  \
  X(bool, Browser_Initialize, false, (BOOL asSubProcess), (asSubProcess))                         \
  X(bool, Browser_Initialize2, false, (BOOL asSubProcess, const BrowserInitInfo* info),           \
    (asSubProcess, info))                                                                         \
  V(Browser_Shutdown, (void), ())                                                                 \
  V(Browser_EnableHighDpiSupport, (void), ())                                                     \
  V(Browser_SetMainDpi, (int dpi), (dpi))                                                         \
  V(Browser_ShowContextMenu, (BOOL show), (show))                                                 \
  V(Browser_SetBackgroundColor, (COLORREF color), (color))                                        \
  V(Browser_AppendUserAgent, (int hBrowser, const char* suffix), (hBrowser, suffix))              \
  X(int, Browser_RegisterContext, 6, (const char* context), (context))                            \
  X(int, Browser_RegisterMethods, 6,                                                              \
    (const char* objectName, const char** methodNames, int count),                                \
    (objectName, methodNames, count))                                                             \
  X(int, Browser_RegisterMethodsW, 6,                                                             \
    (const wchar_t* objectName, const wchar_t** methodNames, int count),                          \
    (objectName, methodNames, count))                                                             \
  X(int, Browser_Create, 0, (HWND parent, RECT rect), (parent, rect))                             \
  X(int, Browser_CreateEx, 0, (HWND parent, RECT rect, BOOL noInitialPage),                       \
    (parent, rect, noInitialPage))                                                                \
  X(int, Browser_CreateEx2, 0,                                                                    \
    (HWND parent, RECT rect, BOOL noInitialPage, const wchar_t* userAgentSuffix),                 \
    (parent, rect, noInitialPage, userAgentSuffix))                                               \
  V(Browser_Destroy, (int hBrowser), (hBrowser))                                                  \
  X(HWND, Browser_GetBrowserWnd, nullptr, (int hBrowser), (hBrowser))                             \
  V(Browser_MoveWindow, (int hBrowser, RECT rect), (hBrowser, rect))                              \
  V(Browser_NotifyShowWindow, (int hBrowser, BOOL show), (hBrowser, show))                        \
  V(Browser_SetActiveWindow, (int hBrowser), (hBrowser))                                          \
  V(Browser_SetFocus, (int hBrowser, BOOL focus), (hBrowser, focus))                              \
  V(Browser_SetNavigateCanTakeFocus, (int hBrowser, BOOL canTakeFocus), (hBrowser, canTakeFocus)) \
  V(Browser_SetZoomLevel, (int hBrowser, double level, int mode), (hBrowser, level, mode))        \
  V(Browser_Navigate, (int hBrowser, const char* url), (hBrowser, url))                           \
  V(Browser_NavigateW, (int hBrowser, const wchar_t* url), (hBrowser, url))                       \
  V(Browser_GoBack, (int hBrowser), (hBrowser))                                                   \
  V(Browser_GoForward, (int hBrowser), (hBrowser))                                                \
  V(Browser_Refresh, (int hBrowser), (hBrowser))                                                  \
  V(Browser_Stop, (int hBrowser), (hBrowser))                                                     \
  X(bool, Browser_CanGoBack, false, (int hBrowser), (hBrowser))                                   \
  X(bool, Browser_CanGoForward, false, (int hBrowser), (hBrowser))                                \
  V(Browser_ExecuteJavaScript, (int hBrowser, const char* script), (hBrowser, script))            \
  V(Browser_ExecuteJavaScriptEx, (int hBrowser, const char* script, BOOL isUtf8),                 \
    (hBrowser, script, isUtf8))                                                                   \
  V(Browser_ExecuteJavaScriptW, (int hBrowser, const wchar_t* script), (hBrowser, script))        \
  V(Browser_RegisterCreated, (int hBrowser, DZ_CreatedCallback callback, void* userData),         \
    (hBrowser, callback, userData))                                                               \
  V(Browser_RegisterLoadEnd, (int hBrowser, DZ_LoadEndCallback callback, void* userData),         \
    (hBrowser, callback, userData))                                                               \
  V(Browser_RegisterTitleChanged,                                                                 \
    (int hBrowser, DZ_TitleChangedCallback callback, void* userData),                             \
    (hBrowser, callback, userData))                                                               \
  V(Browser_RegisterCrashed, (int hBrowser, DZ_CrashedCallback callback), (hBrowser, callback))   \
  V(Browser_RegisterReload, (int hBrowser, DZ_ReloadCallback callback), (hBrowser, callback))     \
  V(Browser_RegisterSessionReleased,                                                              \
    (int hBrowser, DZ_SessionReleasedCallback callback, void* userData),                          \
    (hBrowser, callback, userData))                                                               \
  X(int, Browser_RegisterEventNotify, 0,                                                          \
    (int hBrowser, unsigned eventIndex, DZ_EventNotifyCallback callback, void* userData),         \
    (hBrowser, eventIndex, callback, userData))                                                   \
  V(Browser_RegisterRequest2, (int hBrowser, DZ_RequestCallback callback, void* userData),        \
    (hBrowser, callback, userData))                                                               \
  V(Browser_RegisterResInterceptHandleEx,                                                         \
    (int hBrowser, DZ_ResInterceptCallback callback, void* userData),                             \
    (hBrowser, callback, userData))                                                               \
  V(Browser_ResponseQuery, (int hBrowser, BOOL flag, const wchar_t* response, int queryId),       \
    (hBrowser, flag, response, queryId))                                                          \
  V(Browser_AddQueryRef, (int hBrowser, int queryId), (hBrowser, queryId))                        \
  V(Browser_ReleaseQueryRef, (int hBrowser, int queryId), (hBrowser, queryId))                    \
  V(Browser_ReleaseQuery, (int hBrowser, int queryId), (hBrowser, queryId))                       \
  X(bool, Browser_SetCookie, false, (const char* url, const char* name, const char* value),       \
    (url, name, value))                                                                           \
  X(bool, Browser_SetCookieW, false,                                                              \
    (const wchar_t* url, const wchar_t* name, const wchar_t* value), (url, name, value))          \
  X(bool, Browser_DeleteCookies, false, (const char* url, const char* name), (url, name))         \
  X(bool, Browser_DeleteCookiesW, false, (const wchar_t* url, const wchar_t* name), (url, name))  \
  X(bool, Browser_DeleteCookiesWSync, false, (const wchar_t* url, const wchar_t* name),           \
    (url, name))                                                                                  \
  V(Browser_DoCookie, (const char* url), (url))                                                   \
  V(Browser_DoCookie2, (const char* url, const char* user, BOOL force), (url, user, force))       \
  V(Browser_DoCookieW, (const wchar_t* url, const wchar_t* user, BOOL force), (url, user, force)) \
  V(Browser_GetCefCookie, (const char* url, DZ_GetCefCookieCallback callback), (url, callback))   \
  V(Browser_HttpRequest, (const wchar_t* request), (request))                                     \
  V(Browser_RegisterCustomSchme3,                                                                 \
    (int hBrowser, const char* scheme, const char* domain, const char* pattern,                   \
     DZ_CustomSchemeCallback callback, int userData),                                             \
    (hBrowser, scheme, domain, pattern, callback, userData))                                      \
  V(Browser_RegisterCustomSchmeRelatedBrowser,                                                    \
    (const char* scheme, const char* domain, DZ_RelatedSchemeCallback callback),                  \
    (scheme, domain, callback))

// Turns one X row of the list into a prototype. X(int, Browser_Create, 0, (HWND parent, RECT
// rect), (parent, rect)) becomes int WINAPI Guarded_Browser_Create (HWND parent, RECT rect); with
// the neutral answer and the arguments dropped. They stay in the parameter list because the macro
// that defines the functions takes the same five values from the same row. Parameters travel in
// their own parentheses, so the commas inside them do not split the macro's arguments. The
// semicolon belongs to the macro, since the list puts nothing between its rows.
#define DZ_DECLARE_GUARDED(result, name, neutral, params, args) result WINAPI Guarded_##name params;
// Turns one V row into a prototype: V(Browser_Shutdown, (void), ()) becomes void WINAPI
// Guarded_Browser_Shutdown (void); and the empty argument list matters only to the definition,
// where it forms the call. V is separate from X because exportguard::Run keeps the answer in a
// variable of the result type, which cannot be void. An export that gains a result therefore has
// to move from a V row to an X row with a neutral answer.
#define DZ_DECLARE_GUARDED_VOID(name, params, args) void WINAPI Guarded_##name params;

extern "C" {
// One prototype for each row, from the list that also produces the definitions, so the two cannot
// drift apart. C linkage keeps C++ type encoding out of the names, which lets the module
// definition file refer to them simply. A new guarded export needs a row here, a body in
// exports.cpp and its line in the module definition file. The arguments must repeat the parameters
// in order: swapping two of the same type, such as hBrowser and queryId, would still compile and
// call the body with the wrong values.
DZ_GUARDED_EXPORTS(DZ_DECLARE_GUARDED, DZ_DECLARE_GUARDED_VOID)
}

#undef DZ_DECLARE_GUARDED
#undef DZ_DECLARE_GUARDED_VOID

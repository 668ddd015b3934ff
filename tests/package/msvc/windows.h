/* The few Win32 declarations the freestanding package host needs, for a build for the MSVC ABI
 * on a machine with no Windows SDK: the types include/DoZurEzu.h uses and the kernel32 and
 * user32 functions the host calls (their import libraries come from kernel32.def and
 * user32.def beside this file). Sizes and conventions are those of the Windows SDK. */
#ifndef DZ_PACKAGE_MSVC_WINDOWS_H
#define DZ_PACKAGE_MSVC_WINDOWS_H

#include <stddef.h>

/* With __stdcall the called function removes its arguments from the stack, with __cdecl the caller
   does. A mismatch between declaration and function would unbalance the stack. */
#define WINAPI __stdcall
#define CALLBACK __stdcall
#define CDECL __cdecl
#define WINUSERAPI __declspec(dllimport)

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
/* long is 32 bits wide in the MSVC ABI, so DWORD and LONG have their Windows size. */
typedef unsigned long DWORD;
typedef unsigned int UINT;
typedef long LONG;
typedef wchar_t WCHAR;
typedef const wchar_t* LPCWSTR;
typedef void* HANDLE;
typedef DWORD COLORREF;
/* WPARAM, LPARAM and LRESULT are as wide as a pointer in Windows. These 32-bit types therefore fit
   a 32-bit build only. */
typedef unsigned int WPARAM;
typedef long LPARAM;
typedef long LRESULT;
typedef unsigned short ATOM;
/* Pointers to distinct structures that are not defined here, so the compiler rejects passing, say,
   an HMENU where an HWND is wanted. */
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HMENU__* HMENU;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__* HBRUSH;

#define TRUE 1
#define FALSE 0

typedef struct tagRECT {
  LONG left, top, right, bottom;
} RECT;
typedef struct tagPOINT {
  LONG x, y;
} POINT;
/* PeekMessageW fills this in, so order and size must match the system's: five 4-byte fields and an
   8-byte point, 28 bytes in a 32-bit build. */
typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG;
typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
/* RegisterClassW reads every field, so those the host does not set have to be here too, and zero. */
typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW;

/* The cast wraps the negative number to 0xFFFFFFF5, the unsigned value GetStdHandle takes. */
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define PM_REMOVE 0x0001
/* Wakes the wait for any kind of queued input or message, so pump_until does not sleep through
   one. */
#define QS_ALLINPUT 0x04FF
#define WS_POPUP 0x80000000L
#define WS_VISIBLE 0x10000000L
#define WS_CLIPCHILDREN 0x02000000L

__declspec(dllimport) HANDLE WINAPI GetStdHandle(DWORD handle);
/* The last parameter is a plain pointer because the host passes only NULL, which spares declaring
   the OVERLAPPED structure. */
__declspec(dllimport) BOOL WINAPI
    WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
__declspec(dllimport) void WINAPI ExitProcess(UINT code);
__declspec(dllimport) DWORD WINAPI GetTickCount(void);
__declspec(dllimport) DWORD WINAPI GetCurrentThreadId(void);
__declspec(dllimport) HMODULE WINAPI GetModuleHandleW(LPCWSTR name);
__declspec(dllimport) LPCWSTR WINAPI GetCommandLineW(void);

WINUSERAPI ATOM WINAPI RegisterClassW(const WNDCLASSW* wc);
WINUSERAPI HWND WINAPI CreateWindowExW(DWORD ex_style,
                                       LPCWSTR class_name,
                                       LPCWSTR title,
                                       DWORD style,
                                       int x,
                                       int y,
                                       int width,
                                       int height,
                                       HWND parent,
                                       HMENU menu,
                                       HINSTANCE instance,
                                       void* param);
WINUSERAPI BOOL WINAPI DestroyWindow(HWND window);
WINUSERAPI LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wp, LPARAM lp);
WINUSERAPI BOOL WINAPI PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
WINUSERAPI BOOL WINAPI TranslateMessage(const MSG* msg);
WINUSERAPI LRESULT WINAPI DispatchMessageW(const MSG* msg);
WINUSERAPI DWORD WINAPI
MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD ms, DWORD mask);
WINUSERAPI BOOL WINAPI GetClientRect(HWND window, RECT* rect);

#endif

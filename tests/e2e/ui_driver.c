/*
 * Finds windows of its own process, sends them messages, feeds them mouse and keyboard input and
 * saves their picture. Texts, plain messages and the menu query share one time limit in
 * SendMessageTimeoutW, so a stuck window thread costs the caller seconds instead of hanging it.
 * The two searches hand a small struct to an enumeration callback, which stores the match and
 * returns FALSE to end the walk. Clicks and ui_chord enter the desktop's input, whereas ui_key
 * posts to one thread's focused control. The waits sleep without pumping messages, so they belong
 * on a thread that owns no windows.
 */
#include "ui_driver.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

enum { kPollMs = 10, kTextTimeoutMs = 3000 };

struct window_search {
  const wchar_t* class_name;
  const wchar_t* caption;
  HWND found;
};

/* size counts characters and must be at least 1, since the first and last places are written
   whatever the outcome. A timeout leaves an empty text; a longer text is cut to size - 1
   characters. */
void ui_text(HWND window, wchar_t* out, int size) {
  DWORD_PTR unused;
  out[0] = L'\0';
  if (!SendMessageTimeoutW(window, WM_GETTEXT, (WPARAM)size, (LPARAM)out, SMTO_ABORTIFHUNG,
                           kTextTimeoutMs, &unused))
    out[0] = L'\0';
  out[size - 1] = L'\0';
}

int ui_set_text(HWND window, const wchar_t* text) {
  DWORD_PTR unused;
  return SendMessageTimeoutW(window, WM_SETTEXT, 0, (LPARAM)text, SMTO_ABORTIFHUNG, kTextTimeoutMs,
                             &unused) != 0;
}

LRESULT ui_send(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, kTextTimeoutMs,
                           &answer))
    return 0;
  return (LRESULT)answer;
}

static BOOL CALLBACK match_window(HWND window, LPARAM param) {
  struct window_search* search = (struct window_search*)param;
  DWORD process = 0;
  wchar_t text[256];
  GetWindowThreadProcessId(window, &process);
  /* The process is compared before any text is asked for, so no WM_GETTEXT goes to windows of
     other programs. */
  if (process != GetCurrentProcessId() || !IsWindowVisible(window))
    return TRUE;
  if (search->class_name) {
    GetClassNameW(window, text, 256);
    if (wcscmp(text, search->class_name) != 0)
      return TRUE;
  }
  if (search->caption) {
    ui_text(window, text, 256);
    if (wcscmp(text, search->caption) != 0)
      return TRUE;
  }
  search->found = window;
  return FALSE;
}

/* The time is tested after a search, so a timeout_ms of 0 still searches once. A caption search
   can wait in ui_text for a busy window thread, so the call may outlast timeout_ms. */
HWND ui_wait_window(const wchar_t* class_name, const wchar_t* caption, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    struct window_search search = {class_name, caption, NULL};
    EnumWindows(match_window, (LPARAM)&search);
    if (search.found)
      return search.found;
    if (GetTickCount() - start >= timeout_ms)
      return NULL;
    Sleep(kPollMs);
  }
}

int ui_wait_gone(HWND window, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  /* A window that still exists but is hidden counts as gone too. */
  while (IsWindow(window) && IsWindowVisible(window)) {
    if (GetTickCount() - start >= timeout_ms)
      return 0;
    Sleep(kPollMs);
  }
  return 1;
}

static void send_mouse(DWORD flags) {
  INPUT input;
  memset(&input, 0, sizeof(input));
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  SendInput(1, &input, sizeof(input));
}

void ui_click(int screen_x, int screen_y, char button) {
  SetCursorPos(screen_x, screen_y);
  send_mouse(button == 'R' ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
  send_mouse(button == 'R' ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
}

static void send_key(WORD virtual_key, int up) {
  INPUT input;
  memset(&input, 0, sizeof(input));
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.wScan = (WORD)MapVirtualKeyW(virtual_key, 0 /* MAPVK_VK_TO_VSC */);
  /* These keys share their scan codes with the numeric keypad; the extended flag marks them as the
     separate keys. */
  switch (virtual_key) {
    case VK_INSERT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
      input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
      break;
    default:
      break;
  }
  if (up)
    input.ki.dwFlags |= KEYEVENTF_KEYUP;
  SendInput(1, &input, sizeof(input));
}

void ui_chord(const WORD* virtual_keys, int count) {
  int i;
  for (i = 0; i < count; ++i)
    send_key(virtual_keys[i], 0);
  for (i = count - 1; i >= 0; --i)
    send_key(virtual_keys[i], 1);
}

int ui_key(HWND window, WORD virtual_key) {
  GUITHREADINFO info;
  UINT scan = MapVirtualKeyW(virtual_key, 0 /* MAPVK_VK_TO_VSC */);
  memset(&info, 0, sizeof(info));
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, NULL), &info) || !info.hwndFocus)
    return 0;
  /* The low word is the repeat count 1 and the scan code sits in bits 16 to 23; bits 30 and 31
     mark a key that was down and is now released. Enter, scan code 0x1C, gives 0x001C0001 and then
     0xC01C0001. */
  return PostMessageW(info.hwndFocus, WM_KEYDOWN, virtual_key, 1 | (scan << 16)) &&
         PostMessageW(info.hwndFocus, WM_KEYUP, virtual_key, 1 | (scan << 16) | 0xC0000000u);
}

struct child_search {
  const wchar_t* class_name;
  const wchar_t* text;
  HWND found;
};

static BOOL CALLBACK match_child(HWND window, LPARAM param) {
  struct child_search* search = (struct child_search*)param;
  wchar_t text[256];
  GetClassNameW(window, text, 256);
  /* Class names are compared without regard to case here, unlike in match_window. The same buffer
     then takes the text. */
  if (_wcsicmp(text, search->class_name) != 0)
    return TRUE;
  ui_text(window, text, 256);
  if (wcscmp(text, search->text) != 0)
    return TRUE;
  search->found = window;
  return FALSE;
}

HWND ui_child_with_text(HWND dialog, const wchar_t* class_name, const wchar_t* text) {
  struct child_search search = {class_name, text, NULL};
  EnumChildWindows(dialog, match_child, (LPARAM)&search);
  return search.found;
}

HMENU ui_popup_menu(HWND menu_window) {
  DWORD_PTR menu = 0;
  if (!SendMessageTimeoutW(menu_window, 0x01E1 /* MN_GETHMENU */, 0, 0, SMTO_ABORTIFHUNG,
                           kTextTimeoutMs, &menu))
    return NULL;
  return (HMENU)menu;
}

int ui_menu_index(HMENU menu, const wchar_t* label) {
  int count = GetMenuItemCount(menu);
  int i;
  for (i = 0; i < count; ++i) {
    wchar_t text[256];
    /* The label must equal the stored text in full, with any "&" and any tab and shortcut after
       it. Separators have no text and are passed over. */
    if (GetMenuStringW(menu, (UINT)i, text, 256, MF_BYPOSITION) > 0 && wcscmp(text, label) == 0)
      return i;
  }
  return -1;
}

int ui_save_screenshot(HWND window, const wchar_t* path) {
  RECT rect;
  int width, height, ok = 0;
  HDC screen, memory;
  HBITMAP bitmap;
  BITMAPINFOHEADER info;
  BITMAPFILEHEADER file;
  DWORD row, bytes;
  BYTE* pixels;
  FILE* out;
  /* The picture is copied from the screen, so the window must have painted before the copy, and
     whatever covers it is copied as well. */
  RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  if (!GetWindowRect(window, &rect))
    return 0;
  width = rect.right - rect.left;
  height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0)
    return 0;
  screen = GetDC(NULL);
  memory = CreateCompatibleDC(screen);
  bitmap = CreateCompatibleBitmap(screen, width, height);
  SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  memset(&info, 0, sizeof(info));
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  /* BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets (15 + 3) &
     ~3 = 16. */
  row = ((DWORD)width * 3 + 3) & ~3u;
  bytes = row * (DWORD)height;
  pixels = (BYTE*)HeapAlloc(GetProcessHeap(), 0, bytes);
  if (pixels && GetDIBits(memory, bitmap, 0, (UINT)height, pixels, (BITMAPINFO*)&info,
                          DIB_RGB_COLORS) == height) {
    memset(&file, 0, sizeof(file));
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + bytes;
    out = _wfopen(path, L"wb");
    if (out) {
      ok = fwrite(&file, sizeof(file), 1, out) == 1 && fwrite(&info, sizeof(info), 1, out) == 1 &&
           fwrite(pixels, 1, bytes, out) == bytes;
      /* fclose comes first in the expression so that the file is closed even after a failed write;
         its result counts because buffered bytes may be written only then. */
      ok = fclose(out) == 0 && ok;
    }
  }
  if (pixels)
    HeapFree(GetProcessHeap(), 0, pixels);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(NULL, screen);
  return ok;
}

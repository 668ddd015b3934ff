/* Drives and reads windows as a user and a screen reader would: mouse input through
 * SendInput, windows found by class and caption, control texts, pop-up menus, and screenshots.
 * Meant for a driver thread of the host while its main thread runs the message loop (the
 * library's dialogs run modally there). Plain C on Win32. */
#ifndef DZ_E2E_UI_DRIVER_H
#define DZ_E2E_UI_DRIVER_H

#include <windows.h>

/* A visible top-level window of this process with that class (NULL: any) and caption (NULL:
 * any), waited for up to timeout_ms; NULL when none came. */
HWND ui_wait_window(const wchar_t* class_name, const wchar_t* caption, DWORD timeout_ms);
/* Waits up to timeout_ms until the window is gone; 1 when it is. */
int ui_wait_gone(HWND window, DWORD timeout_ms);

/* A button press and release at a screen point (button: 'L' or 'R'). */
void ui_click(int screen_x, int screen_y, char button);
/* A key press and release (virtual key) for the control that has the keyboard focus in the
 * thread of `window`, posted to it as the keyboard would (whichever window of the desktop is
 * in front). 0 when that thread has no focus. */
int ui_key(HWND window, WORD virtual_key);

/* Keys pressed together through SendInput, as a keyboard gives them: each key down in order,
 * then each up in reverse order (e.g. VK_CONTROL, 'V'). Whichever window has the keyboard
 * focus of the desktop gets them. */
void ui_chord(const WORD* virtual_keys, int count);

/* The text of a window (WM_GETTEXT, through the window's thread). */
void ui_text(HWND window, wchar_t* out, int size);
/* Sets it as typing does not (WM_SETTEXT); 1 when the window's thread answered. */
int ui_set_text(HWND window, const wchar_t* text);
/* Sends a message and gives its answer, or 0 when the window's thread did not answer in time. */
LRESULT ui_send(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
/* The first child of a dialog whose class is class_name and whose text is text; NULL if none. */
HWND ui_child_with_text(HWND dialog, const wchar_t* class_name, const wchar_t* text);

/* The menu of an open pop-up menu window (class "#32768"), or NULL. */
HMENU ui_popup_menu(HWND menu_window);
/* The position of the item with that label in a menu, or -1. */
int ui_menu_index(HMENU menu, const wchar_t* label);

/* Has the window and its children painted now, then saves what the screen shows of it as a
 * 24-bit BMP file; 1 on success. */
int ui_save_screenshot(HWND window, const wchar_t* path);

#endif

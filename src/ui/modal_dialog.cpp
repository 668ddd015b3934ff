/*
 * Runs a dialog template modally and hands its messages to a C++ object. RunModal passes the
 * object as the creation parameter, DialogProc stores it in the dialog's DWLP_USER slot on
 * WM_INITDIALOG and finds it there until WM_NCDESTROY clears the slot. Commands go to the derived
 * class, which calls EndDialog; the value given there is what RunModal returns.
 */
#include "ui/modal_dialog.h"

#include <commctrl.h>

#include "log/logger.h"
#include "ui/module_handle.h"

#include <fmt/format.h>

namespace dz {

namespace ui {
namespace {

constexpr UINT_PTR kEditSubclassId = 0x445A4544;  // "DZED"

LRESULT CALLBACK
EditProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id, DWORD_PTR select_all) {
  // The high bit of GetKeyState is set while the key is held down.
  if (message == WM_KEYDOWN && select_all && wparam == 'A' && (GetKeyState(VK_CONTROL) & 0x8000)) {
    SendMessageW(hwnd, EM_SETSEL, 0, -1);
    SendMessageW(hwnd, EM_SCROLLCARET, 0, 0);
  } else if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, &EditProc, id);
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

}  // namespace

INT_PTR ModalDialog::RunModal(int resource_id, HWND owner) {
  const INT_PTR result = DialogBoxParamW(CurrentModule(), MAKEINTRESOURCEW(resource_id), owner,
                                         &DialogProc, reinterpret_cast<LPARAM>(this));
  // DialogBoxParamW returns -1 on failure but 0 for an invalid owner, and 0 can also be a value
  // given to EndDialog. A 0 therefore counts as a failure only together with an error code.
  if (result == -1 || result == 0) {
    const DWORD error = GetLastError();
    if (result == -1 || error != ERROR_SUCCESS) {
      riveve::log::Logger::get("")->error(
          fmt::format("dialog {} could not be shown, error={}", resource_id, error));
      return -1;
    }
  }
  return result;
}

INT_PTR CALLBACK ModalDialog::DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<ModalDialog*>(lparam);
    // Stored before OnInitDialog runs, because setting the text of an edit control there already
    // sends WM_COMMAND back into this procedure.
    SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
    self->hwnd_ = hwnd;
    const BOOL result = self->OnInitDialog();
    // Shown at once, not only when the thread's queue first runs empty: a busy home thread
    // would keep it hidden.
    ShowWindow(hwnd, SW_SHOW);
    return result;
  }
  // Still null for messages that come before WM_INITDIALOG, such as WM_SETFONT.
  auto* self = reinterpret_cast<ModalDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (!self)
    return FALSE;
  if (message == WM_COMMAND)
    return self->OnCommand(LOWORD(wparam), HIWORD(wparam)) ? TRUE : FALSE;
  if (message == WM_NCDESTROY) {
    self->hwnd_ = nullptr;
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
  }
  return FALSE;
}

void ModalDialog::CenterWindow() {
  RECT dialog = {};
  if (!GetWindowRect(hwnd_, &dialog))
    return;
  const HWND owner = GetWindow(hwnd_, GW_OWNER);
  RECT area = {};
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
    GetWindowRect(owner, &area);
  } else {
    MONITORINFO info = {sizeof(info)};
    HMONITOR monitor = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST);
    if (!monitor || !GetMonitorInfoW(monitor, &info))
      return;
    area = info.rcWork;
  }
  const int width = dialog.right - dialog.left;
  const int height = dialog.bottom - dialog.top;
  // An owner reaching from 100 to 900 and a dialog 300 wide give x = 100 + (800 - 300) / 2 = 350.
  int x = area.left + (area.right - area.left - width) / 2;
  int y = area.top + (area.bottom - area.top - height) / 2;
  // Keep it on the monitor's work area.
  MONITORINFO info = {sizeof(info)};
  if (GetMonitorInfoW(MonitorFromRect(&area, MONITOR_DEFAULTTONEAREST), &info)) {
    const RECT& work = info.rcWork;
    if (x + width > work.right)
      x = work.right - width;
    if (y + height > work.bottom)
      y = work.bottom - height;
    // Left and top are corrected last, so a dialog larger than the work area keeps its top left
    // corner visible and runs over on the right and at the bottom.
    if (x < work.left)
      x = work.left;
    if (y < work.top)
      y = work.top;
  }
  SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ModalDialog::EndDialog(INT_PTR result) {
  if (hwnd_)
    ::EndDialog(hwnd_, result);
}

bool SubclassEdit(HWND edit, bool select_all_on_ctrl_a) {
  // The flag travels as the subclass's reference data and reaches EditProc as select_all.
  return edit && SetWindowSubclass(edit, &EditProc, kEditSubclassId, select_all_on_ctrl_a ? 1 : 0);
}

}  // namespace ui

}  // namespace dz

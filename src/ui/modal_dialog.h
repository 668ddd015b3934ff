// A modal dialog from a template of the library's resources, behind a C++ object.
#pragma once

#include <windows.h>

namespace dz {

namespace ui {

class ModalDialog {
 public:
  ModalDialog(const ModalDialog&) = delete;
  ModalDialog& operator=(const ModalDialog&) = delete;

  // Runs dialog `resource_id` of the library module modally with `owner` (may be null) and
  // returns how it ended (IDOK, IDCANCEL), or -1 when it could not be created (logged). The
  // modal loop dispatches the calling thread's messages meanwhile.
  INT_PTR RunModal(int resource_id, HWND owner);

  HWND hwnd() const { return hwnd_; }

 protected:
  ModalDialog() = default;
  virtual ~ModalDialog() = default;

  // WM_INITDIALOG; the result is that of the message (TRUE: the dialog sets the default focus).
  virtual BOOL OnInitDialog() = 0;
  // WM_COMMAND of a control or an accelerator; true when handled.
  virtual bool OnCommand(WORD id, WORD code) = 0;

  // Centres the dialog on its owner when the owner is visible, otherwise in the work area of the
  // nearest monitor.
  void CenterWindow();
  void EndDialog(INT_PTR result);

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  HWND hwnd_ = nullptr;
};

// Subclasses edit control `edit`; with `select_all_on_ctrl_a` Ctrl+A selects its whole text.
// Keys always go on to the control. False when it could not be subclassed.
bool SubclassEdit(HWND edit, bool select_all_on_ctrl_a);

}  // namespace ui

}  // namespace dz

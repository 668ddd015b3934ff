/*
 * Shows one address in an edit control of a centred dialog and returns the id of the command that
 * closed it.
 */
#include "ui/url_info_dialog.h"

#include "ui/resource.h"

namespace dz {

namespace ui {

INT_PTR CUrlInfoDlg::DoModal(HWND owner) {
  return RunModal(IDD_URL_INFO, owner);
}

BOOL CUrlInfoDlg::OnInitDialog() {
  CenterWindow();
  HWND edit = GetDlgItem(hwnd(), IDC_URL_EDIT);
  SubclassEdit(edit, /*select_all_on_ctrl_a=*/true);
  SetWindowTextW(edit, url_.c_str());
  HideCaret(edit);
  return TRUE;
}

bool CUrlInfoDlg::OnCommand(WORD id, WORD code) {
  // The dialog manager reports Escape and the close box as IDCANCEL.
  if (id == IDOK || id == IDCANCEL) {
    EndDialog(id);
    return true;
  }
  return false;
}

}  // namespace ui

}  // namespace dz

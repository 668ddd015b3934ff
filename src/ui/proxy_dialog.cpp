/*
 * Fills a modal proxy credentials dialog from the object's strings and, on IDOK, copies the typed
 * user name and password back, so the caller sets the strings before the run and reads them
 * afterwards.
 */
#include "ui/proxy_dialog.h"

#include "ui/resource.h"

namespace dz {

namespace ui {
namespace {

// The text of control `id`, at most 1023 characters.
std::wstring ControlText(HWND dialog, int id) {
  wchar_t buffer[1024] = {};
  GetDlgItemTextW(dialog, id, buffer, 1024);
  std::wstring text = buffer;
  // The buffer may have held the password; unlike memset, this wipe is not optimised away.
  SecureZeroMemory(buffer, sizeof(buffer));
  return text;
}

}  // namespace

INT_PTR CIEProxyDlg::DoModal(HWND owner) {
  return RunModal(IDD_PROXY_CREDENTIALS, owner);
}

BOOL CIEProxyDlg::OnInitDialog() {
  CenterWindow();
  // Paired by index with texts, so both lists must keep the same order.
  const int edits[] = {IDC_PROXY_ADDRESS, IDC_PROXY_PORT, IDC_PROXY_USER, IDC_PROXY_PASSWORD};
  const std::wstring* texts[] = {&host_, &port_, &username_, &password_};
  for (int i = 0; i < 4; ++i) {
    HWND edit = GetDlgItem(hwnd(), edits[i]);
    SubclassEdit(edit, /*select_all_on_ctrl_a=*/false);
    SetWindowTextW(edit, texts[i]->c_str());
  }
  if (on_open_ && !on_open_(hwnd()))
    EndDialog(IDCANCEL);
  // The dialog manager focuses the first tab stop: the OK button.
  return TRUE;
}

bool CIEProxyDlg::OnCommand(WORD id, WORD code) {
  if (id == IDOK) {
    // An emptied field keeps the earlier value: erasing "bob" leaves username_ as "bob".
    std::wstring user = ControlText(hwnd(), IDC_PROXY_USER);
    if (!user.empty())
      username_ = std::move(user);
    std::wstring password = ControlText(hwnd(), IDC_PROXY_PASSWORD);
    if (!password.empty())
      password_ = std::move(password);
    EndDialog(IDOK);
    return true;
  }
  if (id == IDCANCEL) {
    EndDialog(IDCANCEL);
    return true;
  }
  return false;
}

}  // namespace ui

}  // namespace dz

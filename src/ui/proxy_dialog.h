// CIEProxyDlg: user name and password for a proxy that asks for them (dialog
// IDD_PROXY_CREDENTIALS). Host and port are shown read-only.
#pragma once

#include <functional>
#include <string>

#include "ui/modal_dialog.h"

namespace dz {

namespace ui {

class CIEProxyDlg : public ModalDialog {
 public:
  CIEProxyDlg() = default;

  // Runs the dialog on the calling thread. IDOK: a field that was not left empty replaced
  // username_ or password_ (at most 1023 characters each); IDCANCEL: both are unchanged.
  INT_PTR DoModal(HWND owner);

  std::wstring host_;
  std::wstring port_;
  std::wstring username_;
  std::wstring password_;
  // Told the dialog's window once it is filled in; false ends the dialog at once with IDCANCEL.
  // The dialog ends the same way when its window gets WM_COMMAND IDCANCEL from any thread.
  std::function<bool(HWND)> on_open_;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code) override;
};

}  // namespace ui

}  // namespace dz

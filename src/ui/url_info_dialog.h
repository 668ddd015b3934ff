// CUrlInfoDlg: the address of a frame, read-only and selectable (dialog IDD_URL_INFO).
#pragma once

#include <string>

#include "ui/modal_dialog.h"

namespace dz {

namespace ui {

class CUrlInfoDlg : public ModalDialog {
 public:
  explicit CUrlInfoDlg(std::wstring url) : url_(std::move(url)) {}

  // Runs the dialog on the calling thread; Enter, Escape and the close box end it.
  INT_PTR DoModal(HWND owner);

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code) override;

 private:
  std::wstring url_;
};

}  // namespace ui

}  // namespace dz

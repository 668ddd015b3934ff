// The engine's own page dialogs, shown when the client does not handle a dialog: a message box
// for alert, confirm and beforeunload, and a small input dialog (built in memory, no resources)
// for prompt. Modal to |owner|; run on the UI thread (its posted tasks keep running).
#pragma once

#include <windows.h>

#include <string>

namespace dzengine {

enum class PageDialogKind { kAlert, kConfirm, kPrompt, kBeforeUnload };

struct PageDialogAnswer {
  bool accepted = false;
  std::wstring input;  // prompt only
};

// The dialog's caption for a page at |origin| ("<origin> says").
std::wstring PageDialogCaption(const std::wstring& origin);

PageDialogAnswer RunDefaultPageDialog(HWND owner,
                                      PageDialogKind kind,
                                      const std::wstring& caption,
                                      const std::wstring& message,
                                      const std::wstring& default_input);

// Control ids of the prompt dialog (for tests and accessibility tools).
constexpr int kPromptMessageId = 1001;
constexpr int kPromptInputId = 1002;

}  // namespace dzengine

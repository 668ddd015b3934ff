/*
 * Shows the engine's own dialogs for a page and returns the user's answer. Alert, confirm and
 * before-unload use MessageBoxW; a prompt needs a text field, so RunPrompt lays out a dialog
 * template in memory and runs it with PromptProc. The two share a PromptState on RunPrompt's
 * stack, which is sound because the dialog is modal and ends before RunPrompt returns.
 */
#include "src/features/dialogs/jsdialog_default.h"

#include <vector>

namespace dzengine {
namespace {

// An in-memory dialog template: DLGTEMPLATE, its items, each DWORD aligned.
class DialogTemplate {
 public:
  DialogTemplate(DWORD style, const wchar_t* title, short width, short height) {
    DLGTEMPLATE head = {};
    // DS_SETFONT tells Windows to expect a point size and a face name after the title; the two
    // appends at the end supply them.
    head.style = style | DS_SETFONT;
    head.cx = width;
    head.cy = height;
    Append(&head, sizeof(head));
    // Kept as an offset because bytes_ may move as it grows; AddItem raises the item count stored
    // there.
    count_at_ = offsetof(DLGTEMPLATE, cdit);
    AppendWord(0);  // no menu
    AppendWord(0);  // default class
    AppendString(title);
    AppendWord(9);  // point size
    AppendString(L"MS Shell Dlg");
  }

  void AddItem(DWORD style,
               short x,
               short y,
               short cx,
               short cy,
               WORD id,
               WORD atom,
               const wchar_t* text) {
    // Windows expects each item on a DWORD boundary. An item with empty text takes 18 + 2 + 2 + 2
    // + 2 = 26 bytes, so 2 bytes of padding precede the next one.
    Align();
    DLGITEMTEMPLATE item = {};
    item.style = style | WS_CHILD | WS_VISIBLE;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    item.id = id;
    Append(&item, sizeof(item));
    // 0xFFFF announces that the class is given as an atom rather than as a name.
    AppendWord(0xFFFF);
    AppendWord(atom);
    AppendString(text);
    AppendWord(0);  // no creation data
    WORD count = 0;
    memcpy(&count, bytes_.data() + count_at_, sizeof(count));
    ++count;
    memcpy(bytes_.data() + count_at_, &count, sizeof(count));
  }

  // Rounds the size up to whole DWORDs: 26 bytes need (26 + 3) / 4 = 7 of them. The pointer is
  // good until the next get() or the end of this object.
  const DLGTEMPLATE* get() {
    data_.assign((bytes_.size() + 3) / 4, 0);
    memcpy(data_.data(), bytes_.data(), bytes_.size());
    return reinterpret_cast<const DLGTEMPLATE*>(data_.data());
  }

 private:
  void Append(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void AppendWord(WORD word) { Append(&word, sizeof(word)); }
  // The terminating null is copied too, since it marks where each string of the template ends.
  void AppendString(const wchar_t* text) { Append(text, (wcslen(text) + 1) * sizeof(wchar_t)); }
  void Align() {
    while (bytes_.size() % 4)
      bytes_.push_back(0);
  }

  std::vector<unsigned char> bytes_;
  std::vector<DWORD> data_;  // DWORD aligned copy handed to Windows
  size_t count_at_ = 0;
};

constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;

// The two pointers borrow RunPrompt's arguments; input is filled only when OK is pressed.
struct PromptState {
  const std::wstring* message;
  const std::wstring* default_input;
  std::wstring input;
};

INT_PTR CALLBACK PromptProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      // Stored in the dialog, because lparam brings the state with this message only and
      // WM_COMMAND needs it later.
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      auto* state = reinterpret_cast<PromptState*>(lparam);
      SetDlgItemTextW(dialog, kPromptMessageId, state->message->c_str());
      SetDlgItemTextW(dialog, kPromptInputId, state->default_input->c_str());
      HWND edit = GetDlgItem(dialog, kPromptInputId);
      // Selects the whole default text, so that typing replaces it.
      SendMessageW(edit, EM_SETSEL, 0, -1);
      SetFocus(edit);
      return FALSE;  // focus set here
    }
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      if (id == IDOK) {
        auto* state = reinterpret_cast<PromptState*>(GetWindowLongPtrW(dialog, DWLP_USER));
        HWND edit = GetDlgItem(dialog, kPromptInputId);
        const int length = GetWindowTextLengthW(edit);
        // One character more for the null that GetWindowTextW writes: "abc" has length 3, is read
        // into 4 and cut back to 3.
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        GetWindowTextW(edit, &text[0], length + 1);
        text.resize(static_cast<size_t>(length));
        if (state)
          state->input = std::move(text);
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      // Esc and the caption's close button arrive here as IDCANCEL too.
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

PageDialogAnswer RunPrompt(HWND owner,
                           const std::wstring& caption,
                           const std::wstring& message,
                           const std::wstring& default_input) {
  // Sizes are in dialog units. The margin is 8 on both sides: the fields span 8 to 252, and the
  // Cancel button ends at 202 + 50 = 252 as well.
  DialogTemplate dialog(DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                        caption.c_str(), 260, 92);
  // SS_NOPREFIX shows an ampersand in the page's message as it is instead of underlining the next
  // letter.
  dialog.AddItem(SS_LEFT | SS_NOPREFIX, 8, 8, 244, 36, kPromptMessageId, kStaticAtom, L"");
  dialog.AddItem(ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, 48, 244, 14, kPromptInputId,
                 kEditAtom, L"");
  dialog.AddItem(BS_DEFPUSHBUTTON | WS_TABSTOP, 144, 70, 50, 14, IDOK, kButtonAtom, L"OK");
  dialog.AddItem(BS_PUSHBUTTON | WS_TABSTOP, 202, 70, 50, 14, IDCANCEL, kButtonAtom, L"Cancel");
  PromptState state{&message, &default_input, std::wstring()};
  const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog.get(), owner,
                                                 PromptProc, reinterpret_cast<LPARAM>(&state));
  PageDialogAnswer answer;
  // A dialog that could not be created returns something other than IDOK, so it counts as
  // cancelled, with an empty input.
  answer.accepted = result == IDOK;
  if (answer.accepted)
    answer.input = std::move(state.input);
  return answer;
}

}  // namespace

std::wstring PageDialogCaption(const std::wstring& origin) {
  return origin.empty() ? std::wstring(L"This page says") : origin + L" says";
}

PageDialogAnswer RunDefaultPageDialog(HWND owner,
                                      PageDialogKind kind,
                                      const std::wstring& caption,
                                      const std::wstring& message,
                                      const std::wstring& default_input) {
  // An owner window that has been destroyed meanwhile is replaced by none, so the dialog can still
  // be shown.
  if (owner && !IsWindow(owner))
    owner = nullptr;
  PageDialogAnswer answer;
  switch (kind) {
    case PageDialogKind::kAlert:
      MessageBoxW(owner, message.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
      // An alert has only one button, so it counts as accepted however it was closed.
      answer.accepted = true;
      break;
    case PageDialogKind::kConfirm:
      answer.accepted = MessageBoxW(owner, message.c_str(), caption.c_str(),
                                    MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
      break;
    case PageDialogKind::kBeforeUnload:
      // The page's own message is left out here in favour of a fixed text.
      answer.accepted =
          MessageBoxW(owner, L"Leave this page?\n\nChanges that you made may not be saved.",
                      caption.c_str(), MB_OKCANCEL | MB_ICONWARNING) == IDOK;
      break;
    case PageDialogKind::kPrompt:
      answer = RunPrompt(owner, caption, message, default_input);
      break;
  }
  return answer;
}

}  // namespace dzengine

/*
 * Runs the system colour dialog for a colour value and converts between "#rrggbb" text and
 * COLORREF. RunColorChooser passes a HookState through the dialog's custom data; the hook uses it
 * to publish the dialog's window and to place it beside the anchor. That published handle is what
 * CloseColorChooser needs to cancel the dialog while RunColorChooser is still blocked.
 */
#include "src/features/popups/color_chooser.h"

#include <commdlg.h>

#include <cstdio>

#include "src/features/popups/popup_placement.h"

namespace dzengine {
namespace popups {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

struct HookState {
  RECT anchor;
  HWND* dialog;
};

// The colours the person kept in the dialog's custom row, for the rest of the run.
COLORREF g_custom_colors[16] = {};

// For WM_INITDIALOG, lparam is the CHOOSECOLORW given to ChooseColorW, so lCustData leads back to
// the caller's state. Returning 0 leaves each message to the dialog's own handling.
UINT_PTR CALLBACK ChooserHook(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    const auto* choose = reinterpret_cast<const CHOOSECOLORW*>(lparam);
    const auto* state = reinterpret_cast<const HookState*>(choose->lCustData);
    if (state) {
      if (state->dialog)
        *state->dialog = dialog;
      RECT frame = {};
      GetWindowRect(dialog, &frame);
      const RECT place = PlaceBeside(state->anchor, frame.right - frame.left,
                                     frame.bottom - frame.top, WorkAreaOf(dialog), false);
      SetWindowPos(dialog, nullptr, place.left, place.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  return 0;
}

}  // namespace

// "#1a2B3c" gives 1*16+10 = 26, then 43 and 60. On failure the output is left untouched, which
// RunColorChooser relies on.
bool ParseCssColor(const std::string& value, COLORREF* color) {
  if (value.size() != 7 || value[0] != '#')
    return false;
  int channels[3] = {};
  for (int i = 0; i < 3; ++i) {
    const int high = HexDigit(value[1 + 2 * i]);
    const int low = HexDigit(value[2 + 2 * i]);
    if (high < 0 || low < 0)
      return false;
    channels[i] = high * 16 + low;
  }
  *color = RGB(channels[0], channels[1], channels[2]);
  return true;
}

std::string FormatCssColor(COLORREF color) {
  // Exactly seven characters and the terminating zero.
  char buffer[8] = {};
  snprintf(buffer, sizeof(buffer), "#%02x%02x%02x", GetRValue(color), GetGValue(color),
           GetBValue(color));
  return buffer;
}

std::string RunColorChooser(HWND owner,
                            const RECT& anchor,
                            const std::string& value,
                            HWND* dialog) {
  // Can live on the stack because ChooseColorW returns only after the dialog has ended.
  HookState state = {anchor, dialog};
  CHOOSECOLORW choose = {};
  choose.lStructSize = sizeof(choose);
  choose.hwndOwner = owner && IsWindow(owner) ? GetAncestor(owner, GA_ROOT) : nullptr;
  COLORREF initial = RGB(0, 0, 0);
  // The result is ignored on purpose: an unreadable value starts the dialog at black.
  ParseCssColor(value, &initial);
  choose.rgbResult = initial;
  choose.lpCustColors = g_custom_colors;
  choose.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ENABLEHOOK;
  choose.lpfnHook = &ChooserHook;
  choose.lCustData = reinterpret_cast<LPARAM>(&state);
  const BOOL chosen = ChooseColorW(&choose);
  if (dialog)
    *dialog = nullptr;
  return chosen ? FormatCssColor(choose.rgbResult) : std::string();
}

// Posts a click on Cancel instead of destroying the window, so ChooseColorW returns normally and
// RunColorChooser gives an empty string.
void CloseColorChooser(HWND dialog) {
  if (dialog && IsWindow(dialog))
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

}  // namespace popups
}  // namespace dzengine

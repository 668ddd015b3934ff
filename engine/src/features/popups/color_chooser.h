// The colour input's picker: the system's colour dialog, placed beside the input.
#pragma once

#include <windows.h>

#include <string>

namespace dzengine {
namespace popups {

// "#rrggbb" (either case) as a COLORREF; false for anything else.
bool ParseCssColor(const std::string& value, COLORREF* color);
// The value a colour input takes for |color|: "#rrggbb", lower case.
std::string FormatCssColor(COLORREF color);

// Runs the colour dialog for |value| beside |anchor| (screen), owned by |owner|'s top-level
// window, and gives the chosen value, or empty when it was cancelled. Blocks in the dialog's
// modal loop (the thread's posted tasks keep running). |dialog| (may be null) holds the
// dialog's window while it is open, so that it can be closed from outside (CloseColorChooser).
std::string RunColorChooser(HWND owner, const RECT& anchor, const std::string& value, HWND* dialog);
// Ends a running colour dialog as cancelled.
void CloseColorChooser(HWND dialog);

}  // namespace popups
}  // namespace dzengine

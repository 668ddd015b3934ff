// The Windows clipboard: plain text in and out. UI thread (the clipboard is opened for a window
// of it).
#pragma once

#include <windows.h>

#include <string>

namespace dzengine {

// Whether the clipboard holds text.
bool ClipboardHasText();
// Replaces the clipboard's content with |text|. False when the clipboard could not be opened or
// set.
bool SetClipboardText(HWND window, const std::wstring& text);
// The clipboard's text; empty when it holds none or could not be opened.
std::wstring GetClipboardText(HWND window);

}  // namespace dzengine

#include "src/features/clipboard/windows_clipboard.h"

#include <cstring>

namespace dzengine {
namespace {

// The clipboard is opened for |window| and closed again whatever happens.
class ClipboardScope {
 public:
  explicit ClipboardScope(HWND window) {
    for (int attempt = 0; attempt < 5 && !open_; ++attempt) {
      open_ = OpenClipboard(window) != 0;
      if (!open_)
        Sleep(10);
    }
  }
  ~ClipboardScope() {
    if (open_)
      CloseClipboard();
  }
  ClipboardScope(const ClipboardScope&) = delete;
  ClipboardScope& operator=(const ClipboardScope&) = delete;
  bool open() const { return open_; }

 private:
  bool open_ = false;
};

}  // namespace

bool ClipboardHasText() {
  return IsClipboardFormatAvailable(CF_UNICODETEXT) != 0;
}

bool SetClipboardText(HWND window, const std::wstring& text) {
  ClipboardScope clipboard(window);
  if (!clipboard.open())
    return false;
  EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory)
    return false;
  if (void* data = GlobalLock(memory)) {
    memcpy(data, text.c_str(), bytes);
    GlobalUnlock(memory);
  }
  if (!SetClipboardData(CF_UNICODETEXT, memory)) {
    GlobalFree(memory);
    return false;
  }
  return true;  // the clipboard owns the memory now
}

std::wstring GetClipboardText(HWND window) {
  ClipboardScope clipboard(window);
  if (!clipboard.open())
    return std::wstring();
  HANDLE memory = GetClipboardData(CF_UNICODETEXT);
  if (!memory)
    return std::wstring();
  std::wstring text;
  if (const auto* data = static_cast<const wchar_t*>(GlobalLock(memory))) {
    text = data;
    GlobalUnlock(memory);
  }
  return text;
}

}  // namespace dzengine

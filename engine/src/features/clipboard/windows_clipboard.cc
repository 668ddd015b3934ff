/*
 * Reads and writes the Windows clipboard as Unicode text and HTML, and repeats an attempt while
 * another program holds it. Small owner classes close the clipboard, unlock its memory and free
 * what it did not take, so early returns need no clean-up. A read or write makes one attempt and
 * reports busy when the clipboard will not open; RetryWhileBusy wraps such an attempt and passes
 * the final status to a callback.
 */
#include "src/features/clipboard/windows_clipboard.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/engine_log.h"
#include "src/features/clipboard/clipboard_formats.h"

namespace dzengine {
namespace {

UINT HtmlFormat() {
  // Windows gives the same number to every program that registers this name, so one registration
  // per process is enough.
  static const UINT format = RegisterClipboardFormatW(L"HTML Format");
  return format;
}

// The clipboard, opened for |window| and closed again whatever happens.
class OpenedClipboard {
 public:
  explicit OpenedClipboard(HWND window) : open_(window && OpenClipboard(window) != 0) {}
  ~OpenedClipboard() {
    if (open_)
      CloseClipboard();
  }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  bool open() const { return open_; }

 private:
  const bool open_;
};

// A locked clipboard handle: its bytes and their number, as the memory block has them.
class LockedData {
 public:
  // The members are set in the order they are declared: size_ depends on data_, so data_ must stay
  // before it.
  explicit LockedData(HANDLE memory)
      : memory_(memory),
        data_(memory ? GlobalLock(memory) : nullptr),
        size_(data_ ? GlobalSize(memory) : 0) {}
  ~LockedData() {
    if (data_)
      GlobalUnlock(memory_);
  }
  LockedData(const LockedData&) = delete;
  LockedData& operator=(const LockedData&) = delete;
  const void* data() const { return data_; }
  // The block may be larger than what was stored in it, so readers must look for the terminator
  // themselves.
  size_t size() const { return size_; }

 private:
  HANDLE memory_;
  void* data_;
  size_t size_;
};

// Memory for SetClipboardData, freed unless the clipboard took it.
class ClipboardMemory {
 public:
  // SetClipboardData needs movable memory, and the block must be unlocked before it is handed
  // over.
  ClipboardMemory(const void* bytes, size_t size) : memory_(GlobalAlloc(GMEM_MOVEABLE, size)) {
    if (!memory_)
      return;
    void* data = GlobalLock(memory_);
    if (!data) {
      GlobalFree(memory_);
      memory_ = nullptr;
      return;
    }
    memcpy(data, bytes, size);
    GlobalUnlock(memory_);
  }
  ~ClipboardMemory() {
    if (memory_)
      GlobalFree(memory_);
  }
  ClipboardMemory(const ClipboardMemory&) = delete;
  ClipboardMemory& operator=(const ClipboardMemory&) = delete;
  // Hands the memory to the clipboard as |format|; false when it did not take it.
  bool SetAs(UINT format) {
    // On failure the handle is kept, so the destructor frees it.
    if (!memory_ || !SetClipboardData(format, memory_))
      return false;
    memory_ = nullptr;  // the clipboard owns it now
    return true;
  }

 private:
  HGLOBAL memory_;
};

void RetryStep(std::shared_ptr<std::function<ClipboardStatus()>> attempt,
               std::shared_ptr<std::function<void(ClipboardStatus)>> done,
               int attempts_left) {
  const ClipboardStatus status = (*attempt)();
  // With 3 attempts left, a clipboard that stays busy is tried three times, then done gets kBusy.
  // It gets kBusy at once if the next task cannot be posted. The shared pointers keep both
  // callbacks alive between tasks.
  if (status != ClipboardStatus::kBusy || attempts_left <= 1 ||
      !CefPostDelayedTask(TID_UI, CefCreateClosureTask([attempt, done, attempts_left] {
                            RetryStep(attempt, done, attempts_left - 1);
                          }),
                          kClipboardRetryDelayMs)) {
    (*done)(status);
  }
}

}  // namespace

const char* ClipboardStatusText(ClipboardStatus status) {
  switch (status) {
    case ClipboardStatus::kOk:
      return "done";
    case ClipboardStatus::kBusy:
      return "held open by another program";
    case ClipboardStatus::kTooLarge:
      return "too large";
    case ClipboardStatus::kFailed:
    default:
      return "refused";
  }
}

bool WindowsClipboardHasContent() {
  return IsClipboardFormatAvailable(CF_UNICODETEXT) != 0 ||
         IsClipboardFormatAvailable(HtmlFormat()) != 0;
}

ClipboardStatus ReadWindowsClipboard(HWND window,
                                     size_t max_text_units,
                                     size_t max_html_bytes,
                                     ClipboardContent* content) {
  *content = ClipboardContent();
  if (!window)
    return ClipboardStatus::kFailed;
  OpenedClipboard clipboard(window);
  // Any failure to open counts as busy, which makes RetryWhileBusy try again.
  if (!clipboard.open())
    return ClipboardStatus::kBusy;
  if (IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    LockedData text(GetClipboardData(CF_UNICODETEXT));
    if (text.data()) {
      const auto* units = static_cast<const wchar_t*>(text.data());
      const size_t capacity = text.size() / sizeof(wchar_t);
      size_t length = 0;
      // Stops at the end of the block even without a terminator. With a limit of 3, "abcd" fails
      // at its fourth unit, and content stays empty.
      while (length < capacity && units[length] != L'\0') {
        if (++length > max_text_units)
          return ClipboardStatus::kTooLarge;
      }
      content->text.assign(units, length);
      content->has_text = true;
    }
  }
  if (IsClipboardFormatAvailable(HtmlFormat())) {
    LockedData html(GetClipboardData(HtmlFormat()));
    if (html.data()) {
      const auto* bytes = static_cast<const char*>(html.data());
      const size_t length = strnlen(bytes, html.size());
      if (length > max_html_bytes) {
        LogDebug(
            fmt::format("clipboard: its HTML ({} bytes) is longer than the {} a paste takes;"
                        " only its text is used",
                        length, max_html_bytes));
      } else if (DecodeCfHtml(std::string(bytes, length), &content->html, &content->source_url)) {
        content->has_html = true;
      }
    }
  }
  // Also the result when neither format was there; callers must look at has_text and has_html.
  return ClipboardStatus::kOk;
}

ClipboardStatus WriteWindowsClipboard(HWND window, const ClipboardContent& content) {
  if (!window)
    return ClipboardStatus::kFailed;
  OpenedClipboard clipboard(window);
  if (!clipboard.open())
    return ClipboardStatus::kBusy;
  // Emptying makes this window the owner, which SetClipboardData requires. From here on the old
  // contents are gone, even if a later step fails.
  if (!EmptyClipboard())
    return ClipboardStatus::kFailed;
  bool ok = true;
  if (content.has_text) {
    const std::wstring text = WindowsLineBreaks(content.text);
    // The size includes the terminator: "ab\n" becomes four units plus one, 10 bytes.
    ClipboardMemory memory(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    ok = memory.SetAs(CF_UNICODETEXT) && ok;
  }
  if (content.has_html) {
    const std::string html = EncodeCfHtml(content.html, content.source_url);
    ClipboardMemory memory(html.c_str(), html.size() + 1);
    // SetAs stands before "&& ok" so that the HTML is still offered when the text was refused.
    ok = memory.SetAs(HtmlFormat()) && ok;
  }
  return ok ? ClipboardStatus::kOk : ClipboardStatus::kFailed;
}

// The first attempt runs inside this call, so done may be called before it returns; later attempts
// run on the UI thread.
void RetryWhileBusy(std::function<ClipboardStatus()> attempt,
                    std::function<void(ClipboardStatus)> done) {
  RetryStep(std::make_shared<std::function<ClipboardStatus()>>(std::move(attempt)),
            std::make_shared<std::function<void(ClipboardStatus)>>(std::move(done)),
            kClipboardAttempts);
}

}  // namespace dzengine

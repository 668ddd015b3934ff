// The Windows clipboard: text (CF_UNICODETEXT) and HTML ("HTML Format") in and out, one attempt
// at a time. The clipboard is opened for a window of the calling thread; when another program
// holds it open the attempt answers kBusy at once (RetryWhileBusy waits for it without blocking).
// UI thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>

namespace dzengine {

// What passes between the Windows clipboard and a page.
struct ClipboardContent {
  bool has_text = false;
  std::wstring text;
  bool has_html = false;
  std::string html;        // a UTF-8 markup fragment
  std::string source_url;  // the document the HTML came from (may be empty)

  bool empty() const { return !has_text && !has_html; }
};

enum class ClipboardStatus {
  kOk,
  kBusy,      // another program holds the clipboard open
  kTooLarge,  // its text is longer than a read takes
  kFailed,    // no window to open it for, or Windows refused the data
};

const char* ClipboardStatusText(ClipboardStatus status);

// Whether the clipboard holds text or HTML.
bool WindowsClipboardHasContent();

// Reads the clipboard's text and HTML into |content|. Text longer than |max_text_units| UTF-16
// units gives kTooLarge and nothing; HTML longer than |max_html_bytes| is left out (logged).
// Data that another program left without its terminating zero is read up to its end.
ClipboardStatus ReadWindowsClipboard(HWND window,
                                     size_t max_text_units,
                                     size_t max_html_bytes,
                                     ClipboardContent* content);

// Replaces the clipboard's content with |content|: its text with Windows line breaks, its HTML
// as "HTML Format".
ClipboardStatus WriteWindowsClipboard(HWND window, const ClipboardContent& content);

// Runs |attempt| now and again, from tasks of the UI thread kRetryDelayMs apart, while it answers
// kBusy, at most kAttempts times in all; then |done| with its last answer. |attempt| returns
// kFailed to give up early (the browser is gone).
constexpr int kClipboardAttempts = 10;
constexpr int kClipboardRetryDelayMs = 30;
void RetryWhileBusy(std::function<ClipboardStatus()> attempt,
                    std::function<void(ClipboardStatus)> done);

}  // namespace dzengine

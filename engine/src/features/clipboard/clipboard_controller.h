// The clipboard of one browser: the Windows clipboard is the page's clipboard.
//
// Copy: the page's script (clipboard_script.h) reports every copy and cut (keys, the context
// menu, execCommand, navigator.clipboard.write*), and the controller puts it on the Windows
// clipboard as text (CF_UNICODETEXT) and, where the page copied markup, "HTML Format".
//
// Paste: before a paste key (Ctrl+V, Ctrl+Shift+V, Shift+Insert) reaches the page, the
// controller holds the browser's keys back, reads the Windows clipboard and puts its text and
// HTML into Chromium's own clipboard (which is private to the engine and written only here), then
// lets the keys go: Chromium's paste, with the page's paste event and its clipboardData, takes
// what any program put on the Windows clipboard. An empty or unreadable Windows clipboard (held
// open by another program past the retries, text longer than kMaxClipboardChars) empties
// Chromium's clipboard, so a paste never brings anything else; when even that fails, or takes
// longer than kPasteTimeoutMs, the held keys are dropped.
//
// Frames: the page target's session and the sessions of its out-of-process frames (set up as
// they attach). Everything runs on the UI thread except Attach.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "src/browser/page_feature.h"
#include "src/devtools/devtools_listeners.h"
#include "src/features/clipboard/clipboard_commands.h"
#include "src/features/clipboard/windows_clipboard.h"

namespace dzengine {

class ClipboardController : public std::enable_shared_from_this<ClipboardController> {
 public:
  // Text longer than this (UTF-16 units) is neither copied nor pasted; markup may be three times
  // as long in UTF-8 bytes. Both fit one DevTools command together.
  static constexpr size_t kMaxClipboardChars = 16u * 1024 * 1024;
  static constexpr size_t kMaxHtmlBytes = 3 * kMaxClipboardChars;
  static constexpr int kPasteTimeoutMs = 5000;

  explicit ClipboardController(PageContext& page);
  ClipboardController(const ClipboardController&) = delete;
  ClipboardController& operator=(const ClipboardController&) = delete;

  // The attach thread: registers the binding and the script in the page's session. False when
  // Chromium refused them.
  bool Attach();
  // UI thread: a message of the browser window; never consumes it.
  bool OnWindowMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // UI thread: see RunClipboardCommand.
  void RunCommand(const std::string& frame_id,
                  ClipboardCommand command,
                  const std::wstring& selection);
  // UI thread: nothing happens afterwards; held keys are dropped.
  void Close();

 private:
  void Listen(const char* method,
              void (ClipboardController::*handler)(const DevToolsEvent&),
              const std::string& params_name = std::string());
  bool IsOurSession(const std::string& session) const;
  void OnBindingCalled(const DevToolsEvent& event);
  void OnAttachedToTarget(const DevToolsEvent& event);
  void OnDetachedFromTarget(const DevToolsEvent& event);

  // Copy: puts |content| on the Windows clipboard, retrying while another program holds it.
  void CopyToWindows(ClipboardContent content);
  // Paste: holds the keys, fills Chromium's clipboard from the Windows one, then runs |then|
  // (when set; it releases the keys) or releases them.
  using AfterFill = std::function<void(uint64_t hold)>;
  void BeginPaste(AfterFill then);
  void FillChromiumClipboard(uint64_t hold,
                             ClipboardStatus status,
                             const ClipboardContent& read,
                             AfterFill then);
  void EndHold(uint64_t hold, bool deliver, const char* why);
  // The menu's paste, once Chromium's clipboard is filled: the paste command for the frame.
  void RunMenuPaste(uint64_t hold, const std::string& frame_id);

  PageContext* page_;  // null once closed
  std::shared_ptr<DevToolsConnection> connection_;
  const std::string main_session_;
  std::string binding_;
  std::string hidden_;
  DevToolsListeners listeners_;
  std::set<std::string> frame_sessions_;  // out-of-process frames, UI thread
  uint64_t hold_ = 0;                     // the keys' hold now, 0 when none
  uint64_t next_hold_ = 0;
  uint64_t copy_ = 0;  // the newest copy; older ones still waiting give up
};

}  // namespace dzengine

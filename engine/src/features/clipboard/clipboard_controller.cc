/*
 * Moves copies made in the page onto the Windows clipboard and, before a paste, moves the Windows
 * clipboard into Chromium's own. Copies arrive as binding calls from the page's script and end in
 * a retried Windows write. A paste runs as a chain: hold the keys, read Windows, evaluate a write
 * in the page, then release the keys or run the menu's paste command. The steps are asynchronous,
 * so each callback takes a weak pointer and checks page_ and its own hold or copy number again
 * before acting. Attach comes first, and Close clears page_, which turns whatever is still pending
 * into a no-op.
 */
#include "src/features/clipboard/clipboard_controller.h"

#include <fmt/format.h>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/engine_log.h"
#include "src/base/json_read.h"
#include "src/features/clipboard/clipboard_script.h"
#include "src/platform/win32_random.h"
#include "src/render/render_side_registry.h"

namespace dzengine {
namespace {

// Applies to each of Attach's two commands on its own, so a Chromium that answers neither can keep
// the attach thread for about twice this long.
constexpr DWORD kSetupTimeoutMs = 10000;

// Zero padding gives each number at least 16 hex digits (0x1f becomes 000000000000001f). The
// random suffix keeps the name from colliding with the page's own globals.
std::string RandomName(const char* prefix) {
  return fmt::format("{}{:016x}{:016x}", prefix, RandomBits(), RandomBits());
}

// The high bit of GetKeyState is "down"; the low bit is the toggle state and must not count. The
// state matches the messages this thread has already taken from its queue, so it fits the key
// message being handled.
bool KeyDown(int vk) {
  return (GetKeyState(vk) & 0x8000) != 0;
}

// Ctrl+V, Ctrl+Shift+V and Shift+Insert: the keys Chromium pastes with.
bool IsPasteKey(WPARAM key) {
  // AltGr reaches Windows as Ctrl+Alt, so without this test AltGr+V would be taken for a paste on
  // layouts where it types a character.
  if (KeyDown(VK_MENU))
    return false;
  const bool control = KeyDown(VK_CONTROL);
  // Shift is not looked at for V, which lets Ctrl+Shift+V through. Ctrl is excluded for Insert
  // because Ctrl+Insert is the copy key.
  return (key == 'V' && control) || (key == VK_INSERT && !control && KeyDown(VK_SHIFT));
}

// A script that throws still gives a successful protocol response, with exceptionDetails in it, so
// both are checked. The answer sits one level down: {"result":{"type":"boolean","value":true}}
// counts as true, while a missing or non-boolean value counts as false.
bool AnsweredTrue(const DevToolsResponse& response) {
  if (!response.ok() || json_read::Member(response.result, "exceptionDetails"))
    return false;
  const Json* value = json_read::Member(json_read::Object(response.result, "result"), "value");
  return value && value->is_boolean() && value->get<bool>();
}

// Keeps "format absent" (null) apart from "format present but empty" ("").
Json OrNull(bool has, const std::string& text) {
  return has ? Json(text) : Json(nullptr);
}

}  // namespace

ClipboardController::ClipboardController(PageContext& page)
    : page_(&page), connection_(page.connection()), main_session_(page.session_id()) {
  // Drawn once per controller and used for every session, so the main page and its frames share
  // one binding name and one script entry point. Listening waits for Attach because
  // shared_from_this cannot be used in a constructor.
  binding_ = RandomName("__dzClipboard_");
  hidden_ = RandomName("__dzClip_");
}

void ClipboardController::Listen(const char* method,
                                 void (ClipboardController::*handler)(const DevToolsEvent&),
                                 const std::string& params_name) {
  EventFilter filter;
  filter.method = method;
  // Frame sessions are not known yet at this point, so the filter lets all sessions in and
  // IsOurSession decides when the event arrives.
  filter.any_session = true;
  filter.params_name = params_name;
  // Weak, so that a listener does not keep the controller alive; an event delivered after Close
  // finds page_ null and is dropped.
  std::weak_ptr<ClipboardController> weak = shared_from_this();
  listeners_.Add(connection_,
                 connection_->AddEventListener(
                     filter, CallbackThread::kUI, [weak, handler](const DevToolsEvent& event) {
                       std::shared_ptr<ClipboardController> self = weak.lock();
                       if (self && self->page_ && self->IsOurSession(event.session_id))
                         ((*self).*handler)(event);
                     }));
}

bool ClipboardController::Attach() {
  if (!connection_)
    return false;
  // The listeners go in before the commands: the script runs at once in the current document and
  // may report straight away.
  Listen("Runtime.bindingCalled", &ClipboardController::OnBindingCalled, binding_);
  Listen("Target.attachedToTarget", &ClipboardController::OnAttachedToTarget);
  Listen("Target.detachedFromTarget", &ClipboardController::OnDetachedFromTarget);
  bool ok = true;
  // The binding comes before the script that is given its name. A failure does not stop the loop,
  // so both refusals get logged.
  for (const auto& command :
       {std::make_pair("Runtime.addBinding", Json{{"name", binding_}}),
        std::make_pair(
            "Page.addScriptToEvaluateOnNewDocument",
            Json{{"source", ClipboardScriptSource(binding_, hidden_, kMaxClipboardChars)},
                 {"runImmediately", true}})}) {
    DevToolsResponse response =
        connection_->SendCommandSync(command.first, command.second, main_session_, kSetupTimeoutMs);
    if (!response.ok()) {
      LogDebug(fmt::format("clipboard: {}", response.Describe(command.first)));
      ok = false;
    }
  }
  return ok;
}

bool ClipboardController::IsOurSession(const std::string& session) const {
  return session == main_session_ || frame_sessions_.count(session) != 0;
}

void ClipboardController::OnAttachedToTarget(const DevToolsEvent& event) {
  const std::string session = json_read::String(event.params, "sessionId");
  const Json& info = json_read::Object(event.params, "targetInfo");
  // Only frames are set up; other attached targets, such as workers, have no document to copy
  // from. Listen has already checked that the event came through one of our sessions, so a frame
  // nested in a known frame is accepted through its parent.
  if (session.empty() || json_read::String(info, "type") != "iframe")
    return;
  // Recorded before the commands go out, or the first reports of the frame's script would fail
  // IsOurSession.
  frame_sessions_.insert(session);
  // The frame may already run (its set-up belongs to the render side): the script also runs in
  // the document it has.
  auto log_failure = [](const char* method) {
    // Keeps the bare pointer until the response arrives, so |method| must be a string literal or
    // live as long.
    return [method](DevToolsResponse response) {
      if (!response.ok())
        LogDebug(fmt::format("clipboard: frame session: {}", response.Describe(method)));
    };
  };
  // Sent without waiting, since this is the UI thread. The order is the same as in Attach:
  // binding, then script.
  connection_->SendCommand("Runtime.addBinding", Json{{"name", binding_}}, session,
                           CallbackThread::kUI, log_failure("Runtime.addBinding"));
  connection_->SendCommand(
      "Page.addScriptToEvaluateOnNewDocument",
      Json{{"source", ClipboardScriptSource(binding_, hidden_, kMaxClipboardChars)},
           {"runImmediately", true}},
      session, CallbackThread::kUI, log_failure("Page.addScriptToEvaluateOnNewDocument"));
}

void ClipboardController::OnDetachedFromTarget(const DevToolsEvent& event) {
  // Detached targets that were never recorded, such as workers, make this erase nothing.
  frame_sessions_.erase(json_read::String(event.params, "sessionId"));
}

void ClipboardController::OnBindingCalled(const DevToolsEvent& event) {
  // With exceptions turned off, a payload that is not JSON gives a discarded value instead of
  // throwing.
  const Json report = Json::parse(json_read::String(event.params, "payload"), nullptr, false);
  const std::string kind = json_read::String(report, "k");
  // The script found the copy too long and sent only its size ("s"), not its content.
  if (kind == "r") {
    LogDebug(
        fmt::format("clipboard: a copy of {} characters is longer than the {} the clipboard"
                    " takes; the Windows clipboard keeps what it had",
                    json_read::Int(report, "s"), kMaxClipboardChars));
    return;
  }
  if (kind != "w") {
    LogDebug("clipboard: a malformed report of the page ignored");
    return;
  }
  ClipboardContent content;
  const Json* text = json_read::Member(report, "t");
  // A null or missing "t" leaves has_text false, while an empty string still counts as text.
  if (text && text->is_string()) {
    content.text = cef_string_util::Utf8ToWide(text->get_ref<const std::string&>());
    content.has_text = true;
  }
  const Json* html = json_read::Member(report, "h");
  if (html && html->is_string()) {
    content.html = html->get<std::string>();
    content.has_html = true;
  }
  content.source_url = json_read::String(report, "u");
  // Measured after the conversion, in UTF-16 units: a character outside the basic plane counts as
  // 2. Past the limit the whole copy is dropped, markup included.
  if (content.text.size() > kMaxClipboardChars) {
    LogDebug(
        fmt::format("clipboard: a copy of {} characters is longer than the {} the clipboard"
                    " takes; the Windows clipboard keeps what it had",
                    content.text.size(), kMaxClipboardChars));
    return;
  }
  if (content.html.size() > kMaxHtmlBytes) {
    LogDebug(
        fmt::format("clipboard: the markup of a copy ({} bytes) is longer than {}; only its"
                    " text goes on the clipboard",
                    content.html.size(), kMaxHtmlBytes));
    content.html.clear();
    content.has_html = false;
  }
  if (content.empty())
    return;
  CopyToWindows(std::move(content));
}

void ClipboardController::CopyToWindows(ClipboardContent content) {
  // Numbers the copies so that the newest wins. If copy 4 is still waiting for a busy clipboard
  // when copy 5 arrives, copy_ is 5 and the next attempt of 4 gives up instead of overwriting it.
  const uint64_t copy = ++copy_;
  std::weak_ptr<ClipboardController> weak = shared_from_this();
  // One shared, constant content serves all attempts, so large text is not duplicated with the
  // callback.
  auto shared = std::make_shared<const ClipboardContent>(std::move(content));
  RetryWhileBusy(
      [weak, copy, shared] {
        std::shared_ptr<ClipboardController> self = weak.lock();
        if (!self || !self->page_ || self->copy_ != copy)
          return ClipboardStatus::kFailed;  // closed, or a newer copy takes over
        return WriteWindowsClipboard(self->page_->window(), *shared);
      },
      [weak, copy](ClipboardStatus status) {
        std::shared_ptr<ClipboardController> self = weak.lock();
        // A copy that was replaced or whose page closed also ends as kFailed, but that is expected
        // and not logged.
        if (status == ClipboardStatus::kOk || !self || !self->page_ || self->copy_ != copy)
          return;
        LogDebug(
            fmt::format("clipboard: a copy could not go on the Windows clipboard ({}); it"
                        " keeps what it had",
                        ClipboardStatusText(status)));
      });
}

bool ClipboardController::OnWindowMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_KEYDOWN && page_ && IsPasteKey(wparam))
    BeginPaste(nullptr);
  // The message goes on to the page even when a paste starts; the hold, not this result, is what
  // delays the key.
  return false;
}

void ClipboardController::BeginPaste(AfterFill then) {
  if (!page_)
    return;
  if (hold_ != 0) {
    // A paste is on its way: keys wait behind it and take the same clipboard.
    if (then)
      LogDebug("clipboard: a paste is already on its way; the menu's paste is not run");
    return;
  }
  // Numbers start at 1, because 0 means no hold, and are not reused. If hold 1 times out and hold
  // 2 begins, a late answer for 1 no longer matches hold_ and cannot release the keys of 2.
  const uint64_t hold = ++next_hold_;
  hold_ = hold;
  page_->HoldKeyEvents();
  std::weak_ptr<ClipboardController> weak = shared_from_this();
  // This task is not cancelled when the paste finishes in time; by then its number no longer
  // matches and EndHold ignores it.
  CefPostDelayedTask(TID_UI, CefCreateClosureTask([weak, hold] {
                       if (std::shared_ptr<ClipboardController> self = weak.lock())
                         self->EndHold(hold, false, "the paste took too long");
                     }),
                     kPasteTimeoutMs);
  auto read = std::make_shared<ClipboardContent>();
  RetryWhileBusy(
      [weak, hold, read] {
        std::shared_ptr<ClipboardController> self = weak.lock();
        if (!self || !self->page_ || self->hold_ != hold)
          return ClipboardStatus::kFailed;
        return ReadWindowsClipboard(self->page_->window(), kMaxClipboardChars, kMaxHtmlBytes,
                                    read.get());
      },
      [weak, hold, read, then](ClipboardStatus status) {
        if (std::shared_ptr<ClipboardController> self = weak.lock())
          self->FillChromiumClipboard(hold, status, *read, then);
      });
}

void ClipboardController::FillChromiumClipboard(uint64_t hold,
                                                ClipboardStatus status,
                                                const ClipboardContent& read,
                                                AfterFill then) {
  if (!page_ || hold != hold_)
    return;
  // Stays empty unless the read succeeded. The write is sent even then, because it must replace
  // what an earlier paste left in Chromium's clipboard.
  ClipboardContent fill;
  if (status == ClipboardStatus::kOk) {
    fill = read;
  } else if (status == ClipboardStatus::kTooLarge) {
    LogDebug(
        fmt::format("clipboard: the Windows clipboard holds more than the {} characters a"
                    " paste takes; the paste gets nothing",
                    kMaxClipboardChars));
  } else {
    LogDebug(
        fmt::format("clipboard: the Windows clipboard could not be read ({}); the paste gets"
                    " nothing",
                    ClipboardStatusText(status)));
  }
  const std::string text = fill.has_text ? cef_string_util::WideToUtf8(fill.text) : std::string();
  std::string expression = ClipboardCall(hidden_, Json{{"c", "write"},
                                                       {"t", OrNull(fill.has_text, text)},
                                                       {"h", OrNull(fill.has_html, fill.html)}});
  if (expression.size() + 1024 > DevToolsConnection::kMaxCommandBytes) {
    // Text and markup together are too long for one command: the text alone.
    expression = ClipboardCall(
        hidden_, Json{{"c", "write"}, {"t", OrNull(fill.has_text, text)}, {"h", nullptr}});
  }
  std::weak_ptr<ClipboardController> weak = shared_from_this();
  // returnByValue puts the boolean where AnsweredTrue looks for it, and userGesture makes the
  // script run as if the user had acted. Promises are not awaited, so the call has to answer true
  // directly.
  connection_->SendCommand(
      "Runtime.evaluate",
      Json{{"expression", std::move(expression)},
           {"userGesture", true},
           {"returnByValue", true},
           {"silent", true}},
      main_session_, CallbackThread::kUI, [weak, hold, then](DevToolsResponse response) {
        std::shared_ptr<ClipboardController> self = weak.lock();
        if (!self)
          return;
        // Delivering the keys now would paste the old content of Chromium's clipboard, so they are
        // dropped.
        if (!AnsweredTrue(response)) {
          self->EndHold(hold, false, "the page's document could not take the clipboard");
          return;
        }
        // |then| takes over the hold and has to end it; if it does not, the timeout does, and
        // drops the keys.
        if (then)
          then(hold);
        else
          self->EndHold(hold, true, nullptr);
      });
}

void ClipboardController::EndHold(uint64_t hold, bool deliver, const char* why) {
  // The test for 0 matters on its own: with no paste running hold_ is 0 too, and the two would
  // match.
  if (hold == 0 || hold != hold_)
    return;
  // Cleared before the release, so that anything the release calls back into sees no paste running
  // and can start one.
  hold_ = 0;
  if (!deliver && why)
    LogDebug(fmt::format("clipboard: {}; the keys held for the paste are dropped", why));
  if (page_)
    page_->ReleaseKeyEvents(deliver);
}

void ClipboardController::RunCommand(const std::string& frame_id,
                                     ClipboardCommand command,
                                     const std::wstring& selection) {
  if (!page_)
    return;
  std::weak_ptr<ClipboardController> weak = shared_from_this();
  if (command == ClipboardCommand::kPaste) {
    BeginPaste([weak, frame_id](uint64_t hold) {
      if (std::shared_ptr<ClipboardController> self = weak.lock())
        self->RunMenuPaste(hold, frame_id);
    });
    return;
  }
  const bool cut = command == ClipboardCommand::kCut;
  std::shared_ptr<RenderSidePage> render_side = RenderSideOf(*page_, RenderSideLookup::kFind);
  // A frame without the clipboard's script: the menu's selection goes on the clipboard as text.
  auto fallback = [weak, render_side, frame_id, cut, selection] {
    std::shared_ptr<ClipboardController> self = weak.lock();
    if (!self || !self->page_ || selection.empty())
      return;
    // The selection is plain text, so this way carries no markup.
    ClipboardContent content;
    content.has_text = true;
    content.text = selection;
    self->CopyToWindows(std::move(content));
    if (cut && render_side)
      render_side->EvaluateInFrame(frame_id, "document.execCommand('delete')", nullptr);
  };
  const Json call = {{"c", cut ? "cut" : "copy"}};
  // The fallback has two triggers: the evaluation cannot start (false at once), or it starts and
  // does not answer true. They have to exclude each other, or a cut would delete twice.
  if (!render_side || !render_side->EvaluateInFrame(frame_id, ClipboardCall(hidden_, call),
                                                    [fallback](bool ok, const Json& value) {
                                                      if (!ok || !value.is_boolean() ||
                                                          !value.get<bool>())
                                                        fallback();
                                                    })) {
    fallback();
  }
}

void ClipboardController::RunMenuPaste(uint64_t hold, const std::string& frame_id) {
  if (!page_ || hold != hold_)
    return;
  std::weak_ptr<ClipboardController> weak = shared_from_this();
  // The paste command rides on a key down without a key, which the frame's script keeps from
  // the page.
  auto paste = [weak, hold] {
    // Checked again because the frame's answer may come after the timeout has ended the hold or
    // the page has closed.
    std::shared_ptr<ClipboardController> self = weak.lock();
    if (!self || !self->page_ || hold != self->hold_)
      return;
    // Goes straight to the connection, so the hold on the browser's own keys does not stop it.
    self->connection_->SendCommand(
        "Input.dispatchKeyEvent",
        Json{{"type", "rawKeyDown"}, {"commands", Json::array({"paste"})}}, self->main_session_,
        CallbackThread::kUI, [weak, hold](DevToolsResponse response) {
          if (!response.ok())
            LogDebug(response.Describe("clipboard: the menu's paste: Input.dispatchKeyEvent"));
          if (std::shared_ptr<ClipboardController> self = weak.lock())
            self->EndHold(hold, true, nullptr);
        });
  };
  std::shared_ptr<RenderSidePage> render_side = RenderSideOf(*page_, RenderSideLookup::kFind);
  // The frame's answer is ignored: the paste runs whether or not the script could be told, and
  // directly when the evaluation could not start.
  if (!render_side ||
      !render_side->EvaluateInFrame(frame_id, ClipboardCall(hidden_, Json{{"c", "menuPaste"}}),
                                    [paste](bool, const Json&) { paste(); })) {
    paste();
  }
}

void ClipboardController::Close() {
  // The keys are released while page_ is still set. A second Close finds no page, no hold and no
  // listeners, and does nothing.
  if (hold_ != 0 && page_)
    page_->ReleaseKeyEvents(false);
  hold_ = 0;
  page_ = nullptr;
  listeners_.RemoveAll();
}

}  // namespace dzengine

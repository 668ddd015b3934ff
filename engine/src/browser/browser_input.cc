/*
 * Turns Win32 mouse, wheel and key messages into DevTools Input commands for one page session.
 * Mouse messages are scaled by the zoom factor and sent at once, except moves, which wait for the
 * answer to the move before. Keys become a CefKeyEvent for the client's handler and a JSON
 * parameter set for the page, then go through SendKey, directly or from the queue kept during a
 * hold. Button, capture and surrogate state carries over between messages, so they must be passed
 * on in the order they arrive. Answers that touch the dispatcher or the handler first check a weak
 * alive_ token, which Close() expires.
 */
#include "src/browser/browser_input.h"

#include <windowsx.h>

#include <fmt/format.h>

#include "src/browser/browser_core_script.h"
#include "src/browser/browser_key_codes.h"
#include "src/base/engine_log.h"

namespace dzengine {
namespace {

// Input.dispatch*Event modifier bits.
constexpr int kAlt = 1;
constexpr int kControl = 2;
constexpr int kMeta = 4;
constexpr int kShift = 8;

// One wheel notch (WHEEL_DELTA) scrolls this many CSS pixels, as Chromium does on Windows.
constexpr double kPixelsPerNotch = 100.0;

// The high bit of GetKeyState means "down". It reflects the keyboard as of the message the thread
// last took from its queue, so the modifiers match the message being handled.
bool KeyDown(int vk) {
  return (GetKeyState(vk) & 0x8000) != 0;
}

// Builds the protocol's mask, whose bits are not CEF's EVENTFLAG_ values used by EventFlags:
// Ctrl+Shift gives 2 | 8 = 10.
int ProtocolModifiers() {
  int modifiers = 0;
  if (KeyDown(VK_MENU))
    modifiers |= kAlt;
  if (KeyDown(VK_CONTROL))
    modifiers |= kControl;
  if (KeyDown(VK_LWIN) || KeyDown(VK_RWIN))
    modifiers |= kMeta;
  if (KeyDown(VK_SHIFT))
    modifiers |= kShift;
  return modifiers;
}

uint32_t EventFlags(const CefKeyEvent* key) {
  uint32_t flags = 0;
  if (KeyDown(VK_SHIFT))
    flags |= EVENTFLAG_SHIFT_DOWN;
  if (KeyDown(VK_CONTROL))
    flags |= EVENTFLAG_CONTROL_DOWN;
  if (KeyDown(VK_MENU))
    flags |= EVENTFLAG_ALT_DOWN;
  // For lock keys the low bit counts: it is the toggle state, while the high bit would only say
  // that the key is being pressed.
  if (GetKeyState(VK_CAPITAL) & 1)
    flags |= EVENTFLAG_CAPS_LOCK_ON;
  if (GetKeyState(VK_NUMLOCK) & 1)
    flags |= EVENTFLAG_NUM_LOCK_ON;
  if (KeyDown(VK_LBUTTON))
    flags |= EVENTFLAG_LEFT_MOUSE_BUTTON;
  if (KeyDown(VK_MBUTTON))
    flags |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
  if (KeyDown(VK_RBUTTON))
    flags |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
  (void)key;
  return flags;
}

bool IsCharMessage(UINT message) {
  return message == WM_CHAR || message == WM_SYSCHAR;
}

bool IsKeyUp(UINT message) {
  return message == WM_KEYUP || message == WM_SYSKEYUP;
}

std::string Utf8(const std::wstring& text) {
  return cef_string_util::WideToUtf8(text);
}

const char* ButtonName(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
      return "left";
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
      return "right";
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      return "middle";
    default:
      return "none";
  }
}

// The bits follow the DOM's MouseEvent.buttons. "none" gives 0, so setting or clearing it leaves
// the held set as it was.
int ButtonBit(const char* name) {
  if (strcmp(name, "left") == 0)
    return 1;
  if (strcmp(name, "right") == 0)
    return 2;
  if (strcmp(name, "middle") == 0)
    return 4;
  return 0;
}

// Shift and Ctrl come from the message itself; mouse messages carry no MK_ flag for Alt, so that
// one is read from the keyboard state.
int MouseModifiers(WPARAM wparam) {
  int modifiers = 0;
  if (wparam & MK_SHIFT)
    modifiers |= kShift;
  if (wparam & MK_CONTROL)
    modifiers |= kControl;
  if (KeyDown(VK_MENU))
    modifiers |= kAlt;
  return modifiers;
}

}  // namespace

CefKeyEvent KeyEventFromMessage(UINT message, WPARAM wparam, LPARAM lparam, bool editable) {
  CefKeyEvent event;
  // Bits 16-23 of lParam are the scan code and bit 24 marks an extended key: 0x011D0001 gives scan
  // code 0x1D with extended set, the right Ctrl key.
  const int scan_code = (lparam >> 16) & 0xFF;
  const bool extended = (lparam & (1 << 24)) != 0;
  event.native_key_code = static_cast<int>(lparam);
  event.is_system_key =
      message == WM_SYSKEYDOWN || message == WM_SYSKEYUP || message == WM_SYSCHAR ? 1 : 0;
  event.focus_on_editable_field = editable ? 1 : 0;
  event.modifiers = EventFlags(&event);
  if (IsCharMessage(message)) {
    event.type = KEYEVENT_CHAR;
    event.windows_key_code = static_cast<int>(wparam);
    event.character = static_cast<wchar_t>(wparam);
    event.unmodified_character = static_cast<wchar_t>(wparam);
  } else {
    event.type = IsKeyUp(message) ? KEYEVENT_KEYUP : KEYEVENT_RAWKEYDOWN;
    event.windows_key_code = static_cast<int>(wparam);
    // The mapping gives the unshifted character, or 0 for a key that prints nothing. Dead keys are
    // flagged in the top bit of the result, which the mask removes.
    const UINT printed = MapVirtualKeyW(static_cast<UINT>(wparam), MAPVK_VK_TO_CHAR) & 0x7FFF;
    event.character = static_cast<wchar_t>(printed);
    event.unmodified_character = static_cast<wchar_t>(printed);
  }
  // Only the location is used from this lookup, so shift and caps lock are passed as false.
  const DomKey key = DomKeyFor(static_cast<int>(wparam), scan_code, extended, false, false);
  if (key.location == 3)
    event.modifiers |= EVENTFLAG_IS_KEY_PAD;
  else if (key.location == 1)
    event.modifiers |= EVENTFLAG_IS_LEFT;
  else if (key.location == 2)
    event.modifiers |= EVENTFLAG_IS_RIGHT;
  return event;
}

Json KeyEventParams(const CefKeyEvent& event, UINT message, WPARAM wparam, LPARAM lparam) {
  const int scan_code = (lparam >> 16) & 0xFF;
  const bool extended = (lparam & (1 << 24)) != 0;
  Json params = {{"modifiers", ProtocolModifiers()}, {"isSystemKey", event.is_system_key != 0}};
  // For a character message wParam is a UTF-16 unit and not a virtual key, so this branch returns
  // before the key lookup below. When the unit ends a surrogate pair, OnKeyMessage overwrites the
  // three text fields with the whole character.
  if (event.type == KEYEVENT_CHAR) {
    const std::string text = Utf8(std::wstring(1, event.character));
    params["type"] = "char";
    params["text"] = text;
    params["unmodifiedText"] = text;
    params["key"] = text;
    params["windowsVirtualKeyCode"] = static_cast<int>(wparam);
    return params;
  }
  const int vk = static_cast<int>(wparam);
  const bool caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
  const DomKey key = DomKeyFor(vk, scan_code, extended, KeyDown(VK_SHIFT), caps);
  params["type"] = event.type == KEYEVENT_KEYUP ? "keyUp" : "rawKeyDown";
  params["windowsVirtualKeyCode"] = vk;
  params["nativeVirtualKeyCode"] = vk;
  // Bit 30 says that the key was down before this message. It is set for each key-up as well, so
  // key-ups are excluded or they would all count as repeats.
  params["autoRepeat"] = event.type != KEYEVENT_KEYUP && (lparam & (1 << 30)) != 0;
  params["isKeypad"] = key.location == 3;
  if (!key.key.empty())
    params["key"] = key.key;
  if (!key.code.empty())
    params["code"] = key.code;
  if (key.location != 0)
    params["location"] = key.location;
  (void)message;
  return params;
}

InputDispatcher::InputDispatcher(std::shared_ptr<DevToolsConnection> connection,
                                 std::string session_id,
                                 CoreScriptNames core_names)
    : connection_(std::move(connection)),
      session_id_(std::move(session_id)),
      core_names_(std::move(core_names)) {}

InputDispatcher::~InputDispatcher() = default;

// Fire and forget: a refused event is only logged. The callback captures nothing of the
// dispatcher, so it needs no alive_ check.
void InputDispatcher::SendMouse(Json params) {
  connection_->SendCommand("Input.dispatchMouseEvent", std::move(params), session_id_,
                           CallbackThread::kUI, [](DevToolsResponse response) {
                             if (!response.ok())
                               LogDebug(response.Describe("Input.dispatchMouseEvent"));
                           });
}

// Sends the waiting move and chains itself: the answer clears move_in_flight_ and sends whatever
// move has come in since. The response is not looked at, so an error answer keeps the chain going
// just as a success does.
void InputDispatcher::SendPendingMove() {
  if (!has_pending_move_)
    return;
  has_pending_move_ = false;
  move_in_flight_ = true;
  std::weak_ptr<bool> alive = alive_;
  connection_->SendCommand("Input.dispatchMouseEvent", std::move(pending_move_), session_id_,
                           CallbackThread::kUI, [this, alive](DevToolsResponse response) {
                             // `this` may be gone by now; the token must be checked before any
                             // member is touched.
                             if (alive.expired())
                               return;
                             move_in_flight_ = false;
                             SendPendingMove();
                           });
  pending_move_ = Json();
}

void InputDispatcher::OnMouseMessage(HWND window,
                                     UINT message,
                                     WPARAM wparam,
                                     LPARAM lparam,
                                     double zoom_factor) {
  POINT point = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  // Wheel messages carry screen coordinates, the other mouse messages client coordinates.
  if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL)
    ScreenToClient(window, &point);
  // A zero or negative factor counts as 1. At a factor of 1.5, client x 300 becomes CSS x 200.
  const double factor = zoom_factor > 0 ? zoom_factor : 1.0;
  const double x = point.x / factor;
  const double y = point.y / factor;
  // The low word holds the MK_ flags; for wheel messages the high word is the wheel delta and must
  // be left out.
  const int modifiers = MouseModifiers(GET_KEYSTATE_WPARAM(wparam));
  switch (message) {
    case WM_MOUSEMOVE: {
      // Windows ends the tracking once it has posted WM_MOUSELEAVE, so it is asked for again on
      // the first move after OnMouseLeave. If the request fails the flag stays false and the next
      // move tries again.
      if (!tracking_leave_) {
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, window, 0};
        tracking_leave_ = TrackMouseEvent(&track) != FALSE;
      }
      // Kept for ReleaseButtons, which has no message to take a position from. The values are
      // already divided by the zoom factor.
      last_x_ = x;
      last_y_ = y;
      const char* held = buttons_ & 1   ? "left"
                         : buttons_ & 2 ? "right"
                         : buttons_ & 4 ? "middle"
                                        : "none";
      // Overwrites a move that is still waiting: with A on its way, B and then C arriving, only C
      // is sent after A is answered.
      pending_move_ = Json{{"type", "mouseMoved"},   {"x", x},         {"y", y},
                           {"modifiers", modifiers}, {"button", held}, {"buttons", buttons_}};
      has_pending_move_ = true;
      if (!move_in_flight_)
        SendPendingMove();
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: {
      // A move still waiting goes first, so the page sees the press where it happened.
      if (has_pending_move_ && !move_in_flight_)
        SendPendingMove();
      // A move waiting behind one in flight is dropped here. The press carries its own position,
      // and sending the older move after it would take the pointer back.
      has_pending_move_ = false;
      const char* button = ButtonName(message);
      const bool double_click =
          message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
      // Windows sends down, up, double-click, up, so the counts go 1, 1, 2, 2; the release reuses
      // the count of its press.
      click_count_ = double_click ? 2 : 1;
      buttons_ |= ButtonBit(button);
      // With the capture, a drag that leaves the window still delivers its moves and the final
      // button-up here.
      if (GetCapture() != window)
        SetCapture(window);
      SendMouse(Json{{"type", "mousePressed"},
                     {"x", x},
                     {"y", y},
                     {"modifiers", modifiers},
                     {"button", button},
                     {"buttons", buttons_},
                     {"clickCount", click_count_}});
      return;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      if (has_pending_move_ && !move_in_flight_)
        SendPendingMove();
      has_pending_move_ = false;
      const char* button = ButtonName(message);
      // The bit is cleared before ReleaseCapture, which sends WM_CAPTURECHANGED before it returns;
      // a ReleaseButtons call made from there then finds nothing left to release.
      buttons_ &= ~ButtonBit(button);
      // The capture lasts until the last button is up: with left and right held (3), releasing
      // left leaves 2 and keeps it.
      if (buttons_ == 0 && GetCapture() == window)
        ReleaseCapture();
      SendMouse(Json{{"type", "mouseReleased"},
                     {"x", x},
                     {"y", y},
                     {"modifiers", modifiers},
                     {"button", button},
                     {"buttons", buttons_},
                     {"clickCount", click_count_}});
      return;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      // The division is in floating point, so high-resolution wheels that report less than
      // WHEEL_DELTA still scroll: 30 is 0.25 notches, or 25 pixels.
      const double notches = GET_WHEEL_DELTA_WPARAM(wparam) / static_cast<double>(WHEEL_DELTA);
      const bool horizontal = message == WM_MOUSEHWHEEL || (modifiers & kShift) != 0;
      // Windows counts a forward turn positive; the page scrolls up for negative deltas.
      const double delta = -notches * kPixelsPerNotch;
      // Forward by 120 gives delta -100, sent as deltaY, or as deltaX with Shift. A horizontal
      // wheel is positive to the right in Windows and in the page alike, so its sign is turned
      // back: 120 gives deltaX 100.
      SendMouse(Json{{"type", "mouseWheel"},
                     {"x", x},
                     {"y", y},
                     {"modifiers", modifiers},
                     {"deltaX", horizontal ? (message == WM_MOUSEHWHEEL ? -delta : delta) : 0.0},
                     {"deltaY", horizontal ? 0.0 : delta}});
      return;
    }
    default:
      return;
  }
}

// Replaces any waiting move with one outside the view and follows the same one-in-flight rule as
// WM_MOUSEMOVE.
void InputDispatcher::OnMouseLeave() {
  tracking_leave_ = false;
  if (buttons_ != 0)
    return;  // captured: the mouse comes back with its buttons
  pending_move_ =
      Json{{"type", "mouseMoved"}, {"x", -1}, {"y", -1}, {"button", "none"}, {"buttons", 0}};
  has_pending_move_ = true;
  if (!move_in_flight_)
    SendPendingMove();
}

// Sends one release per held button at the last known move position, taking each bit out first:
// from 3, the left release reports 2 and the right one 0. The capture itself is not touched.
void InputDispatcher::ReleaseButtons(HWND window) {
  static const char* const kNames[] = {"left", "right", "middle"};
  for (const char* name : kNames) {
    const int bit = ButtonBit(name);
    if (!(buttons_ & bit))
      continue;
    buttons_ &= ~bit;
    SendMouse(Json{{"type", "mouseReleased"},
                   {"x", last_x_},
                   {"y", last_y_},
                   {"button", name},
                   {"buttons", buttons_},
                   {"clickCount", click_count_}});
  }
  (void)window;
}

void InputDispatcher::OnKeyMessage(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefClient> client,
                                   HWND window,
                                   UINT message,
                                   WPARAM wparam,
                                   LPARAM lparam,
                                   bool editable) {
  if (IsCharMessage(message)) {
    // A character outside the basic plane comes as two messages: one event for both.
    const wchar_t unit = static_cast<wchar_t>(wparam);
    // U+1F600 arrives as 0xD83D, then 0xDE00. The first half is stored and nothing is sent; the
    // handler sees only the event of the second.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
      return;
    }
    // A low half with no high half before it forms no character and is dropped before the handler
    // is asked.
    if (unit >= 0xDC00 && unit <= 0xDFFF && high_surrogate_ == 0)
      return;
  }
  CefKeyEvent event = KeyEventFromMessage(message, wparam, lparam, editable);
  MSG native = {};
  native.hwnd = window;
  native.message = message;
  native.wParam = wparam;
  native.lParam = lparam;
  native.time = static_cast<DWORD>(GetMessageTime());
  const DWORD position = GetMessagePos();
  native.pt.x = GET_X_LPARAM(position);
  native.pt.y = GET_Y_LPARAM(position);

  CefRefPtr<CefKeyboardHandler> handler = client ? client->GetKeyboardHandler() : nullptr;
  bool shortcut = false;
  // The handler is asked when the message arrives, even during a hold, so its answer and the
  // shortcut flag are fixed before the key is queued.
  if (handler && handler->OnPreKeyEvent(browser, event, &native, &shortcut)) {
    high_surrogate_ = 0;
    return;
  }
  Json params = KeyEventParams(event, message, wparam, lparam);
  if (event.type == KEYEVENT_CHAR && high_surrogate_ != 0) {
    const wchar_t pair[] = {high_surrogate_, static_cast<wchar_t>(wparam), 0};
    const std::string text = Utf8(pair);
    params["text"] = text;
    params["unmodifiedText"] = text;
    params["key"] = text;
  }
  // Cleared after every message that gets this far, so a stored half does not outlive the next
  // one.
  high_surrogate_ = 0;
  if (key_holds_ > 0) {
    held_keys_.push_back([this, browser, handler, event, native, shortcut, params]() mutable {
      SendKey(browser, handler, event, native, shortcut, std::move(params));
    });
    return;
  }
  SendKey(browser, handler, event, native, shortcut, std::move(params));
}

void InputDispatcher::HoldKeys() {
  ++key_holds_;
}

// Holds nest, and one false release decides for all: after two HoldKeys, ReleaseKeys(false) and
// then ReleaseKeys(true) still drop the queue. A call without a hold is ignored, so the count
// cannot go below zero.
void InputDispatcher::ReleaseKeys(bool deliver) {
  if (key_holds_ == 0)
    return;
  if (!deliver)
    drop_held_keys_ = true;
  if (--key_holds_ > 0)
    return;
  // Swapped into a local first, so the loop runs over a list that no later key message can change.
  std::vector<std::function<void()>> held;
  held.swap(held_keys_);
  if (drop_held_keys_) {
    drop_held_keys_ = false;
    if (!held.empty())
      LogDebug(fmt::format("input: {} held key event(s) dropped", held.size()));
    return;
  }
  for (auto& send : held)
    send();
}

void InputDispatcher::Close() {
  // Expires the token held by the callbacks. With the hold count at zero too, a ReleaseKeys that
  // comes late does nothing.
  alive_.reset();
  held_keys_.clear();
  key_holds_ = 0;
  drop_held_keys_ = false;
}

// A plain key is one command. A shortcut is a chain: dispatch, then for a key-down the question
// whether the page cancelled it, then OnKeyEvent. The chain captures copies and the token instead
// of `this`.
void InputDispatcher::SendKey(CefRefPtr<CefBrowser> browser,
                              CefRefPtr<CefKeyboardHandler> handler,
                              const CefKeyEvent& event,
                              const MSG& native,
                              bool shortcut,
                              Json params) {
  if (!shortcut || !handler) {
    connection_->SendCommand("Input.dispatchKeyEvent", std::move(params), session_id_,
                             CallbackThread::kUI, [](DevToolsResponse response) {
                               if (!response.ok())
                                 LogDebug(response.Describe("Input.dispatchKeyEvent"));
                             });
    return;
  }
  // A shortcut: once the page has had the key, ask it whether it cancelled it; if not, the
  // keyboard handler gets the key again.
  const std::shared_ptr<DevToolsConnection> connection = connection_;
  const std::string session = session_id_;
  const bool key_down = event.type == KEYEVENT_RAWKEYDOWN;
  const std::string prevented = LastKeyPreventedExpression(core_names_, event.windows_key_code);
  std::weak_ptr<bool> alive = alive_;
  connection_->SendCommand(
      "Input.dispatchKeyEvent", std::move(params), session_id_, CallbackThread::kUI,
      [connection, session, browser, handler, event, native, key_down, prevented,
       alive](DevToolsResponse response) {
        if (alive.expired())
          return;
        // If the page could not be given the key, the handler does not get it a second time
        // either.
        if (!response.ok()) {
          LogDebug(response.Describe("Input.dispatchKeyEvent"));
          return;
        }
        // Only a raw key-down is checked for cancelling; other shortcut events go straight on to
        // the handler.
        if (!key_down) {
          // OnKeyEvent takes a pointer to a modifiable MSG, while the captured one is const.
          MSG copy = native;
          handler->OnKeyEvent(browser, event, &copy);
          return;
        }
        connection->SendCommand(
            "Runtime.evaluate", Json{{"expression", prevented}, {"returnByValue", true}}, session,
            CallbackThread::kUI, [browser, handler, event, native, alive](DevToolsResponse answer) {
              if (alive.expired())
                return;
              // Stays false when the evaluation fails or gives no boolean, so in doubt the
              // shortcut still reaches the handler.
              bool prevented = false;
              if (answer.ok()) {
                auto result = answer.result.find("result");
                if (result != answer.result.end() && result->is_object()) {
                  auto value = result->find("value");
                  prevented = value != result->end() && value->is_boolean() && value->get<bool>();
                }
              }
              if (prevented)
                return;
              MSG copy = native;
              handler->OnKeyEvent(browser, event, &copy);
            });
      });
}

}  // namespace dzengine

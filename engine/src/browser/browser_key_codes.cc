/*
 * Resolves a key in two stages. DomKeyFor first computes letters, F-keys, Enter and the modifiers
 * by rule, then searches three constant tables in order: named keys, printed keys, keypad keys.
 * The first match returns, so an entry added to a later table has no effect if an earlier rule or
 * table already takes that virtual key. The tables are constexpr and no state is kept between
 * calls. A key found nowhere comes back with empty strings and location 0.
 */
#include "src/browser/browser_key_codes.h"

#include <windows.h>

namespace dzengine {
namespace {

struct NamedKey {
  int vk;
  const char* key;
  const char* code;
};

// Keys that print nothing.
constexpr NamedKey kNamedKeys[] = {
    {VK_BACK, "Backspace", "Backspace"},
    {VK_TAB, "Tab", "Tab"},
    {VK_CLEAR, "Clear", "NumpadEqual"},
    {VK_PAUSE, "Pause", "Pause"},
    {VK_CAPITAL, "CapsLock", "CapsLock"},
    {VK_ESCAPE, "Escape", "Escape"},
    {VK_PRIOR, "PageUp", "PageUp"},
    {VK_NEXT, "PageDown", "PageDown"},
    {VK_END, "End", "End"},
    {VK_HOME, "Home", "Home"},
    {VK_LEFT, "ArrowLeft", "ArrowLeft"},
    {VK_UP, "ArrowUp", "ArrowUp"},
    {VK_RIGHT, "ArrowRight", "ArrowRight"},
    {VK_DOWN, "ArrowDown", "ArrowDown"},
    {VK_SNAPSHOT, "PrintScreen", "PrintScreen"},
    {VK_INSERT, "Insert", "Insert"},
    {VK_DELETE, "Delete", "Delete"},
    {VK_APPS, "ContextMenu", "ContextMenu"},
    {VK_NUMLOCK, "NumLock", "NumLock"},
    {VK_SCROLL, "ScrollLock", "ScrollLock"},
    {VK_BROWSER_BACK, "BrowserBack", "BrowserBack"},
    {VK_BROWSER_FORWARD, "BrowserForward", "BrowserForward"},
    {VK_BROWSER_REFRESH, "BrowserRefresh", "BrowserRefresh"},
    {VK_VOLUME_MUTE, "AudioVolumeMute", "AudioVolumeMute"},
    {VK_VOLUME_DOWN, "AudioVolumeDown", "AudioVolumeDown"},
    {VK_VOLUME_UP, "AudioVolumeUp", "AudioVolumeUp"},
};

// For the digits the virtual key equals the ASCII character, as Windows defines it, hence '0' to
// '9' in the table instead of VK_ names.
struct PrintedKey {
  int vk;
  char plain;
  char shifted;
  const char* code;
};

// Keys whose character depends on Shift (US layout).
constexpr PrintedKey kPrintedKeys[] = {
    {'0', '0', ')', "Digit0"},
    {'1', '1', '!', "Digit1"},
    {'2', '2', '@', "Digit2"},
    {'3', '3', '#', "Digit3"},
    {'4', '4', '$', "Digit4"},
    {'5', '5', '%', "Digit5"},
    {'6', '6', '^', "Digit6"},
    {'7', '7', '&', "Digit7"},
    {'8', '8', '*', "Digit8"},
    {'9', '9', '(', "Digit9"},
    {VK_SPACE, ' ', ' ', "Space"},
    {VK_OEM_1, ';', ':', "Semicolon"},
    {VK_OEM_PLUS, '=', '+', "Equal"},
    {VK_OEM_COMMA, ',', '<', "Comma"},
    {VK_OEM_MINUS, '-', '_', "Minus"},
    {VK_OEM_PERIOD, '.', '>', "Period"},
    {VK_OEM_2, '/', '?', "Slash"},
    {VK_OEM_3, '`', '~', "Backquote"},
    {VK_OEM_4, '[', '{', "BracketLeft"},
    {VK_OEM_5, '\\', '|', "Backslash"},
    {VK_OEM_6, ']', '}', "BracketRight"},
    {VK_OEM_7, '\'', '"', "Quote"},
    {VK_OEM_102, '\\', '|', "IntlBackslash"},
};

// Numeric keypad keys and their characters.
struct PadKey {
  int vk;
  const char* key;
  const char* code;
};
constexpr PadKey kPadKeys[] = {
    {VK_NUMPAD0, "0", "Numpad0"},         {VK_NUMPAD1, "1", "Numpad1"},
    {VK_NUMPAD2, "2", "Numpad2"},         {VK_NUMPAD3, "3", "Numpad3"},
    {VK_NUMPAD4, "4", "Numpad4"},         {VK_NUMPAD5, "5", "Numpad5"},
    {VK_NUMPAD6, "6", "Numpad6"},         {VK_NUMPAD7, "7", "Numpad7"},
    {VK_NUMPAD8, "8", "Numpad8"},         {VK_NUMPAD9, "9", "Numpad9"},
    {VK_MULTIPLY, "*", "NumpadMultiply"}, {VK_ADD, "+", "NumpadAdd"},
    {VK_SUBTRACT, "-", "NumpadSubtract"}, {VK_DECIMAL, ".", "NumpadDecimal"},
    {VK_DIVIDE, "/", "NumpadDivide"},
};

// Scan code of the right Shift key.
constexpr int kRightShiftScanCode = 0x36;

}  // namespace

DomKey DomKeyFor(int vk, int scan_code, bool extended, bool shift, bool caps_lock) {
  DomKey out;
  if (vk >= 'A' && vk <= 'Z') {
    // Caps Lock inverts Shift for letters, so both together give lowercase. Virtual keys 'A' to
    // 'Z' are the uppercase ASCII codes: for 66 ('B') with neither active, 66 - 65 + 97 = 98,
    // which is 'b'. The code stays "KeyB" either way.
    const bool upper = shift != caps_lock;
    out.key = std::string(1, static_cast<char>(upper ? vk : vk - 'A' + 'a'));
    out.code = std::string("Key") + static_cast<char>(vk);
    return out;
  }
  // VK_F1 to VK_F24 are consecutive, so the distance gives the number: VK_F5 is VK_F1 + 4, which
  // yields "F5" for both key and code.
  if (vk >= VK_F1 && vk <= VK_F24) {
    out.key = "F" + std::to_string(vk - VK_F1 + 1);
    out.code = out.key;
    return out;
  }
  switch (vk) {
    case VK_RETURN:
      out.key = "Enter";
      // Both Enter keys send VK_RETURN; the extended bit is what tells the keypad's one apart.
      out.code = extended ? "NumpadEnter" : "Enter";
      out.location = extended ? 3 : 0;
      return out;
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT: {
      // Key messages carry the generic VK_SHIFT for both sides, and the extended bit does not mark
      // the right Shift, so the scan code decides. Any other scan code, 0 included, counts as
      // left.
      const bool right = vk == VK_RSHIFT || (vk == VK_SHIFT && scan_code == kRightShiftScanCode);
      out.key = "Shift";
      out.code = right ? "ShiftRight" : "ShiftLeft";
      out.location = right ? 2 : 1;
      return out;
    }
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL: {
      // Unlike Shift, the right Control is flagged as extended, and the same holds for the right
      // Alt below.
      const bool right = vk == VK_RCONTROL || (vk == VK_CONTROL && extended);
      out.key = "Control";
      out.code = right ? "ControlRight" : "ControlLeft";
      out.location = right ? 2 : 1;
      return out;
    }
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU: {
      const bool right = vk == VK_RMENU || (vk == VK_MENU && extended);
      out.key = "Alt";
      out.code = right ? "AltRight" : "AltLeft";
      out.location = right ? 2 : 1;
      return out;
    }
    case VK_LWIN:
    case VK_RWIN:
      out.key = "Meta";
      out.code = vk == VK_RWIN ? "MetaRight" : "MetaLeft";
      out.location = vk == VK_RWIN ? 2 : 1;
      return out;
    default:
      break;
  }
  for (const auto& named : kNamedKeys) {
    if (named.vk == vk) {
      out.key = named.key;
      out.code = named.code;
      return out;
    }
  }
  for (const auto& printed : kPrintedKeys) {
    if (printed.vk == vk) {
      // Caps Lock is left out on purpose of this choice: it affects letters only. '1' gives "1",
      // or "!" with Shift, and "Digit1" in both cases.
      out.key = std::string(1, shift ? printed.shifted : printed.plain);
      out.code = printed.code;
      return out;
    }
  }
  for (const auto& pad : kPadKeys) {
    if (pad.vk == vk) {
      out.key = pad.key;
      out.code = pad.code;
      // The key "1" of the keypad equals that of the digit row; code and location keep the two
      // distinguishable.
      out.location = 3;
      return out;
    }
  }
  return out;
}

}  // namespace dzengine

// What the page's key events say about a Windows key: the DOM "key" and "code" values of a
// virtual key, as Chromium on Windows reports them for a US keyboard layout.
#pragma once

#include <string>

namespace dzengine {

struct DomKey {
  std::string key;   // "Enter", "a", "A", "ArrowLeft"; empty when unknown
  std::string code;  // "Enter", "KeyA", "ArrowLeft"; empty when unknown
  int location = 0;  // 0 standard, 1 left, 2 right, 3 numpad
};

// |virtual_key| is a VK_* code; |scan_code| and |extended| come from the key message's lParam
// (bits 16-23 and 24); |shift| and |caps_lock| select the printed character.
DomKey DomKeyFor(int virtual_key, int scan_code, bool extended, bool shift, bool caps_lock);

}  // namespace dzengine

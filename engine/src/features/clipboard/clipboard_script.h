// The clipboard's script, run in every frame before the frame's own script. It tells the engine
// what the page copies and keeps the page from reading this browser's own clipboard:
//
// - a trusted copy or cut event (a key, the context menu, execCommand during a user gesture)
//   is reported once its dispatch is over: the page's own data when a handler set it and called
//   preventDefault, else the selection the editing command copies (a text field's selected text;
//   the document selection as text and markup); nothing when a handler prevented it without data;
// - navigator.clipboard.writeText and write (text/plain and text/html items) are reported once
//   they succeed;
// - navigator.clipboard.readText and read are refused (NotAllowedError), as a browser without a
//   prompt refuses them; a middle click does not paste.
//
// Reports go through a binding (Runtime.addBinding), called with one JSON text:
//   {"k": "w", "t": text or null, "h": markup or null, "u": document URL}   copied
//   {"k": "r", "s": length}   a copy longer than the engine takes, refused (-1: unmeasurable)
//
// The engine drives the script through a hidden function of the frame's global (ClipboardCall):
//   {"c": "write", "t": text or null, "h": markup or null}
//       puts the data into this browser's clipboard (a copy event the page never sees);
//       answers true when done
//   {"c": "copy"} / {"c": "cut"}
//       runs the editing command as a menu does; answers true when its event was dispatched
//   {"c": "menuPaste"}
//       the next trusted key down without a key (the one that carries a menu's paste command) is
//       not the page's
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace dzengine {

std::string ClipboardScriptSource(const std::string& binding,
                                  const std::string& hidden,
                                  size_t max_chars);

// An expression that calls the hidden function with |command| and evaluates to its answer
// (null when the document has no clipboard script).
std::string ClipboardCall(const std::string& hidden, const nlohmann::json& command);

}  // namespace dzengine

// The popups' script in every frame of a page: it runs in a world of its own (the page can
// neither see nor call it) and tells the engine when a list or a picker should open, and for
// which element.
//
// Input that opens a popup the Windows way and that the page left uncancelled opens the
// engine's popup instead of Chromium's: a left press, F4 or Alt+Up/Down on a drop-down <select>,
// a click on a colour input (the event is cancelled after the page's own listeners have run,
// and the element is focused as the press would have focused it). Every other way Chromium
// opens a picker of its own (Space or Enter, a click on a date field's calendar button,
// showPicker()) is seen just after the input that did it: the report then says that Chromium's
// picker is open, and the engine closes it before showing its own.
//
// Reports (binding kBindingName, one JSON object each):
//   {"k": token, "e": "open", "t": kind, "c": 0|1, ...what the kind needs}
//   {"k": token, "e": "gone"}   the element went away, moved, lost the focus or was disabled
// The engine answers with the functions of AnswerExpression, in the same world.
#pragma once

#include <string>

namespace dzengine {
namespace popups {

// The world the script runs in, and the binding that exists only there.
extern const char kWorldName[];
extern const char kBindingName[];

const std::string& ScriptSource();

// Evaluated in the script's world: the element of the open popup |token| (an object, or null
// when that popup is no longer the open one).
std::string ElementExpression(int64_t token);
// Evaluated in the script's world: ends popup |token|. With |value| (JSON text: an option's
// index for a list, a value text for a picker) it is applied as the person's choice, with the
// input and change events a browser fires; without one (empty) the popup closed unchosen.
std::string AnswerExpression(int64_t token, const std::string& value_json);

}  // namespace popups
}  // namespace dzengine

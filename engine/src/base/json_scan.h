// Reading pieces of JSON text that cannot be parsed as a whole: the start or the end of a message
// too long to keep. Object keys are looked for together with the character before them ('{' or
// ','), which cannot occur so inside a string value (its quotes are escaped).
#pragma once

#include <cstdint>
#include <string>

namespace dzengine {
namespace json_scan {

// The string value after |key| (e.g. ",\"sessionId\":\""): the text up to the next quote, taken
// as it is (no escapes expected). Empty when |key| is not there. |last|: the last occurrence.
std::string QuotedValueAfter(const std::string& text, const char* key, bool last = false);

// The integer after |key| (e.g. ",\"id\":"); false when |key| or the digits are not there.
bool IntegerAfter(const std::string& text, const char* key, int64_t* value, bool last = false);

// The content of the JSON string that starts at |from| (just after its opening quote),
// unescaped, up to its closing quote or the end of |text|; an escape or a UTF-8 sequence cut off
// by the end is left out. Escaped surrogate pairs become one character, lone ones U+FFFD.
std::string UnescapedStringStart(const std::string& text, size_t from);

}  // namespace json_scan
}  // namespace dzengine

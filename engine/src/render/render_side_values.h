// The engine's values as JSON for the render side, keeping their types.
//
// The render-side script and the engine exchange argument lists of process messages as JSON.
// Plain JSON loses the difference between an int and a double, so numbers and containers are
// tagged; everything else is plain:
//   null                 VTYPE_NULL (also what VTYPE_INVALID and VTYPE_BINARY become)
//   true / false         VTYPE_BOOL
//   "text"               VTYPE_STRING (UTF-8 in the JSON text; unpaired surrogates become U+FFFD)
//   {"i": 12}            VTYPE_INT (a signed 32-bit integer)
//   {"d": 1.5}           VTYPE_DOUBLE; {"d": "NaN"}, {"d": "Infinity"}, {"d": "-Infinity"}
//   {"l": [v, ...]}      VTYPE_LIST
//   {"m": {"k": v, ...}} VTYPE_DICTIONARY
// When decoding, a bare JSON number is accepted as well: one with an integral value in the 32-bit
// range becomes an int, any other number a double. Anything else that does not fit (an unknown tag,
// nesting deeper than kMaxValueDepth) becomes null and is reported through |error|.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "include/cef_values.h"

namespace dzengine {

constexpr int kMaxValueDepth = 64;

nlohmann::json EncodeValue(CefRefPtr<CefValue> value);
nlohmann::json EncodeList(CefRefPtr<CefListValue> list);
nlohmann::json EncodeDictionary(CefRefPtr<CefDictionaryValue> dict);

// Fills |out| (cleared first) from a JSON array of encoded values. False, with |error| set, when
// |json| is not an array or one of its values did not decode (that value is then null).
bool DecodeList(const nlohmann::json& json, CefRefPtr<CefListValue> out, std::string* error);
// Decodes one encoded value into a new CefValue (null when it did not decode).
CefRefPtr<CefValue> DecodeValue(const nlohmann::json& json, std::string* error);

// JSON text of |json| fit for a script: ASCII only, invalid UTF-8 replaced.
std::string DumpForScript(const nlohmann::json& json);

}  // namespace dzengine

// The engine's dictionary values as DevTools protocol parameters.
#pragma once

#include <nlohmann/json.hpp>

#include "include/cef_values.h"

namespace dzengine {

// A JSON object with the dictionary's entries (nested lists and dictionaries included; binary
// values and invalid entries become null). An empty object for a null dictionary.
nlohmann::json DictionaryToJson(CefRefPtr<CefDictionaryValue> dictionary);

}  // namespace dzengine

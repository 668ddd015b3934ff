// Process messages as they travel between the engine and the render-side script.
//
// A message is JSON: {"n": "<name>", "a": [<arguments, encoded as in render_side_values.h>]}.
// The same form goes both ways; the script adds a few kinds of its own for the engine (see
// render_side_script.h).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "include/cef_process_message.h"

namespace dzengine {

// A message as the script receives it.
nlohmann::json EncodeProcessMessage(CefRefPtr<CefProcessMessage> message);

// A message the script sent: name |json["n"]|, arguments |json["a"]| (may be missing: none).
// The result is read-only, as CEF hands received messages over. Null, with |error| set, when the
// JSON is not a message.
CefRefPtr<CefProcessMessage> DecodeProcessMessage(const nlohmann::json& json, std::string* error);

// Implemented with CefProcessMessage::Create: a message whose IsReadOnly answers |read_only|.
CefRefPtr<CefProcessMessage> CreateProcessMessage(const CefString& name,
                                                  CefRefPtr<CefListValue> arguments,
                                                  bool read_only);

}  // namespace dzengine

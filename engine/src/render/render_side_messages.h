// Process messages as they travel between the engine and the render-side script.
//
// A message is JSON: {"n": "<name>", "a": [<arguments, encoded as in render_side_values.h>]}.
// The same form goes both ways; the script adds a few kinds of its own for the engine (see
// render_side_script.h).
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "include/cef_process_message.h"

namespace dzengine {

// The longest text a page hands the engine at once, in UTF-16 units: the JSON text of one message
// of the render-side script (a query with its request, a notification, a message). The script
// refuses longer ones in the page (a query fails with kRequestTooLargeCode). The same bound holds
// for the text of one router answer to the page (kResponseTooLargeCode). With the widest escaping
// a text gets on its way (six bytes a unit) it stays below what the DevTools pipe carries
// (DevToolsConnection::kMaxCommandBytes, MessageFramer::kMaxMessageBytes).
constexpr size_t kMaxPageMessageChars = 16u * 1024 * 1024;

// How much of a page's query text is on its way at once, per document: the requests sent to the
// browser whose query has not ended (answered, failed or cancelled) may hold this many UTF-16
// units together. A request longer than kQueryCharsAlwaysSent that would pass the bound waits in
// the page until earlier ones have ended; shorter ones always go at once. A page that sends
// huge requests faster than they are taken thereby keeps its own memory, not the pipe's, the
// browser process's or the host's, and the messages of other pages do not queue behind it.
constexpr size_t kMaxQueryCharsInFlight = 6 * kMaxPageMessageChars;
constexpr size_t kQueryCharsAlwaysSent = 1024 * 1024;

// Failures the engine gives a page's router query by itself (besides -1, the query has been
// canceled); docs/page-api.md lists them for page authors.
constexpr int kTooManyQueriesCode = -1001;
constexpr const char kTooManyQueriesText[] = "Too many pending queries";
constexpr int kRequestTooLargeCode = -1002;
constexpr const char kRequestTooLargeText[] = "The request is too large";
constexpr int kResponseTooLargeCode = -1003;
constexpr const char kResponseTooLargeText[] = "The response is too large";
// The engine could not take the request from the page (no memory for it, or it came apart).
constexpr int kRequestLostCode = -1004;
constexpr const char kRequestLostText[] = "The request could not be delivered";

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

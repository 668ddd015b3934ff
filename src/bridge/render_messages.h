// The named process messages exchanged with the render side of the bridge: their names and
// argument lists. Names are compared exactly, letter case included. A missing argument reads as
// 0 or as an empty text; argument types are not checked.
#pragma once

#include <string>

#include "include/cef_process_message.h"
#include "include/cef_values.h"

namespace dz {

namespace bridge {

// Sent to the render side.
extern const char kInitializeInfoMessage[];    // "initalize_info": methods, context
extern const char kShowWindowNotifyMessage[];  // "TopParentWndShowWindowNotify": shown
// Received from the render side.
extern const char kSessionReleasedMessage[];  // "sessionReleased": session id, text
extern const char kNotifyMessage[];           // "notifymessage": text

// "initalize_info" with the methods dictionary (argument 0) and the context text (argument 1).
// Null when the engine cannot make a message.
CefRefPtr<CefProcessMessage> CreateInitializeInfo(CefRefPtr<CefDictionaryValue> methods,
                                                  const std::wstring& context);
// "TopParentWndShowWindowNotify" with the shown state.
CefRefPtr<CefProcessMessage> CreateShowWindowNotify(bool shown);

enum class RenderMessageKind { kSessionReleased, kNotify, kOther };
// kOther for a null or invalid message too.
RenderMessageKind KindOf(CefRefPtr<CefProcessMessage> message);

struct SessionReleased {
  int session_id = 0;
  std::string text;  // UTF-8
};
SessionReleased ReadSessionReleased(CefRefPtr<CefProcessMessage> message);
std::wstring ReadNotifyText(CefRefPtr<CefProcessMessage> message);

}  // namespace bridge

}  // namespace dz

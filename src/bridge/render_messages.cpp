/*
 * Builds the outgoing messages and reads the incoming ones by fixed argument positions. KindOf
 * tells from the name which reader fits; the readers do not check the name, so it has to be asked
 * first.
 */
#include "bridge/render_messages.h"

#include "common/string_convert.h"

namespace dz {

namespace bridge {

// These strings are what the two sides match on, so the spelling "initalize_info" has to stay as
// it is.
const char kInitializeInfoMessage[] = "initalize_info";
const char kShowWindowNotifyMessage[] = "TopParentWndShowWindowNotify";
const char kSessionReleasedMessage[] = "sessionReleased";
const char kNotifyMessage[] = "notifymessage";

CefRefPtr<CefProcessMessage> CreateInitializeInfo(CefRefPtr<CefDictionaryValue> methods,
                                                  const std::wstring& context) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kInitializeInfoMessage);
  // A null message gives null arguments, so the block is skipped and the null goes back to the
  // caller.
  if (CefRefPtr<CefListValue> arguments = message ? message->GetArgumentList() : nullptr) {
    arguments->SetDictionary(0, methods);
    arguments->SetString(1, context);
  }
  return message;
}

CefRefPtr<CefProcessMessage> CreateShowWindowNotify(bool shown) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kShowWindowNotifyMessage);
  if (CefRefPtr<CefListValue> arguments = message ? message->GetArgumentList() : nullptr)
    arguments->SetBool(0, shown);
  return message;
}

RenderMessageKind KindOf(CefRefPtr<CefProcessMessage> message) {
  // Validity is tested before the name is read, and short-circuiting keeps a null message from
  // being used.
  if (!message || !message->IsValid())
    return RenderMessageKind::kOther;
  const CefString name = message->GetName();
  if (name == CefString(kSessionReleasedMessage))
    return RenderMessageKind::kSessionReleased;
  if (name == CefString(kNotifyMessage))
    return RenderMessageKind::kNotify;
  return RenderMessageKind::kOther;
}

SessionReleased ReadSessionReleased(CefRefPtr<CefProcessMessage> message) {
  // The defaults stand when there is no argument list. Arguments (7, "done") give session_id 7 and
  // the text "done" in UTF-8.
  SessionReleased released;
  CefRefPtr<CefListValue> arguments = message ? message->GetArgumentList() : nullptr;
  if (arguments) {
    released.session_id = arguments->GetInt(0);
    released.text = WideToUtf8(arguments->GetString(1).ToWString());
  }
  return released;
}

// The text is argument 0 here, unlike in a session release, where the id comes first. It stays
// wide and is not converted to UTF-8.
std::wstring ReadNotifyText(CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefListValue> arguments = message ? message->GetArgumentList() : nullptr;
  return arguments ? arguments->GetString(0).ToWString() : std::wstring();
}

}  // namespace bridge

}  // namespace dz

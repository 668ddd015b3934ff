// A page's message that the engine could not take whole (the event that carried it was longer
// than the connection reads, or there was no memory for it): what can still be read of it, so
// that a router query it carried fails instead of waiting for ever.
#pragma once

#include <string>

namespace dzengine {

// From the start and the end of a Runtime.bindingCalled event's text.
struct LostBindingCall {
  std::string binding;        // the binding's name
  int context_id = 0;         // the document's execution context; 0 when it could not be read
  std::string message_start;  // the start of the text the page handed the binding, unescaped
};
// False when |head| is not the start of a Runtime.bindingCalled event.
bool ReadLostBindingCall(const std::string& head, const std::string& tail, LostBindingCall* out);

// The router query that a message of the render-side script starts with
// ({"t":"m","n":<name>,"a":[{"i":<context>},{"i":<request>},...).
struct LostQuery {
  std::string message_name;  // the router's query message
  int router_context = 0;    // the document's number in the router's messages
  int request_id = 0;
};
// False when |message_start| does not start such a message (|out|'s message name may still be
// set: the name of the message it starts).
bool ReadLostQuery(const std::string& message_start, LostQuery* out);

}  // namespace dzengine

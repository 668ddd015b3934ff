// CefProcessMessage: a name and an argument list.
//
// A message made by Create is writable; a message the engine hands to a client as received is
// read-only (IsReadOnly), and Copy always gives a writable deep copy. The argument list object
// itself does not enforce the flag: a client that changes a received message's list only changes
// its own copy of the data.
#include <nlohmann/json.hpp>

#include "include/cef_process_message.h"
#include "src/render/render_side_messages.h"
#include "src/render/render_side_values.h"

namespace dzengine {
namespace {

class ProcessMessageImpl : public CefProcessMessage {
 public:
  ProcessMessageImpl(CefString name, CefRefPtr<CefListValue> arguments, bool read_only)
      : name_(std::move(name)), arguments_(std::move(arguments)), read_only_(read_only) {}

  bool IsValid() override { return true; }
  bool IsReadOnly() override { return read_only_; }
  CefRefPtr<CefProcessMessage> Copy() override {
    return new ProcessMessageImpl(name_, arguments_->Copy(), false);
  }
  CefString GetName() override { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() override { return arguments_; }

 private:
  const CefString name_;
  const CefRefPtr<CefListValue> arguments_;
  const bool read_only_;

  IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

}  // namespace

CefRefPtr<CefProcessMessage> CreateProcessMessage(const CefString& name,
                                                  CefRefPtr<CefListValue> arguments,
                                                  bool read_only) {
  if (!arguments)
    arguments = CefListValue::Create();
  return new ProcessMessageImpl(name, std::move(arguments), read_only);
}

nlohmann::json EncodeProcessMessage(CefRefPtr<CefProcessMessage> message) {
  nlohmann::json json = nlohmann::json::object();
  json["n"] = message->GetName().ToString();
  json["a"] = EncodeList(message->GetArgumentList())["l"];
  return json;
}

CefRefPtr<CefProcessMessage> DecodeProcessMessage(const nlohmann::json& json, std::string* error) {
  if (!json.is_object() || !json.contains("n") || !json["n"].is_string()) {
    if (error)
      *error = "a message needs a name (\"n\")";
    return nullptr;
  }
  const std::string& name = json["n"].get_ref<const std::string&>();
  if (name.empty()) {
    if (error)
      *error = "a message name must not be empty";
    return nullptr;
  }
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  if (json.contains("a") && !DecodeList(json["a"], arguments, error))
    return nullptr;
  return CreateProcessMessage(name, arguments, true);
}

}  // namespace dzengine

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return dzengine::CreateProcessMessage(name, CefListValue::Create(), false);
}

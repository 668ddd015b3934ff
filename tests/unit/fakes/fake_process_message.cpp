// Test double of CefProcessMessage::Create: unit tests link the engine's plain types only.
#include "include/cef_process_message.h"

namespace {

// In-memory message whose name and argument list are fixed at construction; the list's contents
// can still be changed through the pointer.
class FakeProcessMessage : public CefProcessMessage {
 public:
  FakeProcessMessage(const CefString& name, CefRefPtr<CefListValue> arguments)
      : name_(name), arguments_(arguments) {}

  bool IsValid() override { return arguments_ != nullptr; }
  bool IsReadOnly() override { return false; }
  // The argument list is copied as well, so changes to the copy's arguments do not reach the
  // original.
  CefRefPtr<CefProcessMessage> Copy() override {
    return new FakeProcessMessage(name_, arguments_ ? arguments_->Copy() : nullptr);
  }
  CefString GetName() override { return name_; }
  // Hands out the message's own list, so callers fill in arguments through it.
  CefRefPtr<CefListValue> GetArgumentList() override { return arguments_; }

 private:
  const CefString name_;
  const CefRefPtr<CefListValue> arguments_;

  IMPLEMENT_REFCOUNTING(FakeProcessMessage);
};

}  // namespace

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new FakeProcessMessage(name, CefListValue::Create());
}

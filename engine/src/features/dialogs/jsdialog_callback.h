// CefJSDialogCallback: answers one page dialog (Page.handleJavaScriptDialog), once, from any
// thread. A callback released without an answer dismisses the dialog, so that the page never
// waits for ever.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "include/cef_jsdialog_handler.h"
#include "src/devtools/devtools_connection.h"

namespace dzengine {

class JsDialogCallbackImpl : public CefJSDialogCallback {
 public:
  JsDialogCallbackImpl(std::weak_ptr<DevToolsConnection> connection,
                       std::string session_id,
                       bool is_prompt);
  ~JsDialogCallbackImpl() override;

  // CefJSDialogCallback methods:
  void Continue(bool success, const CefString& user_input) override;

  bool answered() const { return answered_; }

 private:
  void Answer(bool success, const std::string& input);

  const std::weak_ptr<DevToolsConnection> connection_;
  const std::string session_id_;
  const bool is_prompt_;
  std::atomic<bool> answered_{false};

  IMPLEMENT_REFCOUNTING(JsDialogCallbackImpl);
};

}  // namespace dzengine

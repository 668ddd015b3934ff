/*
 * Sends the answer to a page dialog over the DevTools connection. Continue and the destructor
 * compete for answered_, and whichever sets it first calls Answer, so one command at most goes
 * out.
 */
#include "src/features/dialogs/jsdialog_callback.h"

#include <fmt/format.h>

#include "src/base/engine_log.h"

namespace dzengine {

JsDialogCallbackImpl::JsDialogCallbackImpl(std::weak_ptr<DevToolsConnection> connection,
                                           std::string session_id,
                                           bool is_prompt)
    : connection_(std::move(connection)),
      session_id_(std::move(session_id)),
      is_prompt_(is_prompt) {}

JsDialogCallbackImpl::~JsDialogCallbackImpl() {
  if (!answered_.exchange(true)) {
    LogDebug("page dialog: released without an answer; dismissed");
    Answer(false, std::string());
  }
}

void JsDialogCallbackImpl::Continue(bool success, const CefString& user_input) {
  // exchange sets the flag and reads its old value in one step, so of two threads calling at once
  // only one goes on.
  if (answered_.exchange(true)) {
    LogDebug("page dialog: answered more than once; the later answer is ignored");
    return;
  }
  Answer(success, user_input.ToString());
}

void JsDialogCallbackImpl::Answer(bool success, const std::string& input) {
  // With the connection gone there is nothing left to answer.
  std::shared_ptr<DevToolsConnection> connection = connection_.lock();
  if (!connection)
    return;
  Json params{{"accept", success}};
  if (is_prompt_ && success)
    params["promptText"] = input;
  // The reply handler captures nothing of this object, which may be in its destructor now and gone
  // when the response arrives.
  connection->SendCommand(
      "Page.handleJavaScriptDialog", std::move(params), session_id_, CallbackThread::kTransport,
      [](DevToolsResponse response) {
        if (!response.ok())
          LogDebug(
              fmt::format("page dialog: {}", response.Describe("Page.handleJavaScriptDialog")));
      });
}

}  // namespace dzengine

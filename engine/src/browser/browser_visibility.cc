#include "src/browser/browser_visibility.h"

#include "src/base/engine_log.h"
#include "src/base/json_read.h"

namespace dzengine {

PageVisibility::PageVisibility(std::shared_ptr<DevToolsConnection> connection,
                               std::string target_id,
                               std::string session_id)
    : connection_(std::move(connection)),
      target_id_(std::move(target_id)),
      session_id_(std::move(session_id)) {}

void PageVisibility::Set(bool visible) {
  wanted_ = visible;
  if (!in_flight_)
    Send();
}

void PageVisibility::Send() {
  if (wanted_ == page_visible_)
    return;
  in_flight_ = true;
  std::weak_ptr<bool> alive = alive_;
  if (window_id_ == 0) {
    connection_->SendCommand(
        "Browser.getWindowForTarget", Json{{"targetId", target_id_}}, "", CallbackThread::kUI,
        [this, alive](DevToolsResponse response) {
          if (alive.expired())
            return;
          window_id_ = json_read::Int(response.result, "windowId");
          if (!response.ok() || window_id_ == 0) {
            LogDebug(response.Describe("Browser.getWindowForTarget"));
            window_id_ = 0;
            in_flight_ = false;  // the page keeps its state; the next change tries again
            return;
          }
          Send();
        });
    return;
  }
  const bool visible = wanted_;
  page_visible_ = visible;
  const auto logged = [](const char* method) {
    return [method](DevToolsResponse response) {
      if (!response.ok())
        LogDebug(response.Describe(method));
    };
  };
  const Json bounds = {{"windowState", visible ? "normal" : "minimized"}};
  // Hidden: no focus first, then the window; shown: the window first, then the focus.
  if (!visible) {
    connection_->SendCommand("Emulation.setFocusEmulationEnabled", Json{{"enabled", false}},
                             session_id_, CallbackThread::kUI,
                             logged("Emulation.setFocusEmulationEnabled"));
  }
  connection_->SendCommand(
      "Browser.setWindowBounds", Json{{"windowId", window_id_}, {"bounds", bounds}}, "",
      CallbackThread::kUI, [this, alive, visible, logged](DevToolsResponse response) {
        logged("Browser.setWindowBounds")(response);
        if (alive.expired())
          return;
        if (!visible) {
          Finish();
          return;
        }
        connection_->SendCommand("Emulation.setFocusEmulationEnabled", Json{{"enabled", true}},
                                 session_id_, CallbackThread::kUI,
                                 [this, alive, logged](DevToolsResponse response) {
                                   logged("Emulation.setFocusEmulationEnabled")(response);
                                   if (!alive.expired())
                                     Finish();
                                 });
      });
}

void PageVisibility::Finish() {
  in_flight_ = false;
  Send();
}

}  // namespace dzengine

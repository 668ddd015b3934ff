#include "src/features/popups/popup_controller.h"

#include <fmt/format.h>

#include <algorithm>

#include "include/wrapper/cef_closure_task.h"
#include "src/base/engine_log.h"
#include "src/base/json_read.h"
#include "src/features/popups/color_chooser.h"
#include "src/features/popups/date_picker_window.h"
#include "src/features/popups/popup_script.h"
#include "src/features/popups/select_list_window.h"

namespace dzengine {
namespace popups {
namespace {

constexpr DWORD kSetupTimeoutMs = 10000;
// Frames inside frames: how deep a frame's position is looked up.
constexpr int kMaxFrameDepth = 16;

// The bounding box of a DOM.getBoxModel quad ([x1, y1, ... x4, y4]).
bool BoxOfQuad(const Json& quad, CssBox* box) {
  if (!quad.is_array() || quad.size() != 8)
    return false;
  double xs[4];
  double ys[4];
  for (size_t i = 0; i < 4; ++i) {
    if (!quad[2 * i].is_number() || !quad[2 * i + 1].is_number())
      return false;
    xs[i] = quad[2 * i].get<double>();
    ys[i] = quad[2 * i + 1].get<double>();
  }
  box->x = *std::min_element(xs, xs + 4);
  box->y = *std::min_element(ys, ys + 4);
  box->width = *std::max_element(xs, xs + 4) - box->x;
  box->height = *std::max_element(ys, ys + 4) - box->y;
  return true;
}

const char* KindName(PopupKind kind) {
  switch (kind) {
    case PopupKind::kSelect:
      return "list";
    case PopupKind::kColor:
      return "colour picker";
    default:
      return "date or time picker";
  }
}

}  // namespace

PopupController::PopupController(PageContext& page) : page_(&page) {}

PopupController::~PopupController() = default;

void PopupController::Attach() {
  connection_ = page_->connection();
  page_session_ = page_->session_id();
  if (!connection_)
    return;
  sessions_[page_session_] = Session();
  const auto sync = [&](const char* method, Json params) {
    DevToolsResponse response =
        connection_->SendCommandSync(method, std::move(params), page_session_, kSetupTimeoutMs);
    if (!response.ok())
      LogDebug("popups: " + response.Describe(method));
    return response.ok();
  };
  if (!sync("Runtime.addBinding", Json{{"name", std::string(kBindingName)},
                                       {"executionContextName", std::string(kWorldName)}}))
    return;
  if (!sync("Page.addScriptToEvaluateOnNewDocument",
            Json{{"source", ScriptSource()}, {"worldName", std::string(kWorldName)}}))
    return;
  Listen(page_session_);
}

void PopupController::AttachFrameSession(const std::string& session_id,
                                         const std::string& parent_session,
                                         const std::string& frame_id,
                                         const SessionSend& send) {
  if (!page_ || !connection_ || session_id.empty() || !send)
    return;
  sessions_[session_id] = Session{parent_session, frame_id};
  send("Runtime.addBinding", Json{{"name", std::string(kBindingName)},
                                  {"executionContextName", std::string(kWorldName)}});
  send("Page.addScriptToEvaluateOnNewDocument",
       Json{{"source", ScriptSource()}, {"worldName", std::string(kWorldName)}});
  Listen(session_id);
}

void PopupController::DetachFrameSession(const std::string& session_id) {
  sessions_.erase(session_id);
  if (open_ && open_->session_id == session_id)
    CloseOpen(false);
}

void PopupController::Listen(const std::string& session_id) {
  std::weak_ptr<PopupController> weak = shared_from_this();
  EventFilter reports{"Runtime.bindingCalled", session_id, false, kBindingName};
  listeners_.Add(connection_, connection_->AddEventListener(
                                  reports, CallbackThread::kUI, [weak](const DevToolsEvent& event) {
                                    if (auto self = weak.lock())
                                      self->OnReport(event.session_id,
                                                     static_cast<int>(json_read::Int(
                                                         event.params, "executionContextId")),
                                                     json_read::String(event.params, "payload"));
                                  }));
  EventFilter destroyed{"Runtime.executionContextDestroyed", session_id, false};
  listeners_.Add(connection_,
                 connection_->AddEventListener(
                     destroyed, CallbackThread::kUI, [weak](const DevToolsEvent& event) {
                       if (auto self = weak.lock())
                         self->OnContextGone(event.session_id,
                                             static_cast<int>(json_read::Int(
                                                 event.params, "executionContextId", -1)));
                     }));
  EventFilter cleared{"Runtime.executionContextsCleared", session_id, false};
  listeners_.Add(connection_, connection_->AddEventListener(
                                  cleared, CallbackThread::kUI, [weak](const DevToolsEvent& event) {
                                    if (auto self = weak.lock())
                                      self->OnContextGone(event.session_id, 0);
                                  }));
}

void PopupController::OnReport(const std::string& session_id,
                               int context_id,
                               const std::string& payload) {
  if (!page_ || sessions_.find(session_id) == sessions_.end())
    return;
  auto request = std::make_shared<Request>();
  std::string error;
  if (!ParsePopupReport(payload, &request->report, &error)) {
    LogDebug("popups: refused " + error);
    return;
  }
  if (request->report.event == PopupReport::Event::kGone) {
    // The element went away or moved: its popup closes (its script has already let it go).
    if (open_ && open_->session_id == session_id && open_->context_id == context_id &&
        open_->report.token == request->report.token)
      CloseOpen(false);
    return;
  }
  CloseOpen(true);
  if (request->report.chromium_open)
    CloseChromiumPicker(session_id);
  request->generation = ++generation_;
  request->session_id = session_id;
  request->context_id = context_id;
  open_ = request;
  Locate(request);
}

void PopupController::OnContextGone(const std::string& session_id, int context_id) {
  if (open_ && open_->session_id == session_id &&
      (context_id == 0 || context_id == open_->context_id))
    CloseOpen(false);
}

void PopupController::CloseChromiumPicker(const std::string& session_id) {
  // Escape goes to the open picker, which closes unchosen; the page sees no key.
  for (const char* type : {"rawKeyDown", "keyUp"}) {
    connection_->SendCommand("Input.dispatchKeyEvent",
                             Json{{"type", type},
                                  {"key", "Escape"},
                                  {"code", "Escape"},
                                  {"windowsVirtualKeyCode", VK_ESCAPE},
                                  {"nativeVirtualKeyCode", VK_ESCAPE}},
                             session_id, CallbackThread::kUI, nullptr);
  }
}

bool PopupController::Current(const Request& request) const {
  return page_ && open_ && open_.get() == &request && request.generation == generation_;
}

void PopupController::Locate(std::shared_ptr<Request> request) {
  std::weak_ptr<PopupController> weak = shared_from_this();
  const std::string session = request->session_id;
  std::shared_ptr<DevToolsConnection> connection = connection_;
  connection_->SendCommand(
      "Runtime.evaluate",
      Json{{"expression", ElementExpression(request->report.token)},
           {"contextId", request->context_id},
           {"returnByValue", false}},
      session, CallbackThread::kUI, [weak, request, session, connection](DevToolsResponse found) {
        auto self = weak.lock();
        if (!self || !self->Current(*request))
          return;
        const std::string object_id =
            json_read::String(json_read::Object(found.result, "result"), "objectId");
        if (!found.ok() || object_id.empty()) {
          LogDebug("popups: the element of a popup is gone before it could open");
          self->open_.reset();
          return;
        }
        connection->SendCommand(
            "DOM.getBoxModel", Json{{"objectId", object_id}}, session, CallbackThread::kUI,
            [weak, request, session, connection, object_id](DevToolsResponse model) {
              connection->SendCommand("Runtime.releaseObject", Json{{"objectId", object_id}},
                                      session, CallbackThread::kUI, nullptr);
              auto self = weak.lock();
              if (!self || !self->Current(*request))
                return;
              CssBox box;
              const Json* border =
                  json_read::Member(json_read::Object(model.result, "model"), "border");
              if (!model.ok() || !border || !BoxOfQuad(*border, &box)) {
                LogDebug("popups: " + model.Describe("DOM.getBoxModel") +
                         "; the popup does not open");
                self->Answer(*request, std::string());
                self->open_.reset();
                return;
              }
              self->OffsetByFrame(session, box, 0, [weak, request](bool ok, CssBox placed) {
                auto self = weak.lock();
                if (!self || !self->Current(*request))
                  return;
                if (!ok) {
                  self->Answer(*request, std::string());
                  self->open_.reset();
                  return;
                }
                self->Show(request, placed);
              });
            });
      });
}

void PopupController::OffsetByFrame(const std::string& session_id,
                                    CssBox box,
                                    int depth,
                                    std::function<void(bool ok, CssBox box)> done) {
  auto found = sessions_.find(session_id);
  if (found == sessions_.end() || depth > kMaxFrameDepth) {
    done(false, box);
    return;
  }
  if (found->second.parent.empty()) {
    // The page's own session: DOM.getBoxModel already places elements of the frames in its
    // process in the main frame's viewport.
    done(true, box);
    return;
  }
  // A frame of its own: its elements are placed in its own viewport, which is the content box
  // of its <iframe> in the parent.
  const std::string parent = found->second.parent;
  std::weak_ptr<PopupController> weak = shared_from_this();
  std::shared_ptr<DevToolsConnection> connection = connection_;
  connection_->SendCommand(
      "DOM.getFrameOwner", Json{{"frameId", found->second.frame_id}}, parent, CallbackThread::kUI,
      [weak, connection, parent, box, depth, done](DevToolsResponse owner) {
        const int64_t node = json_read::Int(owner.result, "backendNodeId");
        if (!owner.ok() || node <= 0) {
          LogDebug("popups: " + owner.Describe("DOM.getFrameOwner"));
          done(false, box);
          return;
        }
        connection->SendCommand(
            "DOM.getBoxModel", Json{{"backendNodeId", node}}, parent, CallbackThread::kUI,
            [weak, parent, box, depth, done](DevToolsResponse model) {
              auto self = weak.lock();
              CssBox frame;
              const Json* content =
                  json_read::Member(json_read::Object(model.result, "model"), "content");
              if (!self || !model.ok() || !content || !BoxOfQuad(*content, &frame)) {
                done(false, box);
                return;
              }
              CssBox moved = box;
              moved.x += frame.x;
              moved.y += frame.y;
              self->OffsetByFrame(parent, moved, depth + 1, done);
            });
      });
}

void PopupController::Show(std::shared_ptr<Request> request, const CssBox& box) {
  HWND view = page_->window();
  if (!view || !IsWindowVisible(view)) {
    Answer(*request, std::string());
    open_.reset();
    return;
  }
  const double scale = page_->window_scale();
  RECT anchor = CssToWindow(box, scale);
  MapWindowPoints(view, nullptr, reinterpret_cast<POINT*>(&anchor), 2);
  std::weak_ptr<PopupController> weak = shared_from_this();
  const PopupReport& report = request->report;
  LogDebug(fmt::format("popups: a {} opens at {},{} {}x{}", KindName(report.kind), anchor.left,
                       anchor.top, anchor.right - anchor.left, anchor.bottom - anchor.top));
  switch (report.kind) {
    case PopupKind::kSelect: {
      if (report.items.empty()) {
        Answer(*request, std::string());
        open_.reset();
        return;
      }
      if (report.items.size() < static_cast<size_t>(report.total_options))
        LogDebug(fmt::format("popups: the list shows {} of the select's {} options",
                             report.items.size(), report.total_options));
      list_ = SelectListWindow::Open(
          view, anchor, report.items, report.selected_option, report.font, scale,
          [weak, request](int option_index) {
            auto self = weak.lock();
            if (!self || !self->Current(*request))
              return;
            self->Answer(*request, option_index >= 0 ? std::to_string(option_index) : "");
            self->open_.reset();
            self->retired_list_ = std::move(self->list_);
            self->RetireLater();
          });
      break;
    }
    case PopupKind::kColor:
      ShowColor(request, anchor);
      return;
    default:
      picker_ =
          DatePickerWindow::Open(view, anchor, report, [weak, request](const std::string& value) {
            auto self = weak.lock();
            if (!self || !self->Current(*request))
              return;
            self->Answer(*request, value.empty() ? std::string() : Json(value).dump());
            self->open_.reset();
            self->retired_picker_ = std::move(self->picker_);
            self->RetireLater();
          });
      if (!picker_) {
        Answer(*request, std::string());
        open_.reset();
      }
      return;
  }
  if (!list_) {
    Answer(*request, std::string());
    open_.reset();
  }
}

void PopupController::ShowColor(std::shared_ptr<Request> request, const RECT& anchor) {
  // The dialog is modal: it runs from a task of its own, once this report's handling is over.
  std::shared_ptr<PopupController> self = shared_from_this();
  color_running_ = true;
  CefPostTask(TID_UI, CefCreateClosureTask([self, request, anchor] {
                if (!self->Current(*request)) {
                  self->color_running_ = false;
                  return;
                }
                const std::string value = RunColorChooser(
                    self->page_->window(), anchor, request->report.value, &self->color_dialog_);
                self->color_running_ = false;
                if (!self->Current(*request))
                  return;
                self->Answer(*request, value.empty() ? std::string() : Json(value).dump());
                self->open_.reset();
              }));
}

void PopupController::Answer(const Request& request, const std::string& value_json) {
  if (!connection_)
    return;
  connection_->SendCommand(
      "Runtime.evaluate",
      Json{{"expression", AnswerExpression(request.report.token, value_json)},
           {"contextId", request.context_id},
           {"returnByValue", true}},
      request.session_id, CallbackThread::kUI, [chosen = !value_json.empty()](DevToolsResponse r) {
        if (!r.ok())
          LogDebug("popups: " + r.Describe("Runtime.evaluate"));
        else if (chosen && !json_read::Bool(json_read::Object(r.result, "result"), "value"))
          LogDebug("popups: the choice could not be applied (the element changed meanwhile)");
      });
}

void PopupController::CloseOpen(bool tell_script) {
  if (!open_)
    return;
  std::shared_ptr<Request> request = std::move(open_);
  open_.reset();
  if (tell_script)
    Answer(*request, std::string());
  if (list_) {
    list_->Dismiss();
    retired_list_ = std::move(list_);
  }
  if (picker_) {
    picker_->Dismiss();
    retired_picker_ = std::move(picker_);
  }
  if (color_running_)
    CloseColorChooser(color_dialog_);
  RetireLater();
}

void PopupController::RetireLater() {
  std::weak_ptr<PopupController> weak = shared_from_this();
  CefPostTask(TID_UI, CefCreateClosureTask([weak] {
                if (auto self = weak.lock()) {
                  if (self->retired_list_ && self->retired_list_->finished())
                    self->retired_list_.reset();
                  if (self->retired_picker_ && self->retired_picker_->finished())
                    self->retired_picker_.reset();
                }
              }));
}

bool PopupController::OnWindowMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (list_ && !list_->finished())
    return list_->OnViewMessage(message, wparam, lparam);
  if (picker_ && !picker_->finished())
    return picker_->OnViewMessage(message, wparam, lparam);
  return false;
}

void PopupController::Close() {
  listeners_.RemoveAll();
  CloseOpen(false);
  page_ = nullptr;
}

}  // namespace popups
}  // namespace dzengine

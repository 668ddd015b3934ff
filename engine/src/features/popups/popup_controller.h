// The popups of one browser: Chromium draws its <select> lists and its date, time and colour
// pickers as widgets of their own that the view's pictures never show and the protocol's mouse
// events never reach, so the view shows its own in their place. The popups' script
// (popup_script.h) reports which element wants one; the controller finds where the element is
// drawn, opens the list (select_list_window.h), the date or time picker (date_picker_window.h)
// or the colour dialog (color_chooser.h) there, and hands the person's choice back to the
// script, which applies it as a browser does.
//
// Each DevTools session the script runs in reports through its own binding: the page's, and
// (once frames of other sites get sessions of their own) each such frame's, whose elements
// are placed by the frame's position in its parent.
//
// One popup is open at a time; a newer report replaces it. UI thread only, except Attach.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "src/browser/page_feature.h"
#include "src/devtools/devtools_listeners.h"
#include "src/features/popups/popup_placement.h"
#include "src/features/popups/popup_report.h"

namespace dzengine {
namespace popups {

class SelectListWindow;
class DatePickerWindow;

class PopupController : public std::enable_shared_from_this<PopupController> {
 public:
  explicit PopupController(PageContext& page);
  ~PopupController();
  PopupController(const PopupController&) = delete;
  PopupController& operator=(const PopupController&) = delete;

  // The page's session: the script and its binding, before the first document. On the attach
  // thread (SendCommandSync allowed).
  void Attach();
  // A frame with a session of its own, inside |parent_session| (the page's or another frame's),
  // whose DevTools frame id is |frame_id|: its script and binding go out through |send| (to the
  // frame's session, before its first document runs), its listeners are added here. UI thread;
  // waits for nothing.
  using SessionSend = std::function<void(const std::string& method, Json params)>;
  void AttachFrameSession(const std::string& session_id,
                          const std::string& parent_session,
                          const std::string& frame_id,
                          const SessionSend& send);
  void DetachFrameSession(const std::string& session_id);

  // A message of the view window, before the browser core sees it; true when consumed.
  bool OnWindowMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // The browser is closing: whatever is open closes, nothing is reported any more.
  void Close();

 private:
  struct Session {
    std::string parent;    // empty for the page's own session
    std::string frame_id;  // the frame's DevTools id (frame sessions)
  };
  // The popup being opened or open: who asked for it.
  struct Request {
    uint64_t generation = 0;
    std::string session_id;
    int context_id = 0;
    PopupReport report;
  };

  void Listen(const std::string& session_id);
  void OnReport(const std::string& session_id, int context_id, const std::string& payload);
  void OnContextGone(const std::string& session_id, int context_id);
  // Closes Chromium's own picker, which it opened in |session_id|.
  void CloseChromiumPicker(const std::string& session_id);
  // The element's box in the main frame's viewport (CSS pixels), then Show.
  void Locate(std::shared_ptr<Request> request);
  // Adds the offset of |session_id|'s frame inside the page to |box|, then calls |done|.
  void OffsetByFrame(const std::string& session_id,
                     CssBox box,
                     int depth,
                     std::function<void(bool ok, CssBox box)> done);
  void Show(std::shared_ptr<Request> request, const CssBox& box);
  void ShowColor(std::shared_ptr<Request> request, const RECT& anchor);
  // The person's answer (JSON value text; empty: none) for the open popup.
  void Answer(const Request& request, const std::string& value_json);
  // Closes the open popup without a choice; its script is told unless |tell_script| is false.
  void CloseOpen(bool tell_script);
  // The finished popup window goes once the message that finished it has been handled.
  void RetireLater();
  bool Current(const Request& request) const;

  PageContext* page_;  // null once closed
  std::shared_ptr<DevToolsConnection> connection_;
  std::string page_session_;
  DevToolsListeners listeners_;
  std::map<std::string, Session> sessions_;
  uint64_t generation_ = 0;
  std::shared_ptr<Request> open_;  // being located or shown
  std::unique_ptr<SelectListWindow> list_;
  std::unique_ptr<DatePickerWindow> picker_;
  HWND color_dialog_ = nullptr;
  bool color_running_ = false;
  std::unique_ptr<SelectListWindow> retired_list_;
  std::unique_ptr<DatePickerWindow> retired_picker_;
};

}  // namespace popups
}  // namespace dzengine

/*
 * Turns a page's context menu event into a native menu and acts on the choice. Window messages
 * leave the last pointer position in shared fields, and OnPageEvent uses it to build the params
 * and model, then posts ShowMenu as a separate task. ShowMenu blocks until the menu ends, offers
 * the command to the client and falls back to the engine's own action. Start must run before page
 * events arrive, and Close clears page_, which every later step checks.
 */
#include "src/features/context_menu/context_menu_controller.h"

#include <windowsx.h>

#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "include/cef_client.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/features/context_menu/context_menu_commands.h"
#include "src/features/context_menu/context_menu_model.h"
#include "src/features/context_menu/context_menu_params.h"
#include "src/features/context_menu/context_menu_popup.h"
#include "src/base/engine_log.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace {

// A right-click this recent gives the menu's position in the window.
constexpr DWORD kPointerMemoryMs = 5000;

// A function-local static is built on first use, and C++ makes that initialisation thread-safe.
// This mutex guards the runner returned by Runner().
std::mutex& RunnerMutex() {
  static std::mutex mutex;
  return mutex;
}

ContextMenuController::MenuRunner& Runner() {
  static ContextMenuController::MenuRunner runner;
  return runner;
}

// The runner is copied under the lock and called after its release. A menu can stay open for long,
// and holding the mutex that whole time would block SetMenuRunnerForTesting.
int RunMenu(HWND owner, CefRefPtr<CefMenuModel> model, POINT screen) {
  ContextMenuController::MenuRunner runner;
  {
    std::lock_guard<std::mutex> lock(RunnerMutex());
    runner = Runner();
  }
  return runner ? runner(owner, model, screen) : RunNativeContextMenu(owner, model, screen);
}

// Matching is exact and lower case. Any other value, the empty string included, gives
// CM_MEDIATYPE_NONE, which later leaves CM_TYPEFLAG_MEDIA unset.
cef_context_menu_media_type_t MediaTypeOf(const std::string& media) {
  if (media == "image")
    return CM_MEDIATYPE_IMAGE;
  if (media == "video")
    return CM_MEDIATYPE_VIDEO;
  if (media == "audio")
    return CM_MEDIATYPE_AUDIO;
  return CM_MEDIATYPE_NONE;
}

int Round(double value) {
  return static_cast<int>(std::lround(value));
}

}  // namespace

ContextMenuController::ContextMenuController(PageContext& page,
                                             std::shared_ptr<RenderSidePage> render_side)
    : page_(&page), render_side_(std::move(render_side)) {}

void ContextMenuController::SetMenuRunnerForTesting(MenuRunner runner) {
  std::lock_guard<std::mutex> lock(RunnerMutex());
  Runner() = std::move(runner);
}

// The sink holds only a weak pointer, so it does not keep the controller alive. shared_from_this
// needs an existing shared_ptr owner, which is why this cannot happen in the constructor.
void ContextMenuController::Start() {
  std::weak_ptr<ContextMenuController> weak = shared_from_this();
  render_side_->SetContextMenuSink([weak](const Json& info, const std::string& frame_id,
                                          const std::string& session, CefRefPtr<CefFrame> frame) {
    if (std::shared_ptr<ContextMenuController> self = weak.lock())
      self->OnPageEvent(info, frame_id, session, frame);
  });
}

// A ShowMenu task already posted may still run after this; it finds page_ null and shows nothing.
void ContextMenuController::Close() {
  page_ = nullptr;
  render_side_->SetContextMenuSink(nullptr);
}

bool ContextMenuController::OnWindowMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (!page_)
    return false;
  switch (message) {
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      // Mouse button messages carry client coordinates, so the point is stored without conversion.
      last_point_ = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      last_point_tick_ = GetTickCount();
      has_point_ = true;
      break;
    case WM_CONTEXTMENU:
      // -1 means the menu was asked for from the keyboard, with no pointer position. Otherwise
      // this message carries screen coordinates, which are converted to match the client
      // coordinates stored above.
      if (lparam != -1) {
        POINT point = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        if (HWND window = page_->window()) {
          ScreenToClient(window, &point);
          last_point_ = point;
          last_point_tick_ = GetTickCount();
          has_point_ = true;
        }
      }
      break;
    default:
      break;
  }
  return false;
}

void ContextMenuController::OnPageEvent(const Json& info,
                                        const std::string& frame_id,
                                        const std::string& session,
                                        CefRefPtr<CefFrame> frame) {
  // menu_open_ covers the time from posting ShowMenu until its menu ends, so events in between are
  // dropped.
  if (!page_ || menu_open_)
    return;
  CefRefPtr<CefBrowser> browser = page_->browser();
  if (!browser)
    return;
  ContextMenuData data;
  const bool top = json_read::Bool(info, "top");
  // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to
  // 0x00000100 gives 0x200, or 512 ms.
  if (has_point_ && GetTickCount() - last_point_tick_ < kPointerMemoryMs) {
    data.x = last_point_.x;
    data.y = last_point_.y;
  } else {
    // No click in the window (a key, or a page without one): the page's own coordinates.
    data.x = Round(json_read::Double(info, "x") + json_read::Double(info, "ox"));
    data.y = Round(json_read::Double(info, "y") + json_read::Double(info, "oy"));
  }
  // One click places one menu; a later keyboard request must not reuse its position.
  has_point_ = false;
  std::string page_url;
  if (CefRefPtr<CefFrame> main = browser->GetMainFrame())
    page_url = main->GetURL().ToString();
  if (page_url.empty())
    page_url = json_read::String(info, "pageUrl");
  // The frame's own URL can stand in for the page's only when that frame is the top one.
  if (page_url.empty() && top)
    page_url = json_read::String(info, "frameUrl");
  data.page_url = page_url;
  if (!top)
    data.frame_url = json_read::String(info, "frameUrl");
  data.link_url = json_read::String(info, "link");
  data.source_url = json_read::String(info, "src");
  data.media_type = MediaTypeOf(json_read::String(info, "media"));
  data.selection_text = json_read::String(info, "selection");
  data.editable = json_read::Bool(info, "editable");
  int flags = CM_TYPEFLAG_NONE;
  if (!data.page_url.empty())
    flags |= CM_TYPEFLAG_PAGE;
  if (!top)
    flags |= CM_TYPEFLAG_FRAME;
  if (!data.link_url.empty())
    flags |= CM_TYPEFLAG_LINK;
  if (data.media_type != CM_MEDIATYPE_NONE)
    flags |= CM_TYPEFLAG_MEDIA;
  if (!data.selection_text.empty())
    flags |= CM_TYPEFLAG_SELECTION;
  if (data.editable)
    flags |= CM_TYPEFLAG_EDITABLE;
  data.type_flags = flags;

  CefRefPtr<ContextMenuParamsImpl> params = new ContextMenuParamsImpl(data);
  CefRefPtr<CefMenuModel> model = new MenuModelImpl();
  // The defaults go in first so that the client's handler can change or remove them.
  AddDefaultMenuItems(browser, data, model);
  CefRefPtr<CefClient> client = page_->client();
  CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
  if (handler)
    handler->OnBeforeContextMenu(browser, frame, params.get(), model);
  // Leaves before menu_open_ is set, so an emptied model does not block the next event.
  if (model->GetCount() == 0)
    return;
  // Shown from a task of its own, so that the page's event has been handled when the menu's
  // modal loop starts.
  std::weak_ptr<ContextMenuController> weak = shared_from_this();
  // Set before posting, so that a second event cannot queue another menu; undone below if the task
  // is refused.
  menu_open_ = true;
  const std::string target_frame = frame_id;
  if (!CefPostTask(TID_UI, CefCreateClosureTask([weak, frame, target_frame, params, model] {
                     if (std::shared_ptr<ContextMenuController> self = weak.lock())
                       self->ShowMenu(frame, target_frame, params, model);
                   }))) {
    menu_open_ = false;
  }
}

void ContextMenuController::ShowMenu(CefRefPtr<CefFrame> frame,
                                     const std::string& frame_id,
                                     CefRefPtr<ContextMenuParamsImpl> params,
                                     CefRefPtr<CefMenuModel> model) {
  if (!page_) {
    menu_open_ = false;
    return;
  }
  // Held across the menu's modal loop: the browser may close meanwhile.
  CefRefPtr<CefBrowser> browser = page_->browser();
  // Kept in a local like the browser, because Close may null page_ while the menu is up and the
  // handler is still needed afterwards.
  CefRefPtr<CefClient> client = page_->client();
  const HWND window = page_->window();
  POINT screen = {params->GetXCoord(), params->GetYCoord()};
  if (window)
    ClientToScreen(window, &screen);
  const int command = RunMenu(window, model, screen);
  // Reset before the client's handlers run, so a page event arriving during them can open a new
  // menu.
  menu_open_ = false;
  CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
  // page_ is tested again because the modal loop may have run Close, and once more below because
  // the client's own command handler may close the browser.
  if (command != 0 && page_) {
    const bool handled =
        handler && handler->OnContextMenuCommand(browser, frame, params.get(), command, 0);
    if (!handled && page_)
      RunDefaultMenuCommand(browser, *render_side_, frame_id, params->data(), command);
  }
  // Runs for a chosen command, a dismissed menu and a browser closed meanwhile alike.
  if (handler)
    handler->OnContextMenuDismissed(browser, frame);
}

}  // namespace dzengine

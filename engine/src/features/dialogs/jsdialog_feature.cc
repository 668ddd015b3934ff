// Page dialogs of every browser: alert, confirm, prompt and beforeunload.
//
// Page.javascriptDialogOpening reaches the client's CefJSDialogHandler on the UI thread
// (OnJSDialog, or OnBeforeUnloadDialog for beforeunload) with a callback that answers the page.
// A handler that returns false with suppress_message set answers "cancel" at once; one that
// returns false otherwise (or no handler) gets the engine's own dialog, owned by the browser
// window. Page.javascriptDialogClosed is reported as OnDialogClosed.
#include <fmt/format.h>

#include <memory>

#include "include/cef_parser.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/devtools/devtools_listeners.h"
#include "src/base/engine_log.h"
#include "src/features/dialogs/jsdialog_callback.h"
#include "src/features/dialogs/jsdialog_default.h"
#include "src/browser/page_feature.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace {

// Limit in milliseconds, 10 seconds, for the blocking Page.enable call in OnAttached.
constexpr DWORD kSetupTimeoutMs = 10000;

// "http://host:port/" for a web page, the whole URL otherwise (file:, data:, about:).
std::string OriginOf(const std::string& url) {
  CefURLParts parts;
  // An opaque origin is serialized as the text "null". It is treated like an empty one, so the
  // caller gets the URL itself instead of a caption that names "null".
  if (CefParseURL(url, parts) && !parts.origin.empty() && parts.origin.ToString() != "null")
    return parts.origin.ToString();
  return url;
}

// Each instance listens to one page's session. The listeners hold the state and the connection
// weakly, so an event or task that runs after the feature is gone finds nothing to act on.
// OnOpening offers the dialog to the client first and falls back to the default dialog.
class JsDialogFeature : public PageFeature {
 public:
  void OnAttached(PageContext& page) override {
    state_ = std::make_shared<State>();
    state_->page = &page;
    connection_ = page.connection();
    // The state already exists here, so OnClosing works the same for a page that never got a
    // connection.
    if (!connection_)
      return;
    const std::string session = page.session_id();
    // Chromium sends the Page events only once the domain is enabled, so this comes before the
    // listeners. A failure is logged and the listeners are added all the same.
    DevToolsResponse enabled =
        connection_->SendCommandSync("Page.enable", Json::object(), session, kSetupTimeoutMs);
    if (!enabled.ok())
      LogDebug(fmt::format("page dialogs: {}", enabled.Describe("Page.enable")));
    std::weak_ptr<State> weak = state_;
    std::weak_ptr<DevToolsConnection> connection = connection_;
    EventFilter opening;
    opening.method = "Page.javascriptDialogOpening";
    opening.session_id = session;
    listeners_.Add(connection_, connection_->AddEventListener(
                                    opening, CallbackThread::kUI,
                                    [weak, connection, session](const DevToolsEvent& event) {
                                      if (std::shared_ptr<State> state = weak.lock())
                                        OnOpening(state, connection, session, event.params);
                                    }));
    EventFilter closed;
    closed.method = "Page.javascriptDialogClosed";
    closed.session_id = session;
    listeners_.Add(
        connection_,
        connection_->AddEventListener(closed, CallbackThread::kUI, [weak](const DevToolsEvent&) {
          std::shared_ptr<State> state = weak.lock();
          if (!state || !state->page)
            return;
          // Cleared before the handler runs, so a close that follows does not send
          // OnResetDialogState for a dialog already reported as closed.
          state->open = false;
          CefRefPtr<CefJSDialogHandler> handler = HandlerOf(*state->page);
          if (handler)
            handler->OnDialogClosed(state->page->browser());
        }));
  }

  void OnClosing(PageContext& page) override {
    listeners_.RemoveAll();
    if (!state_)
      return;
    // The client is told to drop its dialog only when one was announced and no closed event has
    // come yet.
    if (state_->open) {
      if (CefRefPtr<CefJSDialogHandler> handler = HandlerOf(page))
        handler->OnResetDialogState(page.browser());
    }
    // A default dialog still waiting in its task sees the null page, or fails to lock the state,
    // and answers "cancel" instead of opening.
    state_->page = nullptr;
    state_->open = false;
  }

 private:
  // Shared with the listeners and with a default dialog that outlives the feature. UI thread.
  struct State {
    PageContext* page = nullptr;  // null once the browser closes
    // Set when a dialog of a known type opens; cleared by the closed event or by OnClosing.
    bool open = false;
  };

  // Asked of the client at each use, not stored. Null when there is no client or it has no dialog
  // handler, and the callers then skip the client.
  static CefRefPtr<CefJSDialogHandler> HandlerOf(PageContext& page) {
    CefRefPtr<CefClient> client = page.client();
    return client ? client->GetJSDialogHandler() : nullptr;
  }

  static void OnOpening(std::shared_ptr<State> state,
                        std::weak_ptr<DevToolsConnection> connection,
                        const std::string& session,
                        const Json& params) {
    if (!state->page)
      return;
    PageContext& page = *state->page;
    const std::string type = json_read::String(params, "type");
    const std::string message = json_read::String(params, "message");
    const std::string url = json_read::String(params, "url");
    const std::string default_prompt = json_read::String(params, "defaultPrompt");
    PageDialogKind kind;
    // Also stays at this value for beforeunload, where it is not read: OnBeforeUnloadDialog takes
    // no type. The variable kind needs no initial value, since the one branch that leaves it unset
    // returns.
    cef_jsdialog_type_t cef_type = JSDIALOGTYPE_ALERT;
    if (type == "alert") {
      kind = PageDialogKind::kAlert;
    } else if (type == "confirm") {
      kind = PageDialogKind::kConfirm;
      cef_type = JSDIALOGTYPE_CONFIRM;
    } else if (type == "prompt") {
      kind = PageDialogKind::kPrompt;
      cef_type = JSDIALOGTYPE_PROMPT;
    } else if (type == "beforeunload") {
      kind = PageDialogKind::kBeforeUnload;
    } else {
      LogDebug(fmt::format("page dialogs: unknown dialog type \"{}\"; dismissed", type));
      // The page's script stays blocked until its dialog is answered, so even an unknown type gets
      // an answer. |open| is not set yet, so a later close does not reset a dialog the client
      // never saw.
      CefRefPtr<JsDialogCallbackImpl> dismiss =
          new JsDialogCallbackImpl(connection, session, false);
      dismiss->Continue(false, CefString());
      return;
    }
    state->open = true;
    CefRefPtr<JsDialogCallbackImpl> callback =
        new JsDialogCallbackImpl(connection, session, kind == PageDialogKind::kPrompt);
    CefRefPtr<CefBrowser> browser = page.browser();
    const std::string origin = OriginOf(url);
    if (CefRefPtr<CefJSDialogHandler> handler = HandlerOf(page)) {
      if (kind == PageDialogKind::kBeforeUnload) {
        // The false is CEF's is_reload. A true return means the handler has taken over the
        // callback and will answer through it, now or later, so nothing is answered here.
        if (handler->OnBeforeUnloadDialog(browser, message, false, callback.get()))
          return;
      } else {
        bool suppress = false;
        if (handler->OnJSDialog(browser, origin, cef_type, message, default_prompt, callback.get(),
                                suppress))
          return;
        // The suppress flag counts only after a false return; a handler that returned true has
        // left above.
        if (suppress) {
          callback->Continue(false, CefString());
          return;
        }
      }
    }
    // The engine's own dialog, from a task of its own so that this event's handling ends first.
    const std::wstring caption = PageDialogCaption(CefString(origin).ToWString());
    const std::wstring text = CefString(message).ToWString();
    const std::wstring input = CefString(default_prompt).ToWString();
    // The task owns the callback and copies of the texts but holds the state weakly: the page can
    // still be answered when the feature is gone, and a waiting task does not prolong the state's
    // life.
    std::weak_ptr<State> weak = state;
    CefPostTask(TID_UI, CefCreateClosureTask([weak, callback, kind, caption, text, input] {
                  std::shared_ptr<State> state = weak.lock();
                  if (!state || !state->page) {
                    callback->Continue(false, CefString());
                    return;
                  }
                  // The dialog runs a modal loop in which the browser may close. After it returns
                  // only |callback| and |answer| are used, not the page.
                  const PageDialogAnswer answer =
                      RunDefaultPageDialog(state->page->window(), kind, caption, text, input);
                  callback->Continue(answer.accepted, answer.input);
                }));
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<DevToolsConnection> connection_;
  DevToolsListeners listeners_;
};

// Constructed during static initialization, which hands the factory over under this name. The
// factory makes a new feature at each call, so pages do not share state.
const PageFeatureRegistrar registrar("jsdialog",
                                     [] { return std::make_unique<JsDialogFeature>(); });

}  // namespace
}  // namespace dzengine

// ClientHandler: the page's alert and confirm boxes, shown as message boxes on the home
// thread while the engine's UI thread keeps running.
#include <memory>

#include "client/client_handler.h"
#include "threading/thread_checks.h"
#include "log/logger.h"

namespace dz {

namespace {

constexpr wchar_t kDialogCaption[] = L"来自网页的消息";

// Answers a page dialog exactly once: with the user's choice, or as cancelled when the box
// never came up (the home thread's queue closed first), so that the page never waits forever.
class DialogAnswer {
 public:
  explicit DialogAnswer(CefRefPtr<CefJSDialogCallback> callback) : callback_(callback) {}
  ~DialogAnswer() { Continue(false); }
  DialogAnswer(const DialogAnswer&) = delete;
  DialogAnswer& operator=(const DialogAnswer&) = delete;

  void Continue(bool success) {
    CefRefPtr<CefJSDialogCallback> callback;
    callback.swap(callback_);
    if (callback)
      callback->Continue(success, CefString());
  }
  // The engine answers the dialog itself.
  void Disarm() { callback_ = nullptr; }

 private:
  CefRefPtr<CefJSDialogCallback> callback_;
};

}  // namespace

bool ClientHandler::OnJSDialog(CefRefPtr<CefBrowser> browser,
                               const CefString& origin_url,
                               JSDialogType dialog_type,
                               const CefString& message_text,
                               const CefString& default_prompt_text,
                               CefRefPtr<CefJSDialogCallback> callback,
                               bool& suppress_message) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  if (closing_)
    return false;
  UINT buttons = 0;
  switch (dialog_type) {
    case JSDIALOGTYPE_ALERT:
      buttons = MB_OK;
      break;
    case JSDIALOGTYPE_CONFIRM:
      buttons = MB_OKCANCEL;
      break;
    default:
      return false;  // prompts: the engine's own dialog
  }
  auto answer = std::make_shared<DialogAnswer>(callback);
  const std::wstring text = message_text.ToWString();
  // Engine UI thread -> home thread. The task keeps the browser and the callback until the box
  // has closed.
  const bool posted = AsyncPost(CefRefPtr<ClientHandler>(this), [browser, text, buttons, answer] {
    CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
    HWND owner = host ? host->GetWindowHandle() : nullptr;
    const int choice = MessageBoxW(owner, text.c_str(), kDialogCaption, buttons);
    answer->Continue(buttons == MB_OK || choice == IDOK);
  });
  if (!posted) {
    answer->Disarm();
    riveve::log::Logger::get("")->error(
        "CefClientHandler::OnJSDialog: the home thread cannot be reached, the engine shows the "
        "dialog");
    return false;
  }
  return true;
}

}  // namespace dz

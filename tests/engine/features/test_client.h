// A CefClient for the feature tests: records what reaches it (and on which thread) and lets each
// test decide the handlers' answers.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_client.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_message_router.h"

namespace features_test {

// A message that neither router took, noted with the frame and thread it arrived on so that a test
// can check them later from its own thread. A frame_id of 0 means it came without a frame.
struct ReceivedMessage {
  std::string name;
  CefRefPtr<CefProcessMessage> message;
  int64_t frame_id = 0;
  bool frame_is_main = false;
  CefProcessId source = PID_BROWSER;
  bool on_ui_thread = false;
};

// One object serves as the client and as its three handlers: the engine's callbacks go to the
// std::function members, and a test sets these to decide the answers. The functions and the has_
// flags are read without a lock, so set them before an event that uses them can arrive. Recorded
// messages are behind mutex_ and the counters are atomic, so both can be polled from the test's
// thread while callbacks run.
class TestClient : public CefClient,
                   public CefJSDialogHandler,
                   public CefDownloadHandler,
                   public CefContextMenuHandler {
 public:
  // The routers that get every message first (may be null).
  CefRefPtr<CefMessageRouterBrowserSide> router;
  // Asked only when the first router is null or has declined the message.
  CefRefPtr<CefMessageRouterBrowserSide> second_router;

  // CefClient methods:
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override {
    // Null tells the engine that this client has no dialog handler, so neither on_js_dialog nor
    // on_before_unload is reached. The flag is read on each request.
    return has_dialog_handler ? this : nullptr;
  }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override {
    return has_download_handler ? this : nullptr;
  }
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override {
    return has_context_menu_handler ? this : nullptr;
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override {
    // A message that a router takes ends here and does not show up in Messages(). The routers run
    // before mutex_ is locked, so code they call may itself use Messages() without deadlock.
    if (router && router->OnProcessMessageReceived(browser, frame, source_process, message))
      return true;
    if (second_router &&
        second_router->OnProcessMessageReceived(browser, frame, source_process, message))
      return true;
    ReceivedMessage received;
    received.name = message->GetName().ToString();
    // The record keeps a copy, separate from the object that the callback was handed.
    received.message = message->Copy();
    received.frame_id = frame ? frame->GetIdentifier() : 0;
    received.frame_is_main = frame && frame->IsMain();
    received.source = source_process;
    received.on_ui_thread = CefCurrentlyOn(TID_UI);
    // The record is complete by now, so the lock covers only the append.
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(received));
    // Unknown messages are claimed too: a test finds them through Messages(), not through the
    // return value.
    return true;
  }

  // Gives the recorded messages with exactly this name, in arrival order. The vector is a
  // snapshot, but its records share their CefProcessMessage objects with the stored ones.
  std::vector<ReceivedMessage> Messages(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ReceivedMessage> out;
    for (const auto& message : messages_) {
      if (message.name == name)
        out.push_back(message);
    }
    return out;
  }

  // CefJSDialogHandler methods:
  bool has_dialog_handler = true;
  // Returning true means that the test handles the dialog and answers through the callback. When
  // unset, OnJSDialog returns false and leaves suppress_message as it came.
  std::function<bool(CefRefPtr<CefBrowser>,
                     const CefString&,
                     JSDialogType,
                     const CefString&,
                     const CefString&,
                     CefRefPtr<CefJSDialogCallback>,
                     bool&)>
      on_js_dialog;
  std::function<bool(CefRefPtr<CefBrowser>, const CefString&, bool, CefRefPtr<CefJSDialogCallback>)>
      on_before_unload;
  bool OnJSDialog(CefRefPtr<CefBrowser> browser,
                  const CefString& origin_url,
                  JSDialogType dialog_type,
                  const CefString& message_text,
                  const CefString& default_prompt_text,
                  CefRefPtr<CefJSDialogCallback> callback,
                  bool& suppress_message) override {
    // The flag latches: calls on the UI, IO and UI threads leave it true, false, false, so one
    // wrong thread stays visible to the end of the test.
    ui_thread_checks_ok = ui_thread_checks_ok && CefCurrentlyOn(TID_UI);
    return on_js_dialog ? on_js_dialog(browser, origin_url, dialog_type, message_text,
                                       default_prompt_text, callback, suppress_message)
                        : false;
  }
  bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser,
                            const CefString& message_text,
                            bool is_reload,
                            CefRefPtr<CefJSDialogCallback> callback) override {
    ui_thread_checks_ok = ui_thread_checks_ok && CefCurrentlyOn(TID_UI);
    return on_before_unload ? on_before_unload(browser, message_text, is_reload, callback) : false;
  }
  void OnDialogClosed(CefRefPtr<CefBrowser> browser) override { ++dialogs_closed; }

  // CefDownloadHandler methods:
  bool has_download_handler = true;
  // When unset, nothing runs the callback, so the download gets no go-ahead from this client.
  std::function<
      void(CefRefPtr<CefDownloadItem>, const CefString&, CefRefPtr<CefBeforeDownloadCallback>)>
      on_before_download;
  // May run many times for one download, as progress comes in, so a hook must cope with repeated
  // calls for the same item.
  std::function<void(CefRefPtr<CefDownloadItem>, CefRefPtr<CefDownloadItemCallback>)>
      on_download_updated;
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefDownloadItem> download_item,
                        const CefString& suggested_name,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override {
    ui_thread_checks_ok = ui_thread_checks_ok && CefCurrentlyOn(TID_UI);
    if (on_before_download)
      on_before_download(download_item, suggested_name, callback);
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefDownloadItem> download_item,
                         CefRefPtr<CefDownloadItemCallback> callback) override {
    ui_thread_checks_ok = ui_thread_checks_ok && CefCurrentlyOn(TID_UI);
    if (on_download_updated)
      on_download_updated(download_item, callback);
  }

  // CefContextMenuHandler methods:
  bool has_context_menu_handler = true;
  std::function<void(CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>, CefRefPtr<CefMenuModel>)>
      on_before_context_menu;
  // Receives the command id without the event flags. When unset, the command counts as not handled
  // and is left to the engine.
  std::function<bool(CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>, int)>
      on_context_menu_command;
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override {
    ui_thread_checks_ok = ui_thread_checks_ok && CefCurrentlyOn(TID_UI);
    // Counted before the hook runs, so a test that waits for this number may go on while the hook
    // is still filling the menu.
    ++menus_asked;
    if (on_before_context_menu)
      on_before_context_menu(frame, params, model);
  }
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params,
                            int command_id,
                            EventFlags event_flags) override {
    ui_thread_checks_ok = ui_thread_checks_ok && CefCurrentlyOn(TID_UI);
    return on_context_menu_command ? on_context_menu_command(frame, params, command_id) : false;
  }
  void OnContextMenuDismissed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override {
    ++menus_dismissed;
  }

  // Also true when no callback has run at all, so it proves something only together with a sign
  // that one did, such as menus_asked.
  std::atomic<bool> ui_thread_checks_ok{true};
  std::atomic<int> dialogs_closed{0};
  std::atomic<int> menus_asked{0};
  std::atomic<int> menus_dismissed{0};

 private:
  // Guards messages_ alone. It is not recursive, so do not call Messages() while holding it.
  std::mutex mutex_;
  std::vector<ReceivedMessage> messages_;

  // One reference count serves all four base interfaces, and the last release deletes the object,
  // so hold it in a CefRefPtr.
  IMPLEMENT_REFCOUNTING(TestClient);
};

}  // namespace features_test

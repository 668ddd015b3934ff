// The downloads of every browser.
//
// Chromium saves each download into a private staging directory under its guid
// (Browser.setDownloadBehavior "allowAndName"), reporting progress with Browser.downloadProgress.
// When a download begins the browser's CefDownloadHandler gets OnBeforeDownload; its callback's
// Continue(path, show_dialog) chooses the target (a native save dialog first when asked), and
// the finished file is moved there. A download whose callback is released without Continue, or
// whose browser has no download handler, is cancelled. OnDownloadUpdated follows every change
// once the target is chosen: progress, completion (the file is at its full path) or
// cancellation. Downloads go on when their browser closes. All callbacks on the UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "src/devtools/devtools_connection.h"
#include "src/features/downloads/download_item_impl.h"

namespace dzengine {

class DownloadManager {
 public:
  static DownloadManager& Get();

  // Sets up Chromium's download behaviour for |connection| (once per connection). Not on the
  // UI or transport thread. False when Chromium refused.
  bool EnsureSetUp(const std::shared_ptr<DevToolsConnection>& connection);

  struct Begin {
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefClient> client;
    HWND window = nullptr;
    std::shared_ptr<DevToolsConnection> connection;
    std::string guid;
    std::string url;
    std::string suggested_name;
    std::string mime_type;
    int64_t total_bytes = 0;  // 0 when unknown
  };
  // UI thread: a download of a browser begins.
  void OnBegin(Begin begin);

  // UI thread, from the callbacks.
  void OnContinue(const std::string& guid, const std::wstring& path, bool show_dialog);
  void OnNoContinue(const std::string& guid);
  void OnCancel(const std::string& guid);

 private:
  enum class Decision { kPending, kDialog, kAccepted, kCancelled };
  enum class ChromeState { kInProgress, kCompleted, kCanceled };
  struct Download {
    uint32_t id = 0;
    Begin begin;
    Decision decision = Decision::kPending;
    ChromeState chrome = ChromeState::kInProgress;
    std::wstring target;
    int64_t total_bytes = 0;
    int64_t received_bytes = 0;
  };

  DownloadManager() = default;
  void OnProgress(const DevToolsEvent& event);
  void Accept(Download& download, const std::wstring& target);
  void Cancel(Download& download);
  void Finish(const std::string& guid);
  void Report(Download& download, bool complete, bool canceled);
  void Forget(const std::string& guid);
  Download* Find(const std::string& guid);

  // UI thread only, like everything below.
  std::map<std::string, Download> downloads_;
  uint32_t next_id_ = 1;

  std::mutex setup_mutex_;  // guards the two below
  std::weak_ptr<DevToolsConnection> set_up_for_;
  DevToolsConnection::ListenerId progress_listener_ = 0;
};

}  // namespace dzengine

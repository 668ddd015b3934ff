/*
 * Takes each download from its announcement to a file at the client's target, or to a cancel.
 * Chromium saves into the staging directory while the client still decides, so two states advance
 * independently: the client's decision and Chromium's progress. An entry in downloads_ stays until
 * both allow it to end. The client's callbacks carry only the guid and look the entry up again on
 * the UI thread, so a late call finds nothing and is ignored. EnsureSetUp has to succeed first, or
 * no progress arrives.
 */
#include "src/features/downloads/download_manager.h"

#include <fmt/format.h>

#include <atomic>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/features/downloads/download_files.h"
#include "src/base/engine_log.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace {

constexpr DWORD kSetupTimeoutMs = 10000;

// Runs |work| on the UI thread: at once when already there.
void OnUiThread(std::function<void()> work) {
  // On the UI thread the work is done before this returns. A handler that calls Continue inside
  // OnBeforeDownload therefore re-enters the manager while OnBegin is still running.
  if (CefCurrentlyOn(TID_UI)) {
    work();
    return;
  }
  CefPostTask(TID_UI, CefCreateClosureTask(std::move(work)));
}

// Delivers one decision per download: the first Continue, or the release of the last reference
// without one.
class BeforeDownloadCallbackImpl : public CefBeforeDownloadCallback {
 public:
  explicit BeforeDownloadCallbackImpl(std::string guid) : guid_(std::move(guid)) {}
  ~BeforeDownloadCallbackImpl() override {
    // The exchange returns the old value, so only the first to arrive sees false, whichever thread
    // it is on. After a Continue the destructor does nothing.
    if (!used_.exchange(true)) {
      // A copy, because a posted task runs after this object is gone.
      const std::string guid = guid_;
      OnUiThread([guid] { DownloadManager::Get().OnNoContinue(guid); });
    }
  }

  void Continue(const CefString& download_path, bool show_dialog) override {
    if (used_.exchange(true)) {
      LogDebug("downloads: Continue called more than once; ignored");
      return;
    }
    const std::string guid = guid_;
    const std::wstring path = download_path.ToWString();
    OnUiThread(
        [guid, path, show_dialog] { DownloadManager::Get().OnContinue(guid, path, show_dialog); });
  }

 private:
  const std::string guid_;
  std::atomic<bool> used_{false};

  IMPLEMENT_REFCOUNTING(BeforeDownloadCallbackImpl);
};

// Holds no tie to the download itself. Cancel may come late or twice: an unknown guid is ignored,
// and a repeated cancel is not reported again.
class DownloadItemCallbackImpl : public CefDownloadItemCallback {
 public:
  explicit DownloadItemCallbackImpl(std::string guid) : guid_(std::move(guid)) {}

  void Cancel() override {
    const std::string guid = guid_;
    OnUiThread([guid] { DownloadManager::Get().OnCancel(guid); });
  }
  void Pause() override { LogDebug("downloads: pausing a download is not supported"); }
  void Resume() override { LogDebug("downloads: resuming a download is not supported"); }

 private:
  const std::string guid_;

  IMPLEMENT_REFCOUNTING(DownloadItemCallbackImpl);
};

CefRefPtr<CefDownloadHandler> HandlerOf(const DownloadManager::Begin& begin) {
  return begin.client ? begin.client->GetDownloadHandler() : nullptr;
}

}  // namespace

DownloadManager& DownloadManager::Get() {
  // Never deleted, because a client may release its callbacks late in shutdown and their
  // destructors still call Get().
  static DownloadManager* manager = new DownloadManager();  // lives until the process ends
  return *manager;
}

bool DownloadManager::EnsureSetUp(const std::shared_ptr<DevToolsConnection>& connection) {
  if (!connection)
    return false;
  // Held during the blocking command too, so a second browser that attaches meanwhile waits and
  // then finds the setup done.
  std::lock_guard<std::mutex> lock(setup_mutex_);
  // Setup is done once per connection. After that connection ends the weak pointer yields null,
  // which cannot equal the non-null argument, so a new connection is set up afresh.
  if (set_up_for_.lock() == connection)
    return true;
  const std::wstring directory = DownloadStagingDirectory();
  if (directory.empty()) {
    LogDebug("downloads: no staging directory (the engine is not running)");
    return false;
  }
  // The result is ignored because the directory may be there from an earlier setup.
  CreateDirectoryW(LocalDownloadStagingDirectory().c_str(), nullptr);
  // "allowAndName" makes Chromium name each file by its guid, which StagedDownloadPath relies on,
  // and eventsEnabled turns on the progress events. The empty session id addresses the browser as
  // a whole, not one page.
  DevToolsResponse response =
      connection->SendCommandSync("Browser.setDownloadBehavior",
                                  Json{{"behavior", "allowAndName"},
                                       {"downloadPath", cef_string_util::WideToUtf8(directory)},
                                       {"eventsEnabled", true}},
                                  std::string(), kSetupTimeoutMs);
  if (!response.ok()) {
    LogDebug(fmt::format("downloads: {}", response.Describe("Browser.setDownloadBehavior")));
    return false;
  }
  EventFilter progress;
  progress.method = "Browser.downloadProgress";
  progress_listener_ = connection->AddEventListener(
      progress, CallbackThread::kUI,
      [](const DevToolsEvent& event) { DownloadManager::Get().OnProgress(event); });
  // Recorded last, so that a failed attempt is tried again at the next attach.
  set_up_for_ = connection;
  return true;
}

// The pointer is good only until Forget erases the entry, so code that runs later must call Find
// again.
DownloadManager::Download* DownloadManager::Find(const std::string& guid) {
  auto it = downloads_.find(guid);
  return it == downloads_.end() ? nullptr : &it->second;
}

void DownloadManager::OnBegin(Begin begin) {
  // A repeated announcement is dropped; it must not overwrite the first entry's id and decision or
  // ask the client twice.
  if (begin.guid.empty() || downloads_.count(begin.guid))
    return;
  // Copied before |begin| is moved from; the guid is needed again for the callback.
  const std::string guid = begin.guid;
  Download& download = downloads_[guid];
  download.id = next_id_++;
  download.total_bytes = begin.total_bytes;
  download.begin = std::move(begin);
  CefRefPtr<CefDownloadHandler> handler = HandlerOf(download.begin);
  if (!handler) {
    LogDebug(fmt::format("downloads: {} cancelled: the browser has no download handler",
                         download.begin.url));
    Cancel(download);
    return;
  }
  DownloadState state;
  state.id = download.id;
  state.url = download.begin.url;
  state.suggested_name = download.begin.suggested_name;
  state.mime_type = download.begin.mime_type;
  state.total_bytes = download.total_bytes;
  CefRefPtr<DownloadItemImpl> item = new DownloadItemImpl(state);
  // Copied out of the entry, so that nothing inside downloads_ is passed along while the handler
  // runs and may re-enter the manager.
  CefRefPtr<CefBrowser> browser = download.begin.browser;
  const std::string suggested = download.begin.suggested_name;
  {
    CefRefPtr<BeforeDownloadCallbackImpl> callback = new BeforeDownloadCallbackImpl(guid);
    handler->OnBeforeDownload(browser, item.get(), suggested, callback.get());
  }  // released here unless the handler kept it: then the download is cancelled
}

void DownloadManager::OnContinue(const std::string& guid,
                                 const std::wstring& path,
                                 bool show_dialog) {
  Download* download = Find(guid);
  // Only a pending download takes a target. A Continue that comes after a cancel has no effect.
  if (!download || download->decision != Decision::kPending)
    return;
  const std::wstring proposed =
      ResolveDownloadPath(path, cef_string_util::Utf8ToWide(download->begin.suggested_name));
  if (!show_dialog) {
    Accept(*download, proposed);
    return;
  }
  // Marks the target as still open: OnProgress keeps a download that ends now, and the task below
  // can tell whether a cancel came in between.
  download->decision = Decision::kDialog;
  // The save dialog runs from a task of its own: Continue may have been called inside a
  // callback that must return first.
  const HWND owner = download->begin.window;
  // Captures the guid, not the entry: the dialog's modal loop lets other events run, and they may
  // erase it.
  CefPostTask(TID_UI, CefCreateClosureTask([guid, owner, proposed] {
                std::wstring chosen;
                const bool saved = ShowDownloadSaveDialog(owner, proposed, &chosen);
                DownloadManager& manager = DownloadManager::Get();
                Download* download = manager.Find(guid);
                // A cancel while the dialog was open has changed the decision or removed the
                // entry, so the chosen path is dropped.
                if (!download || download->decision != Decision::kDialog)
                  return;
                // A dismissed dialog and one that could not be shown both cancel the download.
                if (saved && !chosen.empty())
                  manager.Accept(*download, chosen);
                else
                  manager.Cancel(*download);
              }));
}

void DownloadManager::OnNoContinue(const std::string& guid) {
  Download* download = Find(guid);
  if (!download || download->decision != Decision::kPending)
    return;
  LogDebug(fmt::format("downloads: {} cancelled: OnBeforeDownload did not continue it",
                       download->begin.url));
  Cancel(*download);
}

void DownloadManager::OnCancel(const std::string& guid) {
  if (Download* download = Find(guid))
    Cancel(*download);
}

// Settles the target, then catches up with what Chromium did meanwhile. A finished file is moved
// at once, a cancelled one is reported and forgotten, and a running one gets its first update.
void DownloadManager::Accept(Download& download, const std::wstring& target) {
  download.decision = Decision::kAccepted;
  download.target = target;
  const std::string guid = download.begin.guid;
  if (download.chrome == ChromeState::kCompleted) {
    Finish(guid);
    return;
  }
  if (download.chrome == ChromeState::kCanceled) {
    Report(download, false, true);
    Forget(guid);
    return;
  }
  Report(download, false, false);
}

void DownloadManager::Cancel(Download& download) {
  // Kept because the next line overwrites it. Only an accepted download has had updates, so only
  // that one gets a cancelled report; a pending one disappears without any.
  const Decision before = download.decision;
  download.decision = Decision::kCancelled;
  const std::string guid = download.begin.guid;
  // The entry stays until Chromium confirms. If "completed" arrives first, OnProgress calls Cancel
  // again, which deletes the staged file and does not report twice, because the decision is
  // already kCancelled.
  if (download.chrome == ChromeState::kInProgress) {
    if (download.begin.connection) {
      download.begin.connection->SendCommand("Browser.cancelDownload", Json{{"guid", guid}},
                                             std::string(), CallbackThread::kUI, nullptr);
    }
    // Chromium's "canceled" progress ends it.
    if (before == Decision::kAccepted)
      Report(download, false, true);
    return;
  }
  if (download.chrome == ChromeState::kCompleted)
    DeleteFileW(StagedDownloadPath(guid).c_str());
  if (before == Decision::kAccepted)
    Report(download, false, true);
  Forget(guid);
}

// Moves the file first and reports afterwards, so the client hears "complete" only once the file
// is at its target. A failed move is reported as cancelled, and the staged file is removed.
void DownloadManager::Finish(const std::string& guid) {
  Download* download = Find(guid);
  if (!download)
    return;
  const std::wstring staged = StagedDownloadPath(guid);
  std::string error;
  if (staged.empty() || !MoveDownloadedFile(staged, download->target, &error)) {
    LogDebug(fmt::format("downloads: {} could not be saved as {}: {}", download->begin.url,
                         cef_string_util::WideToUtf8(download->target), error));
    DeleteFileW(staged.c_str());
    Report(*download, false, true);
    Forget(guid);
    return;
  }
  Report(*download, true, false);
  Forget(guid);
}

// Both flags false means a plain progress update. The handler's code runs inside this call, so
// callers do not use their Download again afterwards and go on with a copy of the guid.
void DownloadManager::Report(Download& download, bool complete, bool canceled) {
  CefRefPtr<CefDownloadHandler> handler = HandlerOf(download.begin);
  if (!handler)
    return;
  DownloadState state;
  state.id = download.id;
  state.url = download.begin.url;
  state.suggested_name = download.begin.suggested_name;
  state.mime_type = download.begin.mime_type;
  state.full_path = download.target;
  state.total_bytes = download.total_bytes;
  state.received_bytes = download.received_bytes;
  state.complete = complete;
  state.canceled = canceled;
  state.in_progress = !complete && !canceled;
  CefRefPtr<DownloadItemImpl> item = new DownloadItemImpl(state);
  CefRefPtr<DownloadItemCallbackImpl> callback = new DownloadItemCallbackImpl(download.begin.guid);
  CefRefPtr<CefBrowser> browser = download.begin.browser;
  handler->OnDownloadUpdated(browser, item.get(), callback.get());
}

void DownloadManager::Forget(const std::string& guid) {
  downloads_.erase(guid);
}

void DownloadManager::OnProgress(const DevToolsEvent& event) {
  const std::string guid = json_read::String(event.params, "guid");
  Download* download = Find(guid);
  // Progress may concern a download that was never announced here or is already forgotten.
  if (!download)
    return;
  const std::string state = json_read::String(event.params, "state");
  const int64_t total = json_read::Int(event.params, "totalBytes");
  // A total of 0 means unknown and must not erase the length from the response: with 2048 from
  // Content-Length and 0 in the event, 2048 stays.
  if (total > 0)
    download->total_bytes = total;
  download->received_bytes = json_read::Int(event.params, "receivedBytes");
  if (state == "completed") {
    download->chrome = ChromeState::kCompleted;
    if (download->decision == Decision::kAccepted)
      Finish(guid);
    else if (download->decision == Decision::kCancelled)
      Cancel(*download);
    // pending or in the save dialog: kept until the target is known
  } else if (state == "canceled") {
    const bool report = download->decision == Decision::kAccepted;
    download->chrome = ChromeState::kCanceled;
    // The entry has to survive, because the client has not chosen yet; Accept later finds
    // kCanceled and reports it.
    if (download->decision == Decision::kPending || download->decision == Decision::kDialog)
      return;  // reported once the target is chosen
    // A download the client cancelled was already reported by Cancel where due, so here it is only
    // forgotten.
    if (report)
      Report(*download, false, true);
    Forget(guid);
  } else if (download->decision == Decision::kAccepted) {
    Report(*download, false, false);
  }
}

}  // namespace dzengine

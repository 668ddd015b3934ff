// Navigation, history and load progress of one browser, from the Page and Network domains:
// the commands behind LoadURL, Reload, StopLoad, GoBack and GoForward, and the load handler's
// and display handler's callbacks (OnLoadingStateChange, OnLoadStart, OnLoadEnd, OnLoadError,
// OnAddressChange, OnTitleChange), all on the UI thread.
//
// A document's life, as reported: OnLoadingStateChange(true) when the browser starts loading,
// OnLoadStart and OnAddressChange when a frame commits a document, OnLoadEnd (with the HTTP
// status, 0 for documents that did not come over the network) when the frame's load event has
// fired, OnLoadingStateChange(false) once no frame loads any more. A navigation that fails is
// reported with OnLoadError only (Chromium's error page is not reported as a load); a stopped
// or replaced navigation fails with ERR_ABORTED.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "src/devtools/devtools_connection.h"
#include "src/devtools/devtools_listeners.h"

namespace dzengine {

class BrowserImpl;

class PageNavigation {
 public:
  explicit PageNavigation(BrowserImpl* browser);
  PageNavigation(const PageNavigation&) = delete;
  PageNavigation& operator=(const PageNavigation&) = delete;

  // Any thread, before the domains are enabled: listens to the session's events (handled on the
  // UI thread). The listener ids are appended to |ids|.
  void Listen(DevToolsConnection& connection,
              const std::string& session_id,
              DevToolsListeners* listeners);
  // Before the browser is reported: the main frame's document when it was attached.
  void SetInitialDocument(const std::string& loader_id);
  // Before the browser is reported: the history entries it starts with (its blank document),
  // which are not offered to go back to.
  void SetInitialHistory(std::set<int> entry_ids);

  // UI thread: the commands. |devtools_frame_id| empty means the main frame.
  void Navigate(const std::string& devtools_frame_id, const std::string& url);
  void Reload(bool ignore_cache);
  void Stop();
  void GoBack() { GoBy(-1); }
  void GoForward() { GoBy(1); }

  // UI thread: the top document's title, as the core's script reports it.
  void OnTitle(const std::string& title);
  // UI thread: the render process died; whatever was loading has stopped.
  void OnRendererGone();

  // Any thread: the address of the history entry |offset| steps from the current one, empty
  // when there is none.
  std::string HistoryUrl(int offset) const;

  // Any thread.
  bool CanGoBack() const;
  bool CanGoForward() const;
  bool IsLoading() const { return loading_.load(); }
  bool HasDocument() const { return has_document_.load(); }

 private:
  struct Document {
    std::string loader_id;
    int http_status = 0;
    bool error_page = false;
    bool load_reported = true;
  };
  struct Pending {
    std::string loader_id;
    std::string url;
    std::string navigation_type;
    bool explicit_load = false;
  };
  struct DocumentRequest {
    std::string frame_id;
    std::string url;
  };

  // The frames of |frame_ids| are gone: what was kept of them goes too.
  void ForgetFrames(const std::vector<std::string>& frame_ids);
  void OnFrameAttached(const Json& params);
  void OnFrameDetached(const Json& params);
  void OnFrameStartedNavigating(const Json& params);
  void OnFrameRequestedNavigation(const Json& params);
  void OnFrameNavigated(const Json& params);
  void OnNavigatedWithinDocument(const Json& params);
  void OnFrameStartedLoading(const Json& params);
  void OnFrameStoppedLoading(const Json& params);
  void OnLifecycleEvent(const Json& params);
  void OnRequestWillBeSent(const Json& params);
  void OnResponseReceived(const Json& params);
  void OnLoadingFailed(const Json& params);

  void GoBy(int offset);
  // UI thread: GoBy once the browser's history holds the document the main frame shows (at most
  // |tries_left| more reads of the history).
  void GoByFromCommittedEntry(int offset, int tries_left);
  void RefreshHistory(std::function<void()> then);
  // UI thread: keeps the history of a Page.getNavigationHistory reply.
  void StoreHistory(const Json& result);
  void ReportLoadError(const std::string& frame_id,
                       const std::string& error_text,
                       bool canceled,
                       const std::string& url,
                       const std::string& loader_id);
  void ReportLoadEnd(const std::string& frame_id, Document& document);
  void FlushFallbackTitle();
  void ReportTitle(const std::string& title);
  int TransitionFor(const std::string& frame_id, bool is_main, const Pending& pending);

  BrowserImpl* const browser_;  // owns this object

  // UI thread only.
  std::map<std::string, Document> documents_;        // by DevTools frame id
  std::map<std::string, Pending> pending_;           // navigations in flight, by frame id
  std::map<std::string, std::string> requested_;     // frameRequestedNavigation reasons
  std::set<std::string> explicit_loads_;             // frames with a LoadURL on its way
  std::set<std::string> initial_navigation_done_;    // sub frames past their first navigation
  std::map<std::string, DocumentRequest> requests_;  // document requests by request id
  std::map<std::string, int> statuses_;              // document response status by loader id
  std::set<std::string> errors_reported_;            // loader ids already reported failed
  std::set<std::string> loading_frames_;
  std::set<int> initial_entries_;
  bool loading_reported_ = false;
  std::string last_title_;
  bool document_titled_ = true;  // the main document reported a title of its own

  // Any thread.
  mutable std::mutex history_mutex_;
  std::vector<int> history_entries_;       // entry ids
  std::vector<std::string> history_urls_;  // their addresses, as the API knows them
  int history_index_ = -1;
  std::atomic<bool> loading_{false};
  std::atomic<bool> has_document_{false};
};

// True for addresses whose documents do not come from a server (about:, data:, file:...): they
// report status 0 and send no network request.
bool IsLocalScheme(const std::string& url);

}  // namespace dzengine

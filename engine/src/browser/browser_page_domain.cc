/*
 * Turns the DevTools Page and Network events of one browser into CEF load, address and title
 * callbacks, and sends the commands that navigate, reload, stop and step through its history. A
 * navigation is gathered in pieces: its start and requested reason are kept by frame id, its
 * response status by loader id, and the commit joins them into the frame's document record, which
 * the later load event must match. Event listeners and command replies run on the UI thread and
 * share these maps without a lock. The history copy has a mutex, so it can be read from other
 * threads.
 */
#include "src/browser/browser_page_domain.h"

#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "include/cef_load_handler.h"
#include "src/browser/browser_frames.h"
#include "src/browser/browser_impl.h"
#include "src/net/base/net_errors.h"
#include "src/base/engine_log.h"
#include "src/net/base/net_custom_scheme.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/json_read.h"

namespace dzengine {

namespace {
// How often, and how far apart, a history step reads the history again while the browser's
// history has not caught up with the page's last commit.
constexpr int kHistoryCatchUpTries = 25;
// With the tries above this bounds the waiting at 25 * 20 ms = 500 ms, plus the time the history
// reads take.
constexpr int64_t kHistoryCatchUpDelayMs = 20;

// Old loader ids and failures are forgotten beyond this many.
constexpr size_t kMaxRemembered = 256;

// The chrome:// addresses that Chromium hands straight to the renderer of the document shown
// (crash, kill, hang...) instead of navigating to them.
bool IsRendererDebugUrl(const std::string& url) {
  static const char kScheme[] = "chrome://";
  const size_t scheme_length = sizeof(kScheme) - 1;
  // Without a host there is nothing to compare; the check also keeps the loop below inside the
  // string.
  if (url.size() <= scheme_length)
    return false;
  for (size_t i = 0; i < scheme_length; ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i])
      return false;
  }
  std::string host;
  for (size_t i = scheme_length; i < url.size() && !strchr("/?#", url[i]); ++i)
    host += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
  static const char* const kHosts[] = {"crash",     "kill",         "hang",           "shorthang",
                                       "crashdump", "badcastcrash", "memory-exhaust", "checkcrash"};
  for (const char* known : kHosts) {
    if (host == known)
      return true;
  }
  return false;
}

// Empties the container once it passes the limit instead of dropping the oldest entries. The entry
// just added goes too, so callers finish with references into it first, and lookups treat a
// missing entry as normal.
template <typename Container>
void Bound(Container& container) {
  if (container.size() > kMaxRemembered)
    container.clear();
}

}  // namespace

// Compares prefixes in exact case. "chrome-error:" needs its own entry because "chrome:" does not
// match it. Documents of these schemes are reported with HTTP status 0.
bool IsLocalScheme(const std::string& url) {
  static const char* const kLocal[] = {
      "about:", "data:", "file:", "chrome:", "blob:", "chrome-error:", "javascript:", "devtools:"};
  for (const char* scheme : kLocal) {
    if (url.compare(0, strlen(scheme), scheme) == 0)
      return true;
  }
  return false;
}

PageNavigation::PageNavigation(BrowserImpl* browser) : browser_(browser) {}

// Subscribes to the events of this one session and passes the params of each to its member
// function on the UI thread.
void PageNavigation::Listen(DevToolsConnection& connection,
                            const std::string& session_id,
                            DevToolsListeners* listeners) {
  using Handler = void (PageNavigation::*)(const Json&);
  const std::pair<const char*, Handler> events[] = {
      {"Page.frameAttached", &PageNavigation::OnFrameAttached},
      {"Page.frameDetached", &PageNavigation::OnFrameDetached},
      {"Page.frameStartedNavigating", &PageNavigation::OnFrameStartedNavigating},
      {"Page.frameRequestedNavigation", &PageNavigation::OnFrameRequestedNavigation},
      {"Page.frameNavigated", &PageNavigation::OnFrameNavigated},
      {"Page.navigatedWithinDocument", &PageNavigation::OnNavigatedWithinDocument},
      {"Page.frameStartedLoading", &PageNavigation::OnFrameStartedLoading},
      {"Page.frameStoppedLoading", &PageNavigation::OnFrameStoppedLoading},
      {"Page.lifecycleEvent", &PageNavigation::OnLifecycleEvent},
      {"Network.requestWillBeSent", &PageNavigation::OnRequestWillBeSent},
      {"Network.responseReceived", &PageNavigation::OnResponseReceived},
      {"Network.loadingFailed", &PageNavigation::OnLoadingFailed},
  };
  // Each callback copies this reference, so the browser lives at least as long as the callbacks
  // do.
  CefRefPtr<BrowserImpl> keep(browser_);
  for (const auto& event : events) {
    Handler handler = event.second;
    listeners->Add(
        connection.shared_from_this(),
        connection.AddEventListener(
            EventFilter{event.first, session_id, false}, CallbackThread::kUI,
            [keep, this, handler](const DevToolsEvent& e) { (this->*handler)(e.params); }));
  }
}

// These ids are what StoreHistory hides from the front of the history. A copy stored earlier is
// not filtered again; the next read applies them.
void PageNavigation::SetInitialHistory(std::set<int> entry_ids) {
  initial_entries_ = std::move(entry_ids);
}

// Records the main frame's starting document as one whose load is already reported, so that its
// load event gives no OnLoadEnd. Does nothing while there is no main frame.
void PageNavigation::SetInitialDocument(const std::string& loader_id) {
  CefRefPtr<FrameImpl> main = browser_->frames().main();
  if (!main)
    return;
  Document& document = documents_[main->devtools_id()];
  document.loader_id = loader_id;
  document.load_reported = true;
}

// Commands.

void PageNavigation::Navigate(const std::string& devtools_frame_id, const std::string& url) {
  CefRefPtr<FrameImpl> main = browser_->frames().main();
  if (!main)
    return;
  // An empty id means the main frame. Its real id is still needed as the key of explicit_loads_,
  // because the events name frames by id.
  const std::string frame_id = devtools_frame_id.empty() ? main->devtools_id() : devtools_frame_id;
  Json params = {{"url", url}};
  if (!devtools_frame_id.empty())
    params["frameId"] = devtools_frame_id;
  if (IsRendererDebugUrl(url)) {
    // Chromium drops such an address while another navigation of the page is in flight, and
    // the renderer would live on. Like any later navigation it replaces that one (which then
    // fails with ERR_ABORTED); it starts no navigation of its own.
    if (devtools_frame_id.empty())
      Stop();
  } else {
    // Marked before the command goes out, so that the frameStartedNavigating event it causes finds
    // the mark and the commit can report TT_EXPLICIT. A debug address leaves no mark: with no
    // start to consume it, the next link followed would pass for an explicit load.
    explicit_loads_.insert(frame_id);
  }
  CefRefPtr<BrowserImpl> keep(browser_);
  browser_->connection()->SendCommand(
      "Page.navigate", std::move(params), browser_->session_id(), CallbackThread::kUI,
      [keep, this, frame_id, url](DevToolsResponse response) {
        if (!response.ok()) {
          // The command was refused, so the mark must not be left for the frame's next navigation.
          explicit_loads_.erase(frame_id);
          LogDebug(fmt::format("browser {}: {} ({})", keep->GetIdentifier(),
                               response.Describe("Page.navigate"), url));
          return;
        }
        const std::string error = json_read::String(response.result, "errorText");
        // An aborted navigation was either replaced (reported by the network events) or ended
        // by the renderer going away (reported as its termination).
        if (error.empty() || ErrorCodeFromName(error) == ERR_ABORTED)
          return;
        // Network.loadingFailed may report the same navigation. The loader id lets ReportLoadError
        // drop whichever of the two comes second.
        ReportLoadError(frame_id, error, false, url,
                        json_read::String(response.result, "loaderId"));
      });
}

// Leaves no explicit mark: the navigation type in the start event is what makes TransitionFor
// answer TT_RELOAD.
void PageNavigation::Reload(bool ignore_cache) {
  browser_->connection()->SendCommand("Page.reload", Json{{"ignoreCache", ignore_cache}},
                                      browser_->session_id(), CallbackThread::kUI,
                                      [](DevToolsResponse response) {
                                        if (!response.ok())
                                          LogDebug(response.Describe("Page.reload"));
                                      });
}

void PageNavigation::Stop() {
  browser_->connection()->SendCommand("Page.stopLoading", nullptr, browser_->session_id(),
                                      CallbackThread::kUI, nullptr);
}

// Moves |offset| entries from the current one, negative meaning back. A step that would leave the
// history does nothing.
void PageNavigation::GoBy(int offset) {
  GoByFromCommittedEntry(offset, kHistoryCatchUpTries);
}

void PageNavigation::GoByFromCommittedEntry(int offset, int tries_left) {
  // The history is read again first: the copy behind CanGoBack is refreshed after each commit
  // and may not know yet the navigation the host has just seen load. The page reports a commit
  // before the browser's history holds it, and while a new document takes over the page the
  // history cannot be read ("Not attached to an active page"): until the current entry is the
  // document the main frame shows, the history is read again a little later.
  CefRefPtr<BrowserImpl> keep(browser_);
  browser_->connection()->SendCommand(
      "Page.getNavigationHistory", nullptr, browser_->session_id(), CallbackThread::kUI,
      [keep, this, offset, tries_left](DevToolsResponse response) {
        if (response.ok())
          StoreHistory(response.result);
        // The frame's address and the history's addresses have both been through ApiUrl, so a
        // custom-scheme page compares equal here.
        CefRefPtr<FrameImpl> main = browser_->frames().main();
        const std::string shown = main ? main->GetURL().ToString() : std::string();
        // When the tries are used up, or the delayed task cannot be posted, a history that was
        // read is used even if its current address still differs; one that could not be read ends
        // the step.
        if (tries_left > 0 && (!response.ok() || HistoryUrl(0) != shown)) {
          CefRefPtr<BrowserImpl> again(keep);
          if (CefPostDelayedTask(TID_UI, CefCreateClosureTask([again, this, offset, tries_left] {
                                   GoByFromCommittedEntry(offset, tries_left - 1);
                                 }),
                                 kHistoryCatchUpDelayMs))
            return;
        }
        if (!response.ok()) {
          LogDebug(response.Describe("Page.getNavigationHistory"));
          return;
        }
        // Only the id leaves the locked block, so the mutex is not held while the command is sent.
        int entry = 0;
        {
          std::lock_guard<std::mutex> lock(history_mutex_);
          // With entries {5, 7, 9} and current index 2, offset -1 gives index 1 and entry id 7;
          // offset 1 gives index 3, past the end, and nothing is sent.
          const int index = history_index_ + offset;
          if (history_index_ < 0 || index < 0 || index >= static_cast<int>(history_entries_.size()))
            return;
          entry = history_entries_[index];
        }
        // The step is marked as Navigate marks its loads, so its commit reports TT_EXPLICIT
        // instead of TT_LINK.
        if (main)
          explicit_loads_.insert(main->devtools_id());
        browser_->connection()->SendCommand(
            "Page.navigateToHistoryEntry", Json{{"entryId", entry}}, browser_->session_id(),
            CallbackThread::kUI, [](DevToolsResponse response) {
              if (!response.ok())
                LogDebug(response.Describe("Page.navigateToHistoryEntry"));
            });
      });
}

// Offset 0 is the current entry. The result is empty when the position is unknown or outside the
// list. Takes the mutex itself, so it must not be called with the lock held.
std::string PageNavigation::HistoryUrl(int offset) const {
  std::lock_guard<std::mutex> lock(history_mutex_);
  const int index = history_index_ + offset;
  if (history_index_ < 0 || index < 0 || index >= static_cast<int>(history_urls_.size()))
    return std::string();
  return history_urls_[index];
}

// Index 0 is the first entry the host may see, and -1 an unknown position or the hidden starting
// document; neither has a page behind it.
bool PageNavigation::CanGoBack() const {
  std::lock_guard<std::mutex> lock(history_mutex_);
  return history_index_ > 0;
}

bool PageNavigation::CanGoForward() const {
  std::lock_guard<std::mutex> lock(history_mutex_);
  // The test for -1 is needed: -1 + 1 = 0 would otherwise count as a page ahead in any list that
  // is not empty.
  return history_index_ >= 0 && history_index_ + 1 < static_cast<int>(history_entries_.size());
}

// Reads the history asynchronously, then runs |then| even if the read failed; the old copy stays
// in that case. OnFrameStoppedLoading relies on this to end the loading state when no history can
// be had.
void PageNavigation::RefreshHistory(std::function<void()> then) {
  CefRefPtr<BrowserImpl> keep(browser_);
  browser_->connection()->SendCommand("Page.getNavigationHistory", nullptr, browser_->session_id(),
                                      CallbackThread::kUI,
                                      [keep, this, then](DevToolsResponse response) {
                                        if (response.ok())
                                          StoreHistory(response.result);
                                        if (then)
                                          then();
                                      });
}

// Parses into locals and locks only for the final moves, so that readers find ids, addresses and
// index from the same read.
void PageNavigation::StoreHistory(const Json& result) {
  std::vector<int> entries;
  std::vector<std::string> urls;
  auto list = result.find("entries");
  if (list != result.end() && list->is_array()) {
    for (const auto& entry : *list) {
      auto id = entry.find("id");
      // An entry without a usable id still takes its place, as 0, so that both lists stay parallel
      // and currentIndex keeps its meaning.
      entries.push_back(id != entry.end() && id->is_number_integer() ? id->get<int>() : 0);
      urls.push_back(entry.is_object() ? ApiUrl(json_read::String(entry, "url")) : std::string());
    }
  }
  auto index = result.find("currentIndex");
  int current = index != result.end() && index->is_number_integer() ? index->get<int>() : -1;
  // The blank document a browser starts with is no page to go back to.
  size_t skipped = 0;
  // Only the leading run is dropped. Entries {1, 5, 7} with current index 2 and initial entry 1
  // become {5, 7} with index 1, so one step back is left. On the initial entry itself the index
  // goes from 0 to -1, and neither direction is offered.
  while (skipped < entries.size() && initial_entries_.count(entries[skipped]))
    ++skipped;
  entries.erase(entries.begin(), entries.begin() + skipped);
  urls.erase(urls.begin(), urls.begin() + skipped);
  current -= static_cast<int>(skipped);
  std::lock_guard<std::mutex> lock(history_mutex_);
  history_entries_ = std::move(entries);
  history_urls_ = std::move(urls);
  history_index_ = current < 0 ? -1 : current;
}

// Frames.

void PageNavigation::OnFrameAttached(const Json& params) {
  // The frame may exist already, as a request or a commit can create it before this event.
  browser_->frames().GetOrCreate(browser_, json_read::String(params, "frameId"),
                                 json_read::String(params, "parentFrameId"));
}

void PageNavigation::OnFrameDetached(const Json& params) {
  const std::string frame_id = json_read::String(params, "frameId");
  // "swap": the frame moved to another render process; it still exists.
  if (json_read::String(params, "reason") == "swap")
    return;
  // Remove returns the ids of the frames that went, and the records kept under those ids go with
  // them.
  ForgetFrames(browser_->frames().Remove(frame_id));
}

// Drops the records of frames that no longer exist. If the last loading frame is among them, its
// stop is handled here; without that the browser would stay in the loading state should no stop
// event follow.
void PageNavigation::ForgetFrames(const std::vector<std::string>& frame_ids) {
  bool stopped = false;
  for (const auto& frame_id : frame_ids) {
    documents_.erase(frame_id);
    pending_.erase(frame_id);
    requested_.erase(frame_id);
    initial_navigation_done_.erase(frame_id);
    // The erase stands first so that it runs for each frame; with |stopped| first, the short
    // circuit would skip it after the first hit.
    stopped = loading_frames_.erase(frame_id) > 0 || stopped;
  }
  if (stopped && loading_frames_.empty())
    OnFrameStoppedLoading(Json{{"frameId", frame_ids.front()}});
}

void PageNavigation::OnFrameStartedNavigating(const Json& params) {
  const std::string type = json_read::String(params, "navigationType");
  // Such a navigation commits no new document and is handled by OnNavigatedWithinDocument. A
  // pending record for it would wrongly be joined to a later commit.
  if (type == "sameDocument" || type == "historySameDocument")
    return;
  const std::string frame_id = json_read::String(params, "frameId");
  // A frame has one pending navigation: a newer start overwrites the record of the one it
  // replaces.
  Pending& pending = pending_[frame_id];
  pending.loader_id = json_read::String(params, "loaderId");
  pending.url = json_read::String(params, "url");
  pending.navigation_type = type;
  // Reading the mark also removes it, so one command accounts for one navigation.
  pending.explicit_load = explicit_loads_.erase(frame_id) > 0;
}

// Kept until the frame's next commit, where TransitionFor uses the reason to recognise form
// submissions and initial frame loads.
void PageNavigation::OnFrameRequestedNavigation(const Json& params) {
  requested_[json_read::String(params, "frameId")] = json_read::String(params, "reason");
}

// Chooses the transition at commit; the order of the tests is their precedence, so a reload wins
// over an explicit load and that over a form. The requested reason is removed even when another
// rule decides, or it would colour the frame's next navigation.
int PageNavigation::TransitionFor(const std::string& frame_id,
                                  bool is_main,
                                  const Pending& pending) {
  std::string reason;
  auto requested = requested_.find(frame_id);
  if (requested != requested_.end()) {
    reason = requested->second;
    requested_.erase(requested);
  }
  if (!is_main) {
    // The insert succeeds only at the first commit under this id, so a sub frame's first document
    // is automatic and later ones are manual, unless the reason says otherwise.
    const bool first = initial_navigation_done_.insert(frame_id).second;
    return first || reason == "initialFrameNavigation" ? TT_AUTO_SUBFRAME : TT_MANUAL_SUBFRAME;
  }
  if (pending.navigation_type == "reload" || pending.navigation_type == "reloadBypassingCache")
    return TT_RELOAD;
  if (pending.explicit_load)
    return TT_EXPLICIT;
  // A prefix is compared because the protocol has separate reasons for GET and POST submissions.
  if (reason.compare(0, 14, "formSubmission") == 0)
    return TT_FORM_SUBMIT;
  return TT_LINK;
}

// Handles the commit of a new document. The old child frames are dropped and the document record
// is rewritten before the host hears of it, so a handler that asks about the frame already gets
// the new state. OnLoadStart comes before OnAddressChange.
void PageNavigation::OnFrameNavigated(const Json& params) {
  auto frame_json = params.find("frame");
  if (frame_json == params.end() || !frame_json->is_object())
    return;
  const Json& frame_info = *frame_json;
  const std::string frame_id = json_read::String(frame_info, "id");
  CefRefPtr<FrameImpl> frame =
      browser_->frames().GetOrCreate(browser_, frame_id, json_read::String(frame_info, "parentId"));
  if (!frame)
    return;
  const bool is_main = frame->IsMain();
  frame->set_name(json_read::String(frame_info, "name"));
  // The frames of the document before are gone with it (a cross-site frame's process reports
  // no detaching of them); those of the new document attach after this. A page restored from
  // the back-forward cache brings its frames back with it.
  if (json_read::String(params, "type") != "BackForwardCacheRestore")
    ForgetFrames(browser_->frames().RemoveChildren(frame_id));
  // Stays empty when no start event was seen; a main frame commit then counts as a form submission
  // or a link.
  Pending pending;
  auto found = pending_.find(frame_id);
  if (found != pending_.end()) {
    pending = found->second;
    pending_.erase(found);
  }
  const std::string loader_id = json_read::String(frame_info, "loaderId");
  Document& document = documents_[frame_id];
  document.loader_id = loader_id;
  // Arms ReportLoadEnd again; the flag left by the document before would hold back this one's
  // OnLoadEnd.
  document.load_reported = false;
  const std::string unreachable = json_read::String(frame_info, "unreachableUrl");
  if (!unreachable.empty()) {
    // Chromium's error page for a failed navigation: the failure has been reported.
    frame->set_url(ApiUrl(unreachable));
    // ReportLoadEnd stays silent for an error page, so the host gets no OnLoadEnd for it. The
    // return below also leaves out OnLoadStart and the address change.
    document.error_page = true;
    document.http_status = 0;
    statuses_.erase(loader_id);
    return;
  }
  // Custom-scheme documents live at stand-in addresses; the API knows them by their own URL.
  const std::string url =
      ApiUrl(json_read::String(frame_info, "url") + json_read::String(frame_info, "urlFragment"));
  frame->set_url(url);
  document.error_page = false;
  auto status = statuses_.find(loader_id);
  // A page answered with 404 carries 404 to its OnLoadEnd. A local scheme, or a response that was
  // not recorded, gives 0.
  document.http_status = status != statuses_.end() && !IsLocalScheme(url) ? status->second : 0;
  if (status != statuses_.end())
    statuses_.erase(status);
  const int transition = TransitionFor(frame_id, is_main, pending);
  if (is_main) {
    has_document_.store(true);
    // Until OnTitle sets this again, the new document counts as untitled and gets its address as
    // title when it has loaded.
    document_titled_ = false;
    RefreshHistory(nullptr);
    browser_->OnMainDocumentCommitted();
  }
  if (CefRefPtr<CefLoadHandler> handler = browser_->LoadHandler())
    handler->OnLoadStart(browser_, frame.get(), static_cast<cef_transition_type_t>(transition));
  if (CefRefPtr<CefDisplayHandler> handler = browser_->DisplayHandler())
    handler->OnAddressChange(browser_, frame.get(), url);
  // A page restored from the back-forward cache fires no load event of its own.
  if (json_read::String(params, "type") == "BackForwardCacheRestore")
    ReportLoadEnd(frame_id, document);
}

// The document and its loader id stay the same, so there are no load callbacks; only the address
// and the history have changed.
void PageNavigation::OnNavigatedWithinDocument(const Json& params) {
  CefRefPtr<FrameImpl> frame =
      browser_->frames().FindByDevToolsId(json_read::String(params, "frameId"));
  if (!frame)
    return;
  const std::string url = ApiUrl(json_read::String(params, "url"));
  frame->set_url(url);
  if (frame->IsMain())
    RefreshHistory(nullptr);
  if (CefRefPtr<CefDisplayHandler> handler = browser_->DisplayHandler())
    handler->OnAddressChange(browser_, frame.get(), url);
}

// Loading.

void PageNavigation::OnFrameStartedLoading(const Json& params) {
  // Loading is not counted before the browser reports, so the matching stop finds nothing reported
  // and calls no handler either.
  if (!browser_->reporting())
    return;
  // The browser counts as loading from the first frame that starts to the last one that stops;
  // frames in between only change the set.
  const bool was_idle = loading_frames_.empty();
  loading_frames_.insert(json_read::String(params, "frameId"));
  if (!was_idle)
    return;
  loading_.store(true);
  // Still set while a stop waits for its history read. If a frame starts in that time, the host
  // sees one unbroken loading period and no second start.
  if (loading_reported_)
    return;
  loading_reported_ = true;
  if (CefRefPtr<CefLoadHandler> handler = browser_->LoadHandler())
    handler->OnLoadingStateChange(browser_, true, CanGoBack(), CanGoForward());
}

void PageNavigation::OnFrameStoppedLoading(const Json& params) {
  loading_frames_.erase(json_read::String(params, "frameId"));
  if (!loading_frames_.empty())
    return;
  // The history is read first, so that the report says where the page may go now.
  RefreshHistory([this] {
    // A frame may have started loading while the history was read; its own stop will then make the
    // report.
    if (!loading_frames_.empty())
      return;
    loading_.store(false);
    if (!loading_reported_)
      return;
    loading_reported_ = false;
    if (CefRefPtr<CefLoadHandler> handler = browser_->LoadHandler())
      handler->OnLoadingStateChange(browser_, false, CanGoBack(), CanGoForward());
  });
}

void PageNavigation::OnLifecycleEvent(const Json& params) {
  if (json_read::String(params, "name") != "load")
    return;
  const std::string frame_id = json_read::String(params, "frameId");
  auto document = documents_.find(frame_id);
  // The loader ids must agree, or a late load event of a replaced document would end the loading
  // of the new one.
  if (document == documents_.end() ||
      document->second.loader_id != json_read::String(params, "loaderId"))
    return;
  ReportLoadEnd(frame_id, document->second);
}

// Gives at most one OnLoadEnd for each commit, whether it comes from the load event or from a
// cache restore. The flag is set before the other checks, so an error page counts as finished too.
void PageNavigation::ReportLoadEnd(const std::string& frame_id, Document& document) {
  if (document.load_reported)
    return;
  document.load_reported = true;
  if (document.error_page)
    return;
  CefRefPtr<FrameImpl> frame = browser_->frames().FindByDevToolsId(frame_id);
  if (!frame)
    return;
  // The fallback title goes out first, so the host has a title by the time of OnLoadEnd.
  if (frame->IsMain())
    FlushFallbackTitle();
  if (CefRefPtr<CefLoadHandler> handler = browser_->LoadHandler())
    handler->OnLoadEnd(browser_, frame.get(), document.http_status);
}

// Ends what the lost renderer left open, since the navigations and requests recorded here can no
// longer be matched to a commit.
void PageNavigation::OnRendererGone() {
  pending_.clear();
  requested_.clear();
  requests_.clear();
  statuses_.clear();
  // A late load event must not report these documents any more; the next commit in the frame
  // clears the flag.
  for (auto& document : documents_)
    document.second.load_reported = true;
  if (loading_frames_.empty())
    return;
  loading_frames_.clear();
  // The set was emptied first, so this call passes its check for loading frames. The empty id
  // erases nothing, and the loading state ends after the usual history read.
  OnFrameStoppedLoading(Json{{"frameId", ""}});
}

// Network.

void PageNavigation::OnRequestWillBeSent(const Json& params) {
  if (json_read::String(params, "type") != "Document")
    return;
  auto request = params.find("request");
  // A redirect repeats the request id, so its address replaces the earlier one and a failure is
  // reported with the last address tried.
  DocumentRequest& entry = requests_[json_read::String(params, "requestId")];
  entry.frame_id = json_read::String(params, "frameId");
  if (request != params.end() && request->is_object())
    entry.url = json_read::String(*request, "url");
  Bound(requests_);
}

void PageNavigation::OnResponseReceived(const Json& params) {
  if (json_read::String(params, "type") != "Document")
    return;
  auto response = params.find("response");
  if (response == params.end() || !response->is_object())
    return;
  auto status = response->find("status");
  const int code = status != response->end() && status->is_number()
                       ? static_cast<int>(status->get<double>())
                       : 0;
  // The response comes before the commit, so the status waits here under the loader id until
  // OnFrameNavigated collects it.
  statuses_[json_read::String(params, "loaderId")] = code;
  Bound(statuses_);
}

void PageNavigation::OnLoadingFailed(const Json& params) {
  if (json_read::String(params, "type") != "Document")
    return;
  const std::string request_id = json_read::String(params, "requestId");
  auto request = requests_.find(request_id);
  if (request == requests_.end())
    return;
  // A copy, because the erase below destroys the entry that |request| points to.
  const DocumentRequest entry = request->second;
  requests_.erase(request);
  // The request id of a document request is also its loader id, which gives this report the same
  // key as the reply to Page.navigate.
  ReportLoadError(entry.frame_id, json_read::String(params, "errorText"),
                  json_read::Bool(params, "canceled"), entry.url, request_id);
}

void PageNavigation::ReportLoadError(const std::string& frame_id,
                                     const std::string& error_text,
                                     bool canceled,
                                     const std::string& url,
                                     const std::string& loader_id) {
  // A failure without a loader id cannot be matched with another report, so it is passed on each
  // time.
  if (!loader_id.empty() && !errors_reported_.insert(loader_id).second)
    return;
  Bound(errors_reported_);
  CefRefPtr<FrameImpl> frame = browser_->frames().FindByDevToolsId(frame_id);
  if (!frame)
    return;
  int code = error_text.empty() ? ERR_FAILED : ErrorCodeFromName(error_text);
  std::string name = NetErrorShortName(error_text);
  // A cancelled request with no error text or plain ERR_FAILED (-2) becomes ERR_ABORTED (-3); a
  // more precise error, such as ERR_CONNECTION_REFUSED (-102), is kept.
  if (canceled && (error_text.empty() || code == ERR_FAILED)) {
    code = ERR_ABORTED;
    name = "ERR_ABORTED";
  }
  if (CefRefPtr<CefLoadHandler> handler = browser_->LoadHandler()) {
    handler->OnLoadError(browser_, frame.get(), static_cast<cef_errorcode_t>(code), name,
                         ApiUrl(url));
  }
}

// Title.

void PageNavigation::OnTitle(const std::string& title) {
  if (title.empty())
    return;  // an untitled page is named by its address when it has loaded
  // Keeps FlushFallbackTitle from putting the address in place of the page's own title.
  document_titled_ = true;
  ReportTitle(title);
}

void PageNavigation::FlushFallbackTitle() {
  if (document_titled_)
    return;
  // Set before the title is known to be deliverable, so the fallback is tried once for each main
  // document.
  document_titled_ = true;
  CefRefPtr<FrameImpl> main = browser_->frames().main();
  if (!main)
    return;
  // As Chromium names an untitled page: its address without "http://".
  std::string title = main->url();
  if (title.compare(0, 7, "http://") == 0)
    title.erase(0, 7);
  ReportTitle(title);
}

void PageNavigation::ReportTitle(const std::string& title) {
  // Repeats are dropped across documents as well, since a commit does not reset last_title_. A
  // title that comes before reporting starts is not remembered, so the same text can still be
  // reported later.
  if (!browser_->reporting() || title == last_title_)
    return;
  last_title_ = title;
  if (CefRefPtr<CefDisplayHandler> handler = browser_->DisplayHandler())
    handler->OnTitleChange(browser_, title);
}

}  // namespace dzengine

// Downloads of every browser: Page.downloadWillBegin of the browser's sessions (its page and
// its out-of-process frames) starts a download in the DownloadManager.
#include <fmt/format.h>

#include <deque>
#include <memory>

#include "include/cef_parser.h"
#include "src/devtools/devtools_listeners.h"
#include "src/features/downloads/download_manager.h"
#include "src/base/engine_log.h"
#include "src/browser/page_feature.h"
#include "src/base/json_read.h"
#include "src/render/render_side_registry.h"

namespace dzengine {
namespace {

// What the page's network told about recent responses (when someone enabled the Network
// domain): the MIME type and length of a download's response.
struct ResponseInfo {
  std::string url;
  std::string mime_type;
  int64_t length = 0;  // 0 when not given
};

// The text after the last dot: "archive.tar.gz" gives "gz", while "README" and "name." both give
// an empty string.
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Reads the length from the response headers; 0 stands for a missing or unusable value. "2048"
// gives 2048, while "2048 bytes" and "-1" are passed over.
int64_t ContentLength(const Json& headers) {
  if (!headers.is_object())
    return 0;
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    std::string key = it.key();
    // Header names are case-insensitive, so "Content-Length" must match too. The cast to unsigned
    // char is needed because tolower is undefined for negative values other than EOF.
    for (auto& c : key)
      c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (key == "content-length" && it.value().is_string()) {
      const std::string& text = it.value().get_ref<const std::string&>();
      char* end = nullptr;
      const long long value = strtoll(text.c_str(), &end, 10);
      // The whole text must be a number: strtoll stops at the first character it cannot use, and
      // |end| then does not point at the terminator.
      if (end && *end == '\0' && value >= 0)
        return value;
    }
  }
  return 0;
}

// Two listeners feed one state: responses are remembered as they arrive, and a download that
// begins later looks up its type and length there before it goes to the DownloadManager.
class DownloadFeature : public PageFeature {
 public:
  void OnAttached(PageContext& page) override {
    state_ = std::make_shared<State>();
    state_->page = &page;
    connection_ = page.connection();
    // Without the manager's setup Chromium would not save downloads under their guids or send
    // progress, so no listeners are added either.
    if (!connection_ || !DownloadManager::Get().EnsureSetUp(connection_))
      return;
    std::weak_ptr<State> weak = state_;
    EventFilter begin;
    begin.method = "Page.downloadWillBegin";
    // An out-of-process frame has a session of its own, so one session id cannot serve as the
    // filter. Events of all the connection's sessions come in, and Owns drops those of other
    // browsers.
    begin.any_session = true;
    std::weak_ptr<DevToolsConnection> connection = connection_;
    listeners_.Add(connection_,
                   connection_->AddEventListener(
                       begin, CallbackThread::kUI, [weak, connection](const DevToolsEvent& event) {
                         std::shared_ptr<State> state = weak.lock();
                         if (state && state->Owns(event.session_id))
                           state->OnWillBegin(event.params, connection.lock());
                       }));
    EventFilter response;
    response.method = "Network.responseReceived";
    response.any_session = true;
    listeners_.Add(connection_,
                   connection_->AddEventListener(response, CallbackThread::kUI,
                                                 [weak](const DevToolsEvent& event) {
                                                   std::shared_ptr<State> state = weak.lock();
                                                   if (state && state->Owns(event.session_id))
                                                     state->OnResponse(event.params);
                                                 }));
  }

  void OnClosing(PageContext& page) override {
    // The page pointer is cleared after the listeners are removed; an event that still runs then
    // fails in Owns.
    listeners_.RemoveAll();
    if (state_)
      state_->page = nullptr;
  }

 private:
  // UI thread.
  struct State {
    static constexpr size_t kRecentResponses = 32;
    PageContext* page = nullptr;
    std::deque<ResponseInfo> recent;

    // Also the guard for the page pointer: OnWillBegin uses |page| unchecked and relies on its
    // caller having asked Owns first.
    bool Owns(const std::string& session) {
      if (!page)
        return false;
      if (session == page->session_id())
        return true;
      std::shared_ptr<RenderSidePage> render_side = RenderSideOf(*page, RenderSideLookup::kFind);
      return render_side && render_side->OwnsSession(session);
    }

    void OnResponse(const Json& params) {
      const Json& response = json_read::Object(params, "response");
      ResponseInfo info;
      info.url = json_read::String(response, "url");
      info.mime_type = json_read::String(response, "mimeType");
      info.length = ContentLength(json_read::Object(response, "headers"));
      if (info.url.empty())
        return;
      // Keeps the newest 32 responses; the 33rd pushes out the oldest. This bounds the memory of a
      // page that loads without end.
      recent.push_back(std::move(info));
      if (recent.size() > kRecentResponses)
        recent.pop_front();
    }

    void OnWillBegin(const Json& params, std::shared_ptr<DevToolsConnection> connection) {
      DownloadManager::Begin begin;
      begin.browser = page->browser();
      begin.client = page->client();
      begin.window = page->window();
      // May be null when the connection has gone; the manager checks it before it sends a cancel.
      begin.connection = std::move(connection);
      begin.guid = json_read::String(params, "guid");
      begin.url = json_read::String(params, "url");
      begin.suggested_name = json_read::String(params, "suggestedFilename");
      // Searched from the newest, so a URL fetched twice gives the type and length of its latest
      // response. With no match the length stays as Begin sets it.
      for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
        if (it->url == begin.url) {
          begin.mime_type = it->mime_type;
          begin.total_bytes = it->length;
          break;
        }
      }
      // The type falls back in steps: the response's own, then the one for the name's extension
      // ("report.pdf" is looked up as "pdf"), then the general binary type. The handler therefore
      // always gets a non-empty type.
      if (begin.mime_type.empty())
        begin.mime_type = CefGetMimeType(ExtensionOf(begin.suggested_name)).ToString();
      if (begin.mime_type.empty())
        begin.mime_type = "application/octet-stream";
      DownloadManager::Get().OnBegin(std::move(begin));
    }
  };

  std::shared_ptr<State> state_;
  std::shared_ptr<DevToolsConnection> connection_;
  DevToolsListeners listeners_;
};

const PageFeatureRegistrar registrar("downloads",
                                     [] { return std::make_unique<DownloadFeature>(); });

}  // namespace
}  // namespace dzengine

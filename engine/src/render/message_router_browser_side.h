// The browser half of the page-to-host query router.
//
// The render side sends a query as the process message "<query function>Msg" with the arguments
// [context id, request id, persistent, request] and a cancellation as "<cancel function>Msg"
// with [context id, request id] (request id 0: every query of that document). Answers go back
// to the frame as "<query function>Msg" with [context id, request id, true, response] or
// [context id, request id, false, error code, error message]. The context id names one document
// of the frame; the request id is the page's own number of the query.
//
// Each query gets a 64-bit id unique within the router. Handlers are asked in order on the UI
// thread; the first to return true owns the query. A query nobody takes fails at once with -1
// "The query has been canceled". A one-shot query ends with its first Success or Failure, a
// persistent one with its first Failure or its cancellation. Cancelled queries (the page
// cancelled, the frame navigated or went away, the render process ended, the browser closed,
// CancelPending, RemoveHandler) are reported to their handler with OnQueryCanceled; their
// callbacks do nothing afterwards (logged at debug level). A callback may be used on any thread:
// its answer is written to the page from there.
//
// Bounds: a browser has at most kMaxPendingQueriesPerBrowser queries pending; a query beyond
// that fails at once with kTooManyQueriesCode, without reaching a handler. An answer whose text
// is longer than kMaxPageMessageChars (render_side_messages.h) ends the query with
// kResponseTooLargeCode instead (a persistent one is then reported to its handler with
// OnQueryCanceled). Both are logged.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "include/wrapper/cef_message_router.h"

namespace dzengine {

// The router's answer to the query |request_id| of the document |context_id|, as the render side
// gets it (see above): Success(response) when |success|, else Failure(error_code, error_message).
CefRefPtr<CefProcessMessage> CreateRouterAnswer(const std::string& query_message,
                                                int context_id,
                                                int request_id,
                                                bool success,
                                                const CefString& response,
                                                int error_code,
                                                const CefString& error_message);

class MessageRouterBrowserSideImpl : public CefMessageRouterBrowserSide {
 public:
  static constexpr int kCanceledErrorCode = -1;
  static constexpr const char* kCanceledErrorMessage = "The query has been canceled";
  // Far more than a page waits for at once, but a bound for one that never stops asking.
  static constexpr size_t kMaxPendingQueriesPerBrowser = 10000;

  explicit MessageRouterBrowserSideImpl(const CefMessageRouterConfig& config);

  // CefMessageRouterBrowserSide methods:
  bool AddHandler(Handler* handler, bool first) override;
  bool RemoveHandler(Handler* handler) override;
  void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override;
  int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // The answers of Callback, on the thread that gives them (any thread).
  void AnswerSuccess(int64_t query_id, const CefString& response);
  void AnswerFailure(int64_t query_id, int error_code, const CefString& error_message);

 private:
  struct Query {
    CefRefPtr<CefBrowser> browser;
    int browser_id = 0;
    int64_t frame_id = 0;
    int context_id = 0;
    int request_id = 0;
    bool persistent = false;
    Handler* handler = nullptr;
  };
  // Which queries a cancellation covers.
  struct Match {
    int browser_id = 0;          // 0: every browser
    Handler* handler = nullptr;  // null: every handler
    bool by_frame = false;
    int64_t frame_id = 0;
    bool by_context = false;
    int context_id = 0;
    int request_id = 0;  // 0: every request of the context
  };

  bool HasHandler(Handler* handler);
  void HandleQuery(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   CefRefPtr<CefListValue> args);
  std::vector<std::pair<int64_t, Query>> TakeMatching(const Match& match);
  // With mutex_ held: removes a query (and counts it off its browser); the next one.
  std::map<int64_t, Query>::iterator EraseLocked(std::map<int64_t, Query>::iterator it);
  // Ends a query whose answer was too long: logged, the page gets kResponseTooLargeCode.
  void AnswerTooLarge(int64_t query_id, const Query& query, size_t length);
  void Cancel(const Match& match, bool notify_page);
  void SendAnswer(const Query& query,
                  bool success,
                  const CefString& response,
                  int error_code,
                  const CefString& error_message);

  const std::string query_message_;
  const std::string cancel_message_;

  std::mutex mutex_;  // guards everything below
  std::vector<Handler*> handlers_;
  std::map<int64_t, Query> queries_;
  std::map<int, size_t> pending_per_browser_;  // browser id -> queries in queries_
  uint64_t refused_queries_ = 0;               // refused for kMaxPendingQueriesPerBrowser
  int64_t next_query_id_ = 1;

  IMPLEMENT_REFCOUNTING(MessageRouterBrowserSideImpl);
};

}  // namespace dzengine

/*
 * Passes queries from page script to the host's handlers and carries their answers back to the
 * asking frame. HandleQuery enters each accepted query in queries_ under an id of its own and
 * offers it to the handlers in list order; the callback they get holds just that id and the
 * router. Whoever erases the entry under mutex_ ends the query, so an answer and a cancellation
 * that race cannot both finish it. Messages are sent and handlers called after the lock is
 * released, since a handler may call back into the router.
 */
#include "src/render/message_router_browser_side.h"

#include <fmt/format.h>

#include <algorithm>

#include "include/cef_browser.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/bridge_trace.h"
#include "src/base/engine_log.h"
#include "src/render/render_side_messages.h"
#include "src/render/render_side_router_names.h"

namespace dzengine {
namespace {

// The channel back to the page for one query, usable from any thread. The answer is written to
// the page from the thread that gives it: the pending table has its own lock and the render side
// takes messages on any thread, so a hop through the UI thread would only add its wake-up.
class RouterCallback : public CefMessageRouterBrowserSide::Callback {
 public:
  RouterCallback(CefRefPtr<MessageRouterBrowserSideImpl> router, int64_t query_id)
      : router_(std::move(router)), query_id_(query_id) {}

  void Success(const CefString& response) override {
    bridge_trace::Mark(query_id_, bridge_trace::Hop::kAnswer);
    // Nothing is checked here: the router looks the id up, so an answer that comes after the query
    // ended finds no entry and is dropped.
    router_->AnswerSuccess(query_id_, response);
  }
  void Failure(int error_code, const CefString& error_message) override {
    bridge_trace::Mark(query_id_, bridge_trace::Hop::kAnswer);
    router_->AnswerFailure(query_id_, error_code, error_message);
  }

 private:
  // Keeps the router alive for as long as a handler holds the callback, even when the query is
  // long over.
  const CefRefPtr<MessageRouterBrowserSideImpl> router_;
  const int64_t query_id_;

  IMPLEMENT_REFCOUNTING(RouterCallback);
};

}  // namespace

MessageRouterBrowserSideImpl::MessageRouterBrowserSideImpl(const CefMessageRouterConfig& config)
    : query_message_(MessageNameOf(config.js_query_function.ToString())),
      cancel_message_(MessageNameOf(config.js_cancel_function.ToString())) {
  RegisterRouterNames({config.js_query_function.ToString(), config.js_cancel_function.ToString()});
}

// Refuses null and a handler already listed, so one query is not offered to the same handler
// twice. The list holds bare pointers: a handler must stay alive until it is removed. With A and B
// listed, adding C with |first| gives C, A, B.
bool MessageRouterBrowserSideImpl::AddHandler(Handler* handler, bool first) {
  if (!handler)
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end())
    return false;
  if (first)
    handlers_.insert(handlers_.begin(), handler);
  else
    handlers_.push_back(handler);
  return true;
}

// The handler leaves the list before its queries are cancelled, so a dispatch in progress skips it
// at its next check. It still gets OnQueryCanceled for its open queries before this returns. The
// lock must end before Cancel, which takes the same non-recursive mutex.
bool MessageRouterBrowserSideImpl::RemoveHandler(Handler* handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(handlers_.begin(), handlers_.end(), handler);
    if (!handler || it == handlers_.end())
      return false;
    handlers_.erase(it);
  }
  Match match;
  match.handler = handler;
  Cancel(match, true);
  return true;
}

// Compares pointers without following them, so it may be asked about a handler that no longer
// exists.
bool MessageRouterBrowserSideImpl::HasHandler(Handler* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end();
}

// A null browser becomes id 0, and id 0 or a null handler matches everything, so two nulls cancel
// every open query. The page is told, because its document lives on and would keep waiting.
void MessageRouterBrowserSideImpl::CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) {
  Match match;
  match.browser_id = browser ? browser->GetIdentifier() : 0;
  match.handler = handler;
  Cancel(match, true);
}

// Null means no restriction, as in CancelPending. With two queries held by A and one by B in
// browser 1, (1, A) gives 2 and (1, null) gives 3. The map is walked because pending_per_browser_
// does not know handlers.
int MessageRouterBrowserSideImpl::GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) {
  const int browser_id = browser ? browser->GetIdentifier() : 0;
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const auto& entry : queries_) {
    const Query& query = entry.second;
    if ((!browser_id || query.browser_id == browser_id) && (!handler || query.handler == handler))
      ++count;
  }
  return count;
}

void MessageRouterBrowserSideImpl::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  if (!browser)
    return;
  Match match;
  match.browser_id = browser->GetIdentifier();
  // No answer is sent, as the page goes away with its browser; the handlers still hear of the
  // cancellation.
  Cancel(match, false);
}

void MessageRouterBrowserSideImpl::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) {
  OnBeforeClose(browser);
}

void MessageRouterBrowserSideImpl::OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                                                  CefRefPtr<CefFrame> frame) {
  if (!browser || !frame)
    return;
  Match match;
  match.browser_id = browser->GetIdentifier();
  // A navigating main frame takes every document of the browser with it.
  if (!frame->IsMain()) {
    match.by_frame = true;
    match.frame_id = frame->GetIdentifier();
  }
  Cancel(match, false);
}

// True means the message was this router's, even when it was malformed and dropped; false leaves
// it to the caller to offer elsewhere.
bool MessageRouterBrowserSideImpl::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                                            CefRefPtr<CefFrame> frame,
                                                            CefProcessId source_process,
                                                            CefRefPtr<CefProcessMessage> message) {
  if (!message || !message->IsValid())
    return false;
  const std::string name = message->GetName().ToString();
  if (name != query_message_ && name != cancel_message_)
    return false;
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  if (!browser || !frame || !args) {
    LogDebug(fmt::format("message router: \"{}\" without browser or frame ignored", name));
    return true;
  }
  if (name == query_message_) {
    HandleQuery(browser, frame, args);
    return true;
  }
  if (args->GetSize() < 2 || args->GetType(0) != VTYPE_INT || args->GetType(1) != VTYPE_INT) {
    LogDebug(fmt::format("message router: malformed \"{}\" ignored", name));
    return true;
  }
  // The page cancelled this itself, so only the handler is told. Request id 0 stands for all
  // requests of the context: arguments (7, 3) end request 3 of context 7, while (7, 0) end
  // everything context 7 has open in this frame.
  Match match;
  match.browser_id = browser->GetIdentifier();
  match.by_frame = true;
  match.frame_id = frame->GetIdentifier();
  match.by_context = true;
  match.context_id = args->GetInt(0);
  match.request_id = args->GetInt(1);
  Cancel(match, false);
  return true;
}

void MessageRouterBrowserSideImpl::HandleQuery(CefRefPtr<CefBrowser> browser,
                                               CefRefPtr<CefFrame> frame,
                                               CefRefPtr<CefListValue> args) {
  if (args->GetSize() < 4 || args->GetType(0) != VTYPE_INT || args->GetType(1) != VTYPE_INT ||
      args->GetType(2) != VTYPE_BOOL || args->GetType(3) != VTYPE_STRING) {
    LogDebug(fmt::format("message router: malformed \"{}\" ignored", query_message_));
    return;
  }
  Query query;
  query.browser = browser;
  query.browser_id = browser->GetIdentifier();
  query.frame_id = frame->GetIdentifier();
  query.context_id = args->GetInt(0);
  query.request_id = args->GetInt(1);
  query.persistent = args->GetBool(2);
  const CefString request = args->GetString(3);

  int64_t query_id = 0;
  std::vector<Handler*> handlers;
  size_t pending = 0;
  uint64_t refused = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates the count at 0 for a browser's first query. Entry and count rise together under this
    // lock and fall together in EraseLocked; if they drifted apart, the limit would be wrong for
    // that browser.
    size_t& count = pending_per_browser_[query.browser_id];
    if (count >= kMaxPendingQueriesPerBrowser) {
      pending = count;
      refused = ++refused_queries_;
    } else {
      query_id = next_query_id_++;
      queries_.emplace(query_id, query);
      ++count;
      // A copy, so a handler may add or remove handlers inside OnQuery without upsetting the loop
      // below. One added meanwhile is not offered this query.
      handlers = handlers_;
    }
  }
  if (refused) {
    // Thins the log when a page floods: of 2500 refusals, numbers 1, 1000 and 2000 are written.
    // The number counts refusals for all browsers of this router.
    if (refused == 1 || refused % 1000 == 0) {
      LogDebug(fmt::format(
          "message router: browser {} has {} queries pending, the most it may; a new one "
          "fails ({} refused so far)",
          query.browser_id, pending, refused));
    }
    // A refused query was not entered in the map, so it is answered directly and no handler learns
    // of it.
    SendAnswer(query, false, CefString(), kTooManyQueriesCode, kTooManyQueriesText);
    return;
  }
  CefRefPtr<Callback> callback = new RouterCallback(this, query_id);
  bridge_trace::Start(query_id);
  bool handled = false;
  for (Handler* handler : handlers) {
    if (!HasHandler(handler))
      continue;
    {
      // The handler owns the query while it decides (it may answer or see it cancelled inside).
      std::lock_guard<std::mutex> lock(mutex_);
      // A missing entry means the query was answered or cancelled during an earlier offer, even if
      // that handler returned false. Offering it further would hand the next handler a query it
      // could no longer answer.
      auto it = queries_.find(query_id);
      if (it == queries_.end()) {
        handled = true;
        break;
      }
      it->second.handler = handler;
    }
    const bool taken =
        handler->OnQuery(browser, frame, query_id, request, query.persistent, callback);
    bridge_trace::Mark(query_id, bridge_trace::Hop::kPosted);
    if (taken) {
      handled = true;
      break;
    }
  }
  if (handled)
    return;
  bool still_pending = false;
  {
    // No handler took the query, but the last one may have answered it before returning false.
    // Only an entry still present is failed here, so the page does not get a second ending.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queries_.find(query_id);
    if (it != queries_.end()) {
      EraseLocked(it);
      still_pending = true;
    }
  }
  if (still_pending) {
    const bridge_trace::ScopedAnswer trace(query_id);
    SendAnswer(query, false, CefString(), kCanceledErrorCode, kCanceledErrorMessage);
  }
}

// The caller holds mutex_. The count is lowered first, as it needs the browser id from the entry;
// a count that reaches 0 is removed, so closed browsers leave nothing behind. Returns the next
// entry, which lets TakeMatching erase while it walks.
std::map<int64_t, MessageRouterBrowserSideImpl::Query>::iterator
MessageRouterBrowserSideImpl::EraseLocked(std::map<int64_t, Query>::iterator it) {
  auto count = pending_per_browser_.find(it->second.browser_id);
  if (count != pending_per_browser_.end() && --count->second == 0)
    pending_per_browser_.erase(count);
  return queries_.erase(it);
}

// The first answer ends an ordinary query; a persistent one stays open and can be answered again.
// Three successes send three messages for a persistent query, but one for an ordinary query, with
// the other two dropped.
void MessageRouterBrowserSideImpl::AnswerSuccess(int64_t query_id, const CefString& response) {
  bridge_trace::Mark(query_id, bridge_trace::Hop::kAnswering);
  const bridge_trace::ScopedAnswer trace(query_id);
  const bool too_large = response.length() > kMaxPageMessageChars;
  Query query;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queries_.find(query_id);
    if (it != queries_.end()) {
      found = true;
      // Copied because the entry may be erased on the next line, and the sending below runs
      // without the lock.
      query = it->second;
      if (!query.persistent || too_large)
        EraseLocked(it);
    }
  }
  if (!found) {
    LogDebug(
        fmt::format("message router: answer to query {} dropped: it is not pending", query_id));
    return;
  }
  if (too_large) {
    AnswerTooLarge(query_id, query, response.length());
    return;
  }
  SendAnswer(query, true, response, 0, CefString());
}

// Unlike a success, a failure ends a persistent query too.
void MessageRouterBrowserSideImpl::AnswerFailure(int64_t query_id,
                                                 int error_code,
                                                 const CefString& error_message) {
  bridge_trace::Mark(query_id, bridge_trace::Hop::kAnswering);
  const bridge_trace::ScopedAnswer trace(query_id);
  Query query;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queries_.find(query_id);
    if (it != queries_.end()) {
      found = true;
      query = it->second;
      EraseLocked(it);
    }
  }
  if (!found) {
    LogDebug(
        fmt::format("message router: failure of query {} dropped: it is not pending", query_id));
    return;
  }
  // The page then gets the fixed too-large code and text in place of the handler's own error code.
  if (error_message.length() > kMaxPageMessageChars) {
    AnswerTooLarge(query_id, query, error_message.length());
    return;
  }
  SendAnswer(query, false, CefString(), error_code, error_message);
}

// The caller has already erased the entry, so no other answer can follow this one.
void MessageRouterBrowserSideImpl::AnswerTooLarge(int64_t query_id,
                                                  const Query& query,
                                                  size_t length) {
  LogDebug(fmt::format(
      "message router: the answer to query {} has {} characters, more than a page takes ({}); "
      "the query fails",
      query_id, length, kMaxPageMessageChars));
  SendAnswer(query, false, CefString(), kResponseTooLargeCode, kResponseTooLargeText);
  // A subscription ends here, not by its handler's choice; the handler hears of it on the UI
  // thread, as of every cancellation (the answer may have come from any thread).
  if (!query.persistent || !query.handler)
    return;
  // Holds the router until a posted task has run. The handler is only a bare pointer and may be
  // removed before then, so the task checks the list before calling it.
  CefRefPtr<MessageRouterBrowserSideImpl> self(this);
  auto cancel = [self, query, query_id] {
    if (self->HasHandler(query.handler))
      query.handler->OnQueryCanceled(query.browser, query.browser->GetFrame(query.frame_id),
                                     query_id);
  };
  if (CefCurrentlyOn(TID_UI))
    cancel();
  else
    CefPostTask(TID_UI, CefCreateClosureTask(std::move(cancel)));
}

// Fields left unset in |match| do not restrict it. All matches leave the map under one lock before
// any handler is called, so an answer arriving from another thread meanwhile finds nothing to
// finish.
std::vector<std::pair<int64_t, MessageRouterBrowserSideImpl::Query>>
MessageRouterBrowserSideImpl::TakeMatching(const Match& match) {
  std::vector<std::pair<int64_t, Query>> taken;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = queries_.begin(); it != queries_.end();) {
    const Query& query = it->second;
    const bool matches =
        (!match.browser_id || query.browser_id == match.browser_id) &&
        (!match.handler || query.handler == match.handler) &&
        (!match.by_frame || query.frame_id == match.frame_id) &&
        (!match.by_context || (query.context_id == match.context_id &&
                               (!match.request_id || query.request_id == match.request_id)));
    if (matches) {
      taken.emplace_back(it->first, query);
      it = EraseLocked(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void MessageRouterBrowserSideImpl::Cancel(const Match& match, bool notify_page) {
  for (auto& entry : TakeMatching(match)) {
    const Query& query = entry.second;
    if (notify_page)
      SendAnswer(query, false, CefString(), kCanceledErrorCode, kCanceledErrorMessage);
    if (query.handler) {
      // Looked up anew, so the handler may get a null frame when the frame is already gone.
      CefRefPtr<CefFrame> frame = query.browser->GetFrame(query.frame_id);
      query.handler->OnQueryCanceled(query.browser, frame, entry.first);
    }
  }
}

// The frame is found by its id at sending time, since it may have gone while the handler worked;
// the answer is then logged and dropped. The entry in queries_ is the caller's business.
void MessageRouterBrowserSideImpl::SendAnswer(const Query& query,
                                              bool success,
                                              const CefString& response,
                                              int error_code,
                                              const CefString& error_message) {
  CefRefPtr<CefFrame> frame = query.browser ? query.browser->GetFrame(query.frame_id) : nullptr;
  if (!frame || !frame->IsValid()) {
    LogDebug(
        fmt::format("message router: answer for request {} of frame {} dropped: the frame is "
                    "gone",
                    query.request_id, query.frame_id));
    return;
  }
  frame->SendProcessMessage(
      PID_RENDERER, CreateRouterAnswer(query_message_, query.context_id, query.request_id, success,
                                       response, error_code, error_message));
}

// The answer travels under the query's own message name. A success is (context, request, true,
// response); a failure is (context, request, false, code, text), so the type of argument 3 depends
// on argument 2.
CefRefPtr<CefProcessMessage> CreateRouterAnswer(const std::string& query_message,
                                                int context_id,
                                                int request_id,
                                                bool success,
                                                const CefString& response,
                                                int error_code,
                                                const CefString& error_message) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(query_message);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetInt(0, context_id);
  args->SetInt(1, request_id);
  args->SetBool(2, success);
  if (success) {
    args->SetString(3, response);
  } else {
    args->SetInt(3, error_code);
    args->SetString(4, error_message);
  }
  return message;
}

}  // namespace dzengine

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(
    const CefMessageRouterConfig& config) {
  // With equal names, the cancel message would carry the query's name, and
  // OnProcessMessageReceived, which tests for a query first, would take each cancellation for a
  // query. Callers must expect null.
  if (config.js_query_function.empty() || config.js_cancel_function.empty() ||
      config.js_query_function == config.js_cancel_function) {
    dzengine::LogDebug("message router: needs two different function names; refused");
    return nullptr;
  }
  return new dzengine::MessageRouterBrowserSideImpl(config);
}

#include "browser/bridge_endpoint.h"

#include <exception>
#include <stdexcept>

#include "bridge/query_dispatch.h"
#include "bridge/response_codes.h"
#include "bridge/vendor_cookie.h"
#include "browser/browser_instance.h"
#include "common/string_convert.h"
#include "include/cef_browser.h"
#include "log/logger.h"
#include "threading/thread_checks.h"

#include <fmt/format.h>

namespace dz {

namespace {

using riveve::log::Logger;

// The bridge's debug lines carry whole requests and answers: build them only when they are kept.
bool DebugLogged() {
  return Logger::get("")->level() <= riveve::log::DEBUG;
}

const char* QueryLabel(bool persistent) {
  return persistent ? "subscribe" : "request";
}

const char* AnswerLabel(bool persistent) {
  return persistent ? "notify" : "response";
}

bridge::SessionFrame SessionFrameOf(CefRefPtr<CefFrame> frame) {
  bridge::SessionFrame of;
  of.is_main = frame && frame->IsMain();
  of.identifier = frame ? frame->GetIdentifier() : 0;
  return of;
}

const char* VendorCookieRefusal(bridge::VendorCookieResult result) {
  switch (result) {
    case bridge::VendorCookieResult::kNoCookieManager:
      return "no cookie manager";
    case bridge::VendorCookieResult::kNotMainFrame:
      return "a sub frame may not read the cookies";
    case bridge::VendorCookieResult::kPageNotAllowed:
      return "the page may not read the cookies";
    case bridge::VendorCookieResult::kVisitRefused:
      return "the cookie store refused the visit";
    case bridge::VendorCookieResult::kVisiting:
      break;
  }
  return "";
}

}  // namespace

bool BridgeEndpoint::OnQuery(CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefFrame> frame,
                             int64_t query_id,
                             const CefString& request,
                             bool persistent,
                             CefRefPtr<Callback> callback) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  // Without a request callback no handler takes the query: the router fails it at once.
  const HostCallbacks::Slot<DZ_RequestCallback> host = callbacks_.request();
  if (!host)
    return false;
  try {
    const std::wstring wide_request = request.ToWString();
    const std::string utf8_request = WideToUtf8(wide_request);
    const bridge::ParsedRequest parsed = bridge::ParseRequest(utf8_request);
    int session_id = 0;
    switch (parsed.kind) {
      case bridge::ParsedRequest::Kind::kNotJson:
        // Not for the library to judge: the host gets it as it is.
        Logger::get("")->debug(fmt::format("[{}]onQuery query_id={}, request is not JSON ({}): {}",
                                           QueryLabel(persistent), query_id, parsed.error,
                                           WideToAnsi(wide_request)));
        break;
      case bridge::ParsedRequest::Kind::kInvalid:
        throw std::runtime_error(parsed.error);
      case bridge::ParsedRequest::Kind::kDocument: {
        session_id = bridge::SessionIdOf(parsed.root);
        if (!BeforeInvoke(browser, frame, parsed.root, query_id, callback))
          return true;
        std::string object_name, method_name;
        bridge::SplitMethod(parsed.root, &object_name, &method_name);
        if (DebugLogged() && (object_name != bridge::kExternalObject ||
                              method_name != bridge::kDomContentLoadedMethod)) {
          Logger::get("")->debug(fmt::format("[{}]onQuery query_id={}, request={}",
                                             QueryLabel(persistent), query_id,
                                             WideToAnsi(wide_request)));
        }
        session_holders_.NoteCall(session_id, SessionFrameOf(frame));
        break;
      }
    }
    DispatchToHost(host, query_id, callback, persistent, utf8_request, session_id);
  } catch (const std::exception& e) {
    Logger::get("")->error(fmt::format("[{}]onQuery query_id={}, refused: {}",
                                       QueryLabel(persistent), query_id, e.what()));
    if (callback)
      callback->Failure(bridge::kInvalidQueryParam,
                        bridge::ResponseCodeText(bridge::kInvalidQueryParam));
  } catch (...) {
    Logger::get("")->error(
        fmt::format("[{}]onQuery query_id={}, refused", QueryLabel(persistent), query_id));
    if (callback)
      callback->Failure(bridge::kInvalidQueryParam,
                        bridge::ResponseCodeText(bridge::kInvalidQueryParam));
  }
  return true;
}

bool BridgeEndpoint::BeforeInvoke(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefFrame> frame,
                                  const Json::Value& root,
                                  int64_t query_id,
                                  CefRefPtr<Callback> callback) {
  std::string object_name, method_name;
  if (!bridge::SplitMethod(root, &object_name, &method_name)) {
    Logger::get("")->error(fmt::format(
        "onQuery query_id={}, left unanswered: \"method\" is not \"object.method\"", query_id));
    return false;
  }
  if (object_name != bridge::kExternalObject)
    return true;
  if (method_name == bridge::kDomContentLoadedMethod) {
    owner_.view().ShowForDomContentLoaded(browser);
    return true;
  }
  if (method_name == bridge::kVendorCookieMethod) {
    const bridge::VendorCookieResult result = bridge::AnswerVendorCookies(frame, callback);
    if (result != bridge::VendorCookieResult::kVisiting) {
      const std::wstring frame_url = frame ? frame->GetURL().ToWString() : std::wstring();
      Logger::get("")->error(fmt::format("onQuery query_id={}, {} left unanswered: {}, url={}",
                                         query_id, bridge::kVendorCookieMethod,
                                         VendorCookieRefusal(result), WideToUtf8(frame_url)));
    }
    return false;
  }
  return true;
}

void BridgeEndpoint::DispatchToHost(const HostCallbacks::Slot<DZ_RequestCallback>& slot,
                                    int64_t query_id,
                                    CefRefPtr<Callback> callback,
                                    bool persistent,
                                    const std::string& utf8_request,
                                    int session_id) {
  // Must come before the post: the host may answer as soon as its callback runs, possibly before
  // this method returns, and an answer whose id is not in the table is dropped.
  pending_queries_.AddQuery(query_id, callback, persistent, utf8_request);
  const DZ_ResponseFunction respond = response_function();
  // Engine UI thread -> home thread; never inside OnQuery.
  const bool posted = owner_.AsyncPost(
      CefRefPtr<BrowserInstance>(&owner_),
      [slot, query_id, utf8_request, session_id, respond](BrowserInstance* self) {
        DZ_DCHECK_ON_HOME_THREAD(self->home_thread_id());
        // Tested when the task runs, not when it is posted, because closing may begin in between.
        if (self->closing())
          return;  // the query stays pending
        // The request pointer refers to the string captured by this closure, so the host has to
        // copy the text if it needs it after the callback returns.
        CallHost("request", [&] {
          slot.callback(query_id, utf8_request.c_str(), session_id, respond, slot.user_data);
        });
      });
  if (!posted) {
    Logger::get("")->error(fmt::format(
        "onQuery query_id={}, the home thread cannot be reached; the query stays pending",
        query_id));
  }
}

DZ_ResponseFunction BridgeEndpoint::response_function() const {
  // Hosts keep this function and may call it after the instance is gone (they cannot tell when
  // that is): the pending table's route stays callable and does nothing from then on.
  return pending_queries_.ResponseFunction(const_cast<BridgeEndpoint*>(this),
                                           &BridgeEndpoint::OnQueryReturnThunk);
}

void __cdecl BridgeEndpoint::OnQueryReturnThunk(void* endpoint,
                                                uint32_t id_low,
                                                uint32_t id_high,
                                                int code,
                                                const wchar_t* response) {
  // Each half is widened before the shift, since shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 4294967298; both halves 0xFFFFFFFF give -1.
  const auto query_id = static_cast<long long>((static_cast<uint64_t>(id_high) << 32) |
                                               static_cast<uint64_t>(id_low));
  static_cast<BridgeEndpoint*>(endpoint)->OnQueryReturn(query_id, code, response);
}

// The code selects the outcome: 0 answers and ends the query, a negative code fails and ends it, 1
// leaves it pending, and 2 or more ends it without passing on the response text.
void BridgeEndpoint::OnQueryReturn(long long query_id, int code, const wchar_t* response) {
  // This shared pointer keeps the query usable after ReleaseQuery removes it from the table; the
  // error log below still reads its request text.
  const std::shared_ptr<RequestQuery> query = pending_queries_.FindQuery(query_id);
  if (!query)
    return;
  const std::wstring text = response ? std::wstring(response) : std::wstring();
  const char* label = AnswerLabel(query->persistent());
  if (code == bridge::kResponseSuccess) {
    if (DebugLogged()) {
      Logger::get("")->debug(fmt::format("[{}]onQueryReturn query_id={}, response={}", label,
                                         query_id, WideToAnsi(text)));
    }
    query->Success(WideToUtf8(text));
    // A success alone leaves a subscription open on the page, so a failure with code 0 closes it.
    // It is sent before the release, whose own closing message would be "unsubscribe...".
    if (query->persistent())
      query->Failure(0, "no error");
    pending_queries_.ReleaseQuery(query_id);
  } else if (code < 0) {
    // With no text from the host, -6 sends "CefApi bad param cnt", while an unlisted code such as
    // -12 sends the general text.
    const std::string message = text.empty() ? bridge::ResponseCodeText(code) : WideToUtf8(text);
    query->Failure(code, message);
    pending_queries_.ReleaseQuery(query_id);
    Logger::get("")->error(
        fmt::format("[{}]onQueryReturn, invoke failed, request={}, ret={}, errorInfo={}", label,
                    query->request(), code, message));
  } else if (code > bridge::kResponseLater) {
    pending_queries_.ReleaseQuery(query_id);
  }
  // kResponseLater: the host answers later through Browser_ResponseQuery.
}

// Takes no code, so the host can only report success this way; a null response is sent as an empty
// text.
void BridgeEndpoint::ResponseQuery(long long query_id, const wchar_t* response) {
  const std::wstring text = response ? std::wstring(response) : std::wstring();
  const std::shared_ptr<RequestQuery> query = pending_queries_.FindQuery(query_id);
  if (!query) {
    Logger::get("")->debug(fmt::format("onQueryReturn query not found!!! query_id={}, response={}",
                                       query_id, WideToAnsi(text)));
    return;
  }
  query->Success(WideToUtf8(text));
  // The subscription stays in the table, so the host can notify it again under the same id.
  if (query->persistent()) {
    if (DebugLogged()) {
      Logger::get("")->debug(fmt::format("[notify]onQueryReturn query_id={}, response={}", query_id,
                                         WideToAnsi(text)));
    }
    return;
  }
  // The one-shot query has had its answer, so the release sends nothing more; a second response
  // with this id ends in the not-found branch above.
  pending_queries_.ReleaseQuery(query_id);
  if (DebugLogged()) {
    Logger::get("")->debug(
        fmt::format("[response]onQueryReturn  query_id={}, response={} time_cost={}ms", query_id,
                    WideToAnsi(text), query->ElapsedMs()));
  }
}

// Changes only the query's counter. The table entry does not depend on it and stays until the
// query is released.
void BridgeEndpoint::AddQueryRef(long long query_id) {
  if (const std::shared_ptr<RequestQuery> query = pending_queries_.FindQuery(query_id))
    query->IncrementRef();
}

// Reaching 0 here does not end the query; that takes ReleaseQuery or a final answer.
void BridgeEndpoint::ReleaseQueryRef(long long query_id) {
  if (const std::shared_ptr<RequestQuery> query = pending_queries_.FindQuery(query_id))
    query->DecrementRef();
}

void BridgeEndpoint::ReleaseQuery(long long query_id) {
  pending_queries_.ReleaseQuery(query_id);
}

void BridgeEndpoint::OnSessionReleased(CefRefPtr<CefFrame> frame,
                                       int session_id,
                                       const std::string& text) {
  DZ_DCHECK_ON_HOME_THREAD(owner_.home_thread_id());
  const bridge::SessionHolders::Release verdict =
      session_holders_.NoteRelease(session_id, SessionFrameOf(frame));
  if (verdict != bridge::SessionHolders::Release::kPassOn) {
    Logger::get("")->error(
        fmt::format("sessionReleased session_id={} refused: {}, frame url={}", session_id,
                    verdict == bridge::SessionHolders::Release::kHeldByAnotherFrame
                        ? "another frame holds the session"
                        : "a sub frame that made no call of the session",
                    frame ? WideToUtf8(frame->GetURL().ToWString()) : std::string()));
    return;
  }
  const auto released = callbacks_.session_released();
  if (!released)
    return;
  owner_.AsyncPost(
      CefRefPtr<BrowserInstance>(&owner_), [released, session_id, text](BrowserInstance* self) {
        DZ_DCHECK_ON_HOME_THREAD(self->home_thread_id());
        if (self->closing())
          return;
        CallHost("session-released",
                 [&] { released.callback(text.c_str(), session_id, released.user_data); });
      });
}

}  // namespace dz

// The browser side of one browser's script bridge: page queries arrive from the message router
// on the engine's UI thread and go to the host's request callback on the home thread; the host
// answers from any thread, through its response function or the query exports; the render
// side's "sessionReleased" reaches the host's session-released callback.
//
// Part of a BrowserInstance (its home thread, handle, closing state and host callbacks).
#pragma once

#include <cstdint>
#include <string>

#include "DoZurEzu.h"
#include "bridge/pending_queries.h"
#include "bridge/session_holders.h"
#include "browser/host_callbacks.h"
#include "include/wrapper/cef_message_router.h"

namespace Json {
class Value;
}

namespace dz {

class BrowserInstance;

class BridgeEndpoint : public CefMessageRouterBrowserSide::Handler {
 public:
  BridgeEndpoint(BrowserInstance& owner, const HostCallbacks& callbacks)
      : owner_(owner), callbacks_(callbacks) {}
  BridgeEndpoint(const BridgeEndpoint&) = delete;
  BridgeEndpoint& operator=(const BridgeEndpoint&) = delete;

  // Answers from the host (any thread). An id that is not pending does nothing (ResponseQuery
  // logs it).
  // Answers the query; a one-shot query ends, a subscription stays pending.
  void ResponseQuery(long long query_id, const wchar_t* response);
  void AddQueryRef(long long query_id);
  void ReleaseQueryRef(long long query_id);
  // Ends the query: a subscription is told "unsubscribe...", a one-shot query nothing.
  void ReleaseQuery(long long query_id);
  // The response function for the host; null if it could not be built. Any thread.
  DZ_ResponseFunction response_function() const;
  const bridge::PendingQueries& pending_queries() const { return pending_queries_; }

  // The render side of `frame` released a session: the host hears of it from a later message
  // of the home thread's loop, never inside this call, unless another frame holds the session
  // (bridge/session_holders.h), which is refused with a log line (home thread).
  void OnSessionReleased(CefRefPtr<CefFrame> frame, int session_id, const std::string& text);
  // The page's documents are gone with their render process (home thread).
  void OnRenderProcessGone() { session_holders_.Clear(); }

  // CefMessageRouterBrowserSide::Handler methods (engine UI thread). OnQueryCanceled keeps the
  // default: a query the router cancelled stays pending until the host ends it.
  bool OnQuery(CefRefPtr<CefBrowser> browser,
               CefRefPtr<CefFrame> frame,
               int64_t query_id,
               const CefString& request,
               bool persistent,
               CefRefPtr<Callback> callback) override;

 private:
  // True: hand the request to the host; false: answered here, or left unanswered.
  bool BeforeInvoke(CefRefPtr<CefBrowser> browser,
                    CefRefPtr<CefFrame> frame,
                    const Json::Value& root,
                    int64_t query_id,
                    CefRefPtr<Callback> callback);
  // Registers the query and posts the host's request callback to the home thread.
  void DispatchToHost(const HostCallbacks::Slot<DZ_RequestCallback>& host,
                      int64_t query_id,
                      CefRefPtr<Callback> callback,
                      bool persistent,
                      const std::string& utf8_request,
                      int session_id);

  // The response function's target. The host's stack may be aligned to 4 bytes only.
  __attribute__((force_align_arg_pointer)) static void __cdecl OnQueryReturnThunk(
      void* endpoint,
      uint32_t id_low,
      uint32_t id_high,
      int code,
      const wchar_t* response);
  void OnQueryReturn(long long query_id, int code, const wchar_t* response);

  BrowserInstance& owner_;
  const HostCallbacks& callbacks_;
  // Queries handed to the host; its own lock. Dropped without a message with the endpoint.
  bridge::PendingQueries pending_queries_;
  // The frame that holds each session id; its own lock.
  bridge::SessionHolders session_holders_;
};

}  // namespace dz

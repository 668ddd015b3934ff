// Browser side of the page-to-host query router: pages call
//   window.cefQuery({request: "...", persistent: false, onSuccess: fn, onFailure: fn})
// (names configurable) and get an id back that window.cefQueryCancel(id) cancels.
#pragma once

#include <cstdint>

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_process_message.h"

struct CefMessageRouterConfig {
  CefMessageRouterConfig() : js_query_function("cefQuery"), js_cancel_function("cefQueryCancel") {}
  CefString js_query_function;
  CefString js_cancel_function;
};

class CefMessageRouterBrowserSide : public virtual CefBaseRefCounted {
 public:
  // The channel back to the page for one query. Any thread.
  class Callback : public virtual CefBaseRefCounted {
   public:
    // For a persistent query may be called many times; otherwise ends the query.
    virtual void Success(const CefString& response) = 0;
    // Ends the query with an error code and message.
    virtual void Failure(int error_code, const CefString& error_message) = 0;
  };

  // Answers queries. UI thread.
  class Handler {
   public:
    using Callback = CefMessageRouterBrowserSide::Callback;
    virtual ~Handler() = default;
    // Return true to handle the query (answer through callback now or later); false passes it
    // to the next handler (and fails it with code -1 when none takes it).
    virtual bool OnQuery(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         int64_t query_id,
                         const CefString& request,
                         bool persistent,
                         CefRefPtr<Callback> callback) {
      return false;
    }
    // The page cancelled the query, its frame navigated or closed, or the browser closed.
    virtual void OnQueryCanceled(CefRefPtr<CefBrowser> browser,
                                 CefRefPtr<CefFrame> frame,
                                 int64_t query_id) {}
  };

  static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig& config);

  virtual bool AddHandler(Handler* handler, bool first) = 0;
  virtual bool RemoveHandler(Handler* handler) = 0;
  // Cancels pending queries of a browser (all when browser is null) for `handler` (all when null).
  virtual void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;
  virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;

  // Call from the matching client callbacks on the UI thread.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
  // Returns true when the message belonged to the router.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        CefProcessId source_process,
                                        CefRefPtr<CefProcessMessage> message) = 0;
};

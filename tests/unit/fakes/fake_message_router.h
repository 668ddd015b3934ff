// Test double of CefMessageRouterBrowserSide: records handlers and the client callbacks it is
// told about.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "include/wrapper/cef_message_router.h"

namespace fakes {

// Router whose state is split by how it is protected: the configuration is const and needs no
// lock, the claim flag is atomic, and the handlers, counters and names are guarded by lock_.
class FakeMessageRouter : public CefMessageRouterBrowserSide {
 public:
  explicit FakeMessageRouter(const CefMessageRouterConfig& config) : config_(config) {}

  const CefMessageRouterConfig& config() const { return config_; }
  std::vector<Handler*> handlers() const;
  int before_close_calls() const;
  int before_browse_calls() const;
  int render_terminated_calls() const;
  std::vector<std::wstring> offered_messages() const;
  // Sets what OnProcessMessageReceived returns from now on; the default is false, meaning the
  // message was not handled.
  void set_claims_messages(bool claims) { claims_messages_ = claims; }

  // CefMessageRouterBrowserSide methods:
  bool AddHandler(Handler* handler, bool first) override;
  bool RemoveHandler(Handler* handler) override;
  // No query is ever started here, so there is nothing to cancel and the pending count is 0.
  void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override {}
  int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) override { return 0; }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

 private:
  const CefMessageRouterConfig config_;
  // Mutable so that the const getters can lock it.
  mutable std::mutex lock_;
  // Raw pointers, not owned: they are compared and returned but never dereferenced here. Order
  // matters, since AddHandler can put a handler first.
  std::vector<Handler*> handlers_;
  int before_close_calls_ = 0;
  int before_browse_calls_ = 0;
  int render_terminated_calls_ = 0;
  std::vector<std::wstring> offered_;
  std::atomic<bool> claims_messages_{false};

  IMPLEMENT_REFCOUNTING(FakeMessageRouter);
};

// Every router created so far, in creation order.
std::vector<CefRefPtr<FakeMessageRouter>> CreatedRouters();
void ClearCreatedRouters();

}  // namespace fakes

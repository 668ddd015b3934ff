/*
 * Replaces the browser-side message router with one that records calls instead of routing queries.
 * CefMessageRouterBrowserSide::Create builds a FakeMessageRouter and also files it in a
 * process-wide list, from which a test fetches it through CreatedRouters to inspect what the code
 * under test did. Each router guards its records with its own lock, while the list has a separate
 * one; getters return copies, so a test can read them while other threads keep calling.
 */
#include "fake_message_router.h"

#include <algorithm>

namespace fakes {
namespace {

std::mutex& RoutersLock() {
  static std::mutex lock;
  return lock;
}

// Holds a reference to each router, so one can still be inspected after the code under test has
// released it.
std::vector<CefRefPtr<FakeMessageRouter>>& Routers() {
  static std::vector<CefRefPtr<FakeMessageRouter>> routers;
  return routers;
}

}  // namespace

std::vector<CefMessageRouterBrowserSide::Handler*> FakeMessageRouter::handlers() const {
  std::lock_guard<std::mutex> guard(lock_);
  return handlers_;
}

int FakeMessageRouter::before_close_calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return before_close_calls_;
}

int FakeMessageRouter::before_browse_calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return before_browse_calls_;
}

int FakeMessageRouter::render_terminated_calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return render_terminated_calls_;
}

std::vector<std::wstring> FakeMessageRouter::offered_messages() const {
  std::lock_guard<std::mutex> guard(lock_);
  return offered_;
}

bool FakeMessageRouter::AddHandler(Handler* handler, bool first) {
  std::lock_guard<std::mutex> guard(lock_);
  // A handler is registered once; adding it again returns false and leaves its position unchanged.
  if (std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end())
    return false;
  handlers_.insert(first ? handlers_.begin() : handlers_.end(), handler);
  return true;
}

bool FakeMessageRouter::RemoveHandler(Handler* handler) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = std::find(handlers_.begin(), handlers_.end(), handler);
  if (it == handlers_.end())
    return false;
  handlers_.erase(it);
  return true;
}

// Counts calls for all browsers together, as the browser argument is not looked at.
void FakeMessageRouter::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  std::lock_guard<std::mutex> guard(lock_);
  ++before_close_calls_;
}

void FakeMessageRouter::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) {
  std::lock_guard<std::mutex> guard(lock_);
  ++render_terminated_calls_;
}

void FakeMessageRouter::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  std::lock_guard<std::mutex> guard(lock_);
  ++before_browse_calls_;
}

bool FakeMessageRouter::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                                 CefRefPtr<CefFrame> frame,
                                                 CefProcessId source_process,
                                                 CefRefPtr<CefProcessMessage> message) {
  std::lock_guard<std::mutex> guard(lock_);
  // A null message is recorded as an empty name, so the list length still equals the number of
  // calls.
  offered_.push_back(message ? message->GetName().ToWString() : std::wstring());
  // The answer is the one chosen by the test; registered handlers are not called.
  return claims_messages_;
}

std::vector<CefRefPtr<FakeMessageRouter>> CreatedRouters() {
  std::lock_guard<std::mutex> guard(RoutersLock());
  return Routers();
}

// Drops the list's references only; a router still held elsewhere lives on but is no longer
// listed. Call it between tests to keep their routers apart.
void ClearCreatedRouters() {
  std::lock_guard<std::mutex> guard(RoutersLock());
  Routers().clear();
}

}  // namespace fakes

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(
    const CefMessageRouterConfig& config) {
  CefRefPtr<fakes::FakeMessageRouter> router(new fakes::FakeMessageRouter(config));
  std::lock_guard<std::mutex> guard(fakes::RoutersLock());
  fakes::Routers().push_back(router);
  return router.get();
}

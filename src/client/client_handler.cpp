// ClientHandler: construction, the operations of the browser instance, the request context
// and the routing of process messages.
#include "client/client_handler.h"
#include "threading/thread_checks.h"

#include "client/client_report.h"
#include "client/client_request_context.h"
#include "client/debug_trace.h"
#include "client/proxy_prompts.h"

namespace dz {

ClientHandler::ClientHandler(Delegate* delegate,
                             CefMessageRouterBrowserSide::Handler* router_handler)
    : delegate_(delegate), router_handler_(router_handler), home_thread_id_(GetCurrentThreadId()) {}

ClientHandler::~ClientHandler() {
  proxyprompts::CancelOwnedBy(this);
}

void ClientHandler::MarkClosing() {
  closing_ = true;
  // A proxy dialog of this browser closes with it, cancelling the challenges that wait for it.
  proxyprompts::CancelOwnedBy(this);
}

void ClientHandler::SetNavigateCanTakeFocus(bool can_take_focus) {
  navigate_can_take_focus_ = can_take_focus;
}

void ClientHandler::SetLastNavigateUrl(const std::string& url) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    last_navigate_url_ = url;
  }
  gestures_.ExpectHostNavigation(url);
}

// Returns a copy made under the lock, so a later SetLastNavigateUrl cannot change the string the
// caller holds.
std::string ClientHandler::last_navigate_url() const {
  std::lock_guard<std::mutex> guard(lock_);
  return last_navigate_url_;
}

// The tokens form a set, so adding the same one twice keeps a single entry.
void ClientHandler::AddUserAgentSuffix(const std::string& token) {
  std::lock_guard<std::mutex> guard(lock_);
  user_agent_suffixes_.insert(token);
}

void ClientHandler::AddNavigationBlockPattern(const std::string& pattern) {
  std::lock_guard<std::mutex> guard(lock_);
  auto patterns = navigation_block_patterns_
                      ? std::make_shared<urlpatterns::PatternSet>(*navigation_block_patterns_)
                      : std::make_shared<urlpatterns::PatternSet>();
  patterns->Add(pattern);  // compiled here, once
  navigation_block_patterns_ = std::move(patterns);
}

std::set<std::string> ClientHandler::user_agent_suffixes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return user_agent_suffixes_;
}

// Looks for a stored context under the lock, creates one unlocked if there is none, then locks
// again to store it.
CefRefPtr<CefRequestContext> ClientHandler::GetRequestContext() {
  CefRefPtr<CefRequestContext> context;
  {
    std::lock_guard<std::mutex> guard(lock_);
    context = request_context_;
  }
  if (!context) {
    // Created without the lock, because lock_ must not be held while calling out. Two threads may
    // therefore both get here and each create a context.
    CefRefPtr<CefRequestContext> created = CefRequestContext::CreateContext(
        CefRequestContext::GetGlobalContext(), new ClientRequestContextHandler());
    std::lock_guard<std::mutex> guard(lock_);
    // The first context stored wins. If threads A and B both created one and A stored first, B
    // returns A's context and its own is released after the guard has unlocked.
    if (!request_context_)
      request_context_ = created;
    context = request_context_;
  }
  // Runs on every call, not just after creation, and outside the lock.
  AllowPlugins(context);
  return context;
}

void ClientHandler::DetachDelegate() {
  delegate_ = nullptr;
  // The exchange hands the pointer to one caller only, so a repeated detach gets null and does not
  // remove the handler twice.
  CefMessageRouterBrowserSide::Handler* router_handler = router_handler_.exchange(nullptr);
  CefRefPtr<CefMessageRouterBrowserSide> router = message_router();
  if (router && router_handler)
    router->RemoveHandler(router_handler);
}

CefRefPtr<CefMessageRouterBrowserSide> ClientHandler::message_router() const {
  std::lock_guard<std::mutex> guard(lock_);
  return message_router_;
}

CefRefPtr<ClientHandler::Delegate> ClientHandler::AcquireDelegate() const {
  return CefRefPtr<Delegate>(delegate_.load());
}

bool ClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                             CefRefPtr<CefFrame> frame,
                                             CefProcessId source_process,
                                             CefRefPtr<CefProcessMessage> message) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  // Returning true reports an empty or invalid message as handled, so it reaches neither the
  // delegate nor the router.
  if (!message || !message->IsValid())
    return true;
  const std::wstring name = message->GetName().ToWString();
  const bool notify = name == L"notifymessage";
  if (notify || name == L"sessionReleased") {
    if (notify)
      debugtrace::WriteWithIds(debugtrace::kHandlerReceivedNotify);
    // The report runs after this callback has returned: it gets its own copy.
    CefRefPtr<CefProcessMessage> copy = message->Copy();
    ReportToDelegate([browser, frame, source_process, copy](Delegate& delegate) {
      delegate.OnProcessMessageReceived(browser, frame, source_process, copy);
    });
    return true;
  }
  // All other names belong to the router; without one, false tells the engine that the message was
  // not handled.
  CefRefPtr<CefMessageRouterBrowserSide> router = message_router();
  return router ? router->OnProcessMessageReceived(browser, frame, source_process, message) : false;
}

}  // namespace dz

// ClientHandler: navigations, resource requests, the user agent of requests, the hand-over of
// external protocols to the system and the end of the render process.
#include <fmt/format.h>

#include <atomic>

#include "client/client_handler.h"
#include "threading/thread_checks.h"
#include "client/client_report.h"
#include "client/client_request_context.h"
#include "client/external_protocols.h"
#include "client/url_patterns.h"
#include "client/user_agent_rewrite.h"
#include "include/cef_values.h"
#include "log/logger.h"

namespace dz {

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

// Numbers the developer-tools calls of the user-agent rewrite, for the life of the process.
std::atomic<int> devtools_message_id_{10000};

// Sends a developer-tools call that takes a single string parameter. The result is not awaited or
// checked, and a null host drops the call before a message id is used up.
void SendDevToolsMethod(CefRefPtr<CefBrowserHost> host,
                        const char* method,
                        const char* key,
                        const std::string& value) {
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  if (!host || !params)
    return;
  params->SetString(key, value);
  host->ExecuteDevToolsMethod(devtools_message_id_.fetch_add(1), method, params);
}

}  // namespace

bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request,
                                   bool user_gesture,
                                   bool is_redirect) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  if (closing_)
    return true;
  CefRefPtr<CefRequestContext> context;
  std::shared_ptr<const urlpatterns::PatternSet> block_patterns;
  {
    std::lock_guard<std::mutex> guard(lock_);
    context = request_context_;
    block_patterns = navigation_block_patterns_;
  }
  AllowPlugins(context);
  if (CefRefPtr<CefMessageRouterBrowserSide> router = message_router())
    router->OnBeforeBrowse(browser, frame);

  // The address itself is reported once the document commits (OnAddressChange): a navigation
  // that is cancelled or redirected here never changes it.
  const std::wstring url = request ? request->GetURL().ToWString() : std::wstring();
  const std::string utf8_url = request ? request->GetURL().ToString() : std::string();
  // An external protocol goes to the system only for a navigation the user started.
  gestures_.OnNavigation(frame ? frame->GetIdentifier() : 0, frame && frame->IsMain(), utf8_url,
                         user_gesture, is_redirect);
  // Matched once, here: the delegate is told the outcome.
  const urlpatterns::Match match =
      block_patterns ? block_patterns->MatchUrl(utf8_url) : urlpatterns::Match::kNone;
  const bool for_host =
      match == urlpatterns::Match::kSubstring || match == urlpatterns::Match::kRegex;
  ReportToDelegate([browser, frame, url, for_host](Delegate& delegate) {
    delegate.OnBeforeBrowse(browser, frame, url, for_host);
  });

  // Addresses meant for the host never load in the page.
  if (StartsWith(url, L"zev://") || StartsWith(url, L"norix://"))
    return true;
  return match != urlpatterns::Match::kNone;
}

// Returning this object for every request is what routes OnBeforeResourceLoad, GetResourceHandler,
// OnResourceLoadComplete and OnProtocolExecution to this class.
CefRefPtr<CefResourceRequestHandler> ClientHandler::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request,
    bool is_navigation,
    bool is_download,
    const CefString& request_initiator,
    bool& disable_default_handling) {
  DZ_DCHECK_CURRENTLY_ON(TID_IO);
  return this;
}

void ClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                              TerminationStatus status) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  if (closing_)
    return;
  // The router drops the queries still pending for the page whose process has ended, and must hear
  // of it before the delegate, which may react by loading again.
  if (CefRefPtr<CefMessageRouterBrowserSide> router = message_router())
    router->OnRenderProcessTerminated(browser);
  ReportToDelegate([browser, status](Delegate& delegate) {
    delegate.OnRenderProcessTerminated(browser, status);
  });
}

CefResourceRequestHandler::ReturnValue ClientHandler::OnBeforeResourceLoad(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request,
    CefRefPtr<CefCallback> callback) {
  DZ_DCHECK_CURRENTLY_ON(TID_IO);
  // The header has to be changed here, before the request goes out. The change is complete on
  // return, so the load continues at once and `callback` stays unused.
  ModifyUserAgent(browser, request);
  return RV_CONTINUE;
}

void ClientHandler::ModifyUserAgent(CefRefPtr<CefBrowser> browser, CefRefPtr<CefRequest> request) {
  const std::set<std::string> tokens = user_agent_suffixes();
  if (tokens.empty() || !browser || !request)
    return;
  auto logger = riveve::log::Logger::get("");
  std::string ua = request->GetHeaderByName("User-Agent").ToString();
  logger->info(fmt::format("CefClientHandler::ModifyUserAgent before append userAgent={}", ua));
  for (const auto& token : tokens)
    logger->info(fmt::format("CefClientHandler::ModifyUserAgent unit userAgent={}", token));
  const std::string extra = useragent::MissingTokens(ua, tokens);
  if (extra.empty())
    return;
  ua += extra;
  request->SetHeaderByName("User-Agent", ua, true);
  logger->info(fmt::format("CefClientHandler::ModifyUserAgent after append userAgent={}", ua));
  // The browser's own user agent from now on, so that every document, frame and worker says what
  // the server is told (the document this request brings included), and later requests carry
  // the tokens already.
  SendDevToolsMethod(browser->GetHost(), "Emulation.setUserAgentOverride", "userAgent", ua);
}

CefRefPtr<CefResourceHandler> ClientHandler::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                CefRefPtr<CefFrame> frame,
                                                                CefRefPtr<CefRequest> request) {
  DZ_DCHECK_CURRENTLY_ON(TID_IO);
  if (closing_)
    return nullptr;
  // The delegate is called directly on the IO thread, not through ReportToDelegate, because the
  // engine needs the answer as the return value. Implementations must therefore cope with that
  // thread. The local reference keeps the delegate alive during the call, and null leaves the
  // request to the engine's normal loading.
  CefRefPtr<Delegate> delegate = AcquireDelegate();
  if (!delegate || !request)
    return nullptr;
  return delegate->GetResourceHandler(browser, frame, request->GetURL().ToWString());
}

// Passes on failed loads of resources in any frame. An HTTP error such as 404 that arrives
// completely counts as UR_SUCCESS and is not reported here; a failure without a response or a
// frame is dropped too.
void ClientHandler::OnResourceLoadComplete(CefRefPtr<CefBrowser> browser,
                                           CefRefPtr<CefFrame> frame,
                                           CefRefPtr<CefRequest> request,
                                           CefRefPtr<CefResponse> response,
                                           URLRequestStatus status,
                                           int64_t received_content_length) {
  DZ_DCHECK_CURRENTLY_ON(TID_IO);
  if (status == UR_SUCCESS || !response || !frame)
    return;
  const int http_status = response->GetStatus();
  const int error_code = response->GetError();
  const std::wstring frame_url = frame->GetURL().ToWString();
  const std::wstring resource_url = request ? request->GetURL().ToWString() : std::wstring();
  ReportToDelegate([browser, http_status, error_code, frame_url, resource_url](Delegate& delegate) {
    delegate.OnResourceLoadError(browser, http_status, error_code, frame_url, resource_url);
  });
}

void ClientHandler::OnProtocolExecution(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefRequest> request,
                                        bool& allow_os_execution) {
  DZ_DCHECK_CURRENTLY_ON(TID_IO);
  allow_os_execution = false;
  const std::string url = request ? request->GetURL().ToString() : std::string();
  auto logger = riveve::log::Logger::get("");
  // Only schemes registered for it that open no file, shell or script, and only for the
  // navigation the user started.
  const externalprotocols::Verdict verdict =
      externalprotocols::Check(url, externalprotocols::SystemPolicy());
  if (verdict != externalprotocols::Verdict::kAllowed) {
    logger->error(
        fmt::format("CefClientHandler::OnProtocolExecution refused, {}, url={}",
                    externalprotocols::Describe(verdict, externalprotocols::SchemeOf(url)), url));
    return;
  }
  if (!gestures_.Take(frame ? frame->GetIdentifier() : 0, url)) {
    logger->error(fmt::format(
        "CefClientHandler::OnProtocolExecution refused, not started by the user, url={}", url));
    return;
  }
  allow_os_execution = true;
}

}  // namespace dz

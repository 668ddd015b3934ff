// CefClientHandler: navigations, resource requests and the end of the render process.
//
// The user-agent rewrite, proxy credentials and the hand-over of unknown protocols to the system
// are not done here yet: requests go out unchanged, credentials are never supplied and unknown
// protocols stay unhandled (the engine's defaults).
#include "client/cef_client_handler.h"
#include "client/client_request_context.h"
#include "client/client_report.h"
#include "client/url_patterns.h"

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

}  // namespace

bool CefClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                                      CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefRequest> request,
                                      bool user_gesture,
                                      bool is_redirect) {
  if (closing_)
    return true;
  CefRefPtr<CefRequestContext> context;
  std::set<std::string> block_patterns;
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
  ReportToDelegate(
      [browser, frame, url](Delegate& delegate) { delegate.OnBeforeBrowse(browser, frame, url); });

  // Addresses meant for the host never load in the page.
  if (StartsWith(url, L"zev://") || StartsWith(url, L"norix://"))
    return true;
  const std::string utf8_url = request ? request->GetURL().ToString() : std::string();
  return urlpatterns::MatchUrl(block_patterns, utf8_url) != urlpatterns::Match::kNone;
}

CefRefPtr<CefResourceRequestHandler> CefClientHandler::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request,
    bool is_navigation,
    bool is_download,
    const CefString& request_initiator,
    bool& disable_default_handling) {
  return this;
}

bool CefClientHandler::GetAuthCredentials(CefRefPtr<CefBrowser> browser,
                                          const CefString& origin_url,
                                          bool isProxy,
                                          const CefString& host,
                                          int port,
                                          const CefString& realm,
                                          const CefString& scheme,
                                          CefRefPtr<CefAuthCallback> callback) {
  return false;
}

void CefClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                                 TerminationStatus status) {
  if (closing_)
    return;
  if (CefRefPtr<CefMessageRouterBrowserSide> router = message_router())
    router->OnRenderProcessTerminated(browser);
  ReportToDelegate([browser, status](Delegate& delegate) {
    delegate.OnRenderProcessTerminated(browser, status);
  });
}

CefResourceRequestHandler::ReturnValue CefClientHandler::OnBeforeResourceLoad(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request,
    CefRefPtr<CefCallback> callback) {
  return RV_CONTINUE;
}

CefRefPtr<CefResourceHandler> CefClientHandler::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                   CefRefPtr<CefFrame> frame,
                                                                   CefRefPtr<CefRequest> request) {
  if (closing_)
    return nullptr;
  CefRefPtr<Delegate> delegate = AcquireDelegate();
  if (!delegate || !request)
    return nullptr;
  return delegate->GetResourceHandler(browser, frame, request->GetURL().ToWString());
}

void CefClientHandler::OnResourceLoadComplete(CefRefPtr<CefBrowser> browser,
                                              CefRefPtr<CefFrame> frame,
                                              CefRefPtr<CefRequest> request,
                                              CefRefPtr<CefResponse> response,
                                              URLRequestStatus status,
                                              int64_t received_content_length) {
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

void CefClientHandler::OnProtocolExecution(CefRefPtr<CefBrowser> browser,
                                           CefRefPtr<CefFrame> frame,
                                           CefRefPtr<CefRequest> request,
                                           bool& allow_os_execution) {}

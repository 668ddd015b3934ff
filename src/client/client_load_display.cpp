// ClientHandler: address, title and load reports.
#include "client/client_handler.h"
#include "threading/thread_checks.h"
#include "client/client_report.h"

namespace dz {

void ClientHandler::OnAddressChange(CefRefPtr<CefBrowser> browser,
                                    CefRefPtr<CefFrame> frame,
                                    const CefString& url) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  // Reported for every frame, also while closing.
  const std::wstring address = url.ToWString();
  // The lambda owns a copy of the text, because off the home thread it runs after this callback
  // has returned and `url` is gone. The title and error reports copy their strings for the same
  // reason.
  ReportToDelegate([address](Delegate& delegate) { delegate.OnAddressChange(address); });
}

void ClientHandler::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  // Unlike address changes, titles are dropped once closing has begun.
  if (closing_)
    return;
  const std::wstring text = title.ToWString();
  ReportToDelegate([text](Delegate& delegate) { delegate.OnTitleChange(text); });
}

// Loading state is only traced to the debugger; the delegate gets its load reports from the start,
// end and error callbacks below.
void ClientHandler::OnLoadingStateChange(CefRefPtr<CefBrowser> browser,
                                         bool isLoading,
                                         bool canGoBack,
                                         bool canGoForward) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  OutputDebugStringW(L"BrowserManager::OnLoadingStateChange");
}

void ClientHandler::OnLoadStart(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                TransitionType transition_type) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  OutputDebugStringW(L"BrowserManager::OnLoadStart");
  // The trace above is written for every frame and even while closing; the report is for the main
  // frame alone, so a page with three iframes gives one report, not four.
  if (closing_ || !frame || !frame->IsMain())
    return;
  // The navigation's begin time for the load-end report.
  const std::wstring url = frame->GetURL().ToWString();
  // The address is read before the hand-over, so the delegate gets the one that was current when
  // the load started. OnLoadEnd reads it later instead.
  ReportToDelegate(
      [browser, url](Delegate& delegate) { delegate.OnMainFrameLoadStart(browser, url); });
}

// Does two separate jobs: it makes a hidden window visible, then reports the end of the load. The
// main-frame test stands between them, so an iframe that finishes first already shows the window
// but reports nothing.
void ClientHandler::OnLoadEnd(CefRefPtr<CefBrowser> browser,
                              CefRefPtr<CefFrame> frame,
                              int httpStatusCode) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  if (closing_)
    return;
  OutputDebugStringW(L"BrowserManager::OnLoadEnd");
  // A browser created hidden shows itself with its first finished load, of any frame.
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  // A missing browser, host or window handle only skips the showing; the report below still goes
  // out.
  if (HWND window = host ? host->GetWindowHandle() : nullptr) {
    if (!IsWindowVisible(window)) {
      ShowWindow(window, SW_SHOW);
      // The whole client area is marked for repainting with its background erased, and
      // UpdateWindow then has it painted at once instead of when the message queue runs empty.
      InvalidateRect(window, nullptr, TRUE);
      UpdateWindow(window);
    }
  }
  if (!frame || !frame->IsMain())
    return;
  // The address is the main frame's at delivery, on the home thread.
  ReportToDelegate([browser, httpStatusCode](Delegate& delegate) {
    // If the browser has no main frame any more when the report runs, the delegate still hears of
    // the end of the load, with an empty address and the original status code.
    CefRefPtr<CefFrame> main_frame = browser ? browser->GetMainFrame() : nullptr;
    delegate.OnLoadEnd(main_frame ? main_frame->GetURL().ToWString() : std::wstring(),
                       httpStatusCode);
  });
}

// Reports failed loads of the main frame only. No error code is filtered out, so a navigation that
// was merely aborted, ERR_ABORTED (-3), arrives like a real failure and the delegate has to tell
// them apart.
void ClientHandler::OnLoadError(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                ErrorCode errorCode,
                                const CefString& errorText,
                                const CefString& failedUrl) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  if (closing_)
    return;
  OutputDebugStringW(L"BrowserManager::OnLoadError");
  if (!frame || !frame->IsMain())
    return;
  const int code = errorCode;
  const std::wstring text = errorText.ToWString();
  const std::wstring url = failedUrl.ToWString();
  ReportToDelegate([browser, code, text, url](Delegate& delegate) {
    delegate.OnLoadError(browser, code, text, url);
  });
}

}  // namespace dz

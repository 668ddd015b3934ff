#include "src/net/net_external_protocol.h"

#include <shellapi.h>

#include <fmt/format.h>

#include <string>

#include "src/base/engine_log.h"
#include "src/platform/win32_thread.h"

namespace dzengine {
namespace {

// Hands a URL to the system, off the engine's threads (ShellExecute may take its time).
void OpenExternally(const std::string& url) {
  Win32Thread thread;
  const std::wstring wide = CefString(url).ToWString();
  if (thread.Start([wide] {
        const HINSTANCE result =
            ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        if (reinterpret_cast<INT_PTR>(result) <= 32)
          LogDebug(fmt::format("net: the system could not open {} ({})", CefString(wide).ToString(),
                               reinterpret_cast<INT_PTR>(result)));
      }))
    thread.Detach();
}

}  // namespace

void OfferToSystem(CefRefPtr<CefResourceRequestHandler> handler,
                   CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   CefRefPtr<CefRequest> request) {
  if (!handler || !request)
    return;
  const std::string url = request->GetURL().ToString();
  bool allow = false;
  try {
    handler->OnProtocolExecution(browser, frame, request, allow);
  } catch (...) {
    allow = false;
  }
  if (allow) {
    LogDebug(fmt::format("net: {} is handed to the system", url));
    OpenExternally(url);
  }
}

}  // namespace dzengine

#include "src/net/net_external_protocol.h"

#include <shellapi.h>

#include <fmt/format.h>

#include <string>

#include "src/base/engine_log.h"
#include "src/platform/win32_thread.h"

namespace dzengine {
namespace {

bool NeedsEscape(unsigned char byte) {
  if (byte <= 0x20 || byte >= 0x7F)
    return true;
  switch (byte) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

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

std::string ExternalHandlerUrl(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

void OfferToSystem(CefRefPtr<CefResourceRequestHandler> handler,
                   CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   CefRefPtr<CefRequest> request) {
  if (!handler || !request)
    return;
  bool allow = false;
  try {
    handler->OnProtocolExecution(browser, frame, request, allow);
  } catch (...) {
    allow = false;
  }
  if (!allow)
    return;
  // Escaped as a browser escapes it, the URL reaches the handler as one argument, whatever
  // quotes or spaces the page put into it.
  const std::string url = ExternalHandlerUrl(request->GetURL().ToString());
  LogDebug(fmt::format("net: {} is handed to the system", url));
  OpenExternally(url);
}

}  // namespace dzengine

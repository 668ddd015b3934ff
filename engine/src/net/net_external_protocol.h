// Navigations to a scheme that nothing in the engine serves and Chromium cannot load: the
// client's OnProtocolExecution decides whether the system gets the URL.
#pragma once

#include <string>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_request.h"
#include "include/cef_resource_request_handler.h"

namespace dzengine {

// Asks |handler| (IO thread) whether the system may open the URL of |request|, and if it may,
// hands the URL over to the system off the engine's threads, escaped (ExternalHandlerUrl). A
// handler that throws refuses.
void OfferToSystem(CefRefPtr<CefResourceRequestHandler> handler,
                   CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   CefRefPtr<CefRequest> request);

// |url| as the system's handler of its scheme gets it: every byte that could end or split a
// command-line argument, or that is not printable ASCII, is percent-encoded (controls, space,
// '"', '<', '>', '\', '^', '`', '{', '|', '}', DEL and every byte from 0x80 on). Escapes already
// in the URL ('%' and two digits) are kept as they are.
std::string ExternalHandlerUrl(const std::string& url);

}  // namespace dzengine

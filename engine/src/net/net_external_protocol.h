// Navigations to a scheme that nothing in the engine serves and Chromium cannot load: the
// client's OnProtocolExecution decides whether the system gets the URL.
#pragma once

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_request.h"
#include "include/cef_resource_request_handler.h"

namespace dzengine {

// Asks |handler| (IO thread) whether the system may open the URL of |request|, and if it may,
// hands the URL over to the system off the engine's threads. A handler that throws refuses.
void OfferToSystem(CefRefPtr<CefResourceRequestHandler> handler,
                   CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   CefRefPtr<CefRequest> request);

}  // namespace dzengine

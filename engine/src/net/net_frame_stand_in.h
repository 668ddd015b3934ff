// A CefFrame for a request whose frame the browser core does not (yet) know, e.g. the document
// request of a frame that is still being created. It names the frame (identifier, main or not,
// URL of the request) and does nothing else.
#pragma once

#include <cstdint>

#include "include/cef_browser.h"
#include "include/cef_frame.h"

namespace dzengine {

CefRefPtr<CefFrame> MakeStandInFrame(CefRefPtr<CefBrowser> browser,
                                     int64_t identifier,
                                     bool is_main,
                                     const CefString& url);

}  // namespace dzengine

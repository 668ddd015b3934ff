// The CefFrame of a DevTools frame and back.
//
// The browser core numbers its frames itself and knows each one's DevTools id (FrameImpl). For
// a PageContext whose frames are not the core's (tests), and for frames the core does not
// know, a frame's number is derived from its DevTools id (32 hexadecimal digits, unique in
// Chromium): its first 15 digits, positive and stable for the frame's life.
#pragma once

#include <cstdint>
#include <string>

#include "include/cef_frame.h"
#include "src/browser/page_feature.h"

namespace dzengine {

// 0 when |devtools_frame_id| is not a frame id.
int64_t CefFrameIdFromDevToolsId(const std::string& devtools_frame_id);

// The frame of |page| with DevTools id |devtools_frame_id| (its main frame for the page
// target's id); null when the browser does not know it. Any thread.
CefRefPtr<CefFrame> FrameOfDevToolsId(PageContext& page, const std::string& devtools_frame_id);

// The DevTools id of frame |frame_id| of |page|; empty when the browser cannot tell (then the
// derived numbers above apply). Any thread.
std::string DevToolsIdOfFrame(PageContext& page, int64_t frame_id);

}  // namespace dzengine

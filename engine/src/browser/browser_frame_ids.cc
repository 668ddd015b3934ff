/*
 * Translates between DevTools frame ids and the browser's frame numbers. Both directions settle
 * the page's main frame first and then ask the FrameImpl objects for the id they store. The lookup
 * by DevTools id has a last resort, the number derived from the id's leading digits.
 */
#include "src/browser/browser_frame_ids.h"

#include <vector>

#include "include/cef_browser.h"
#include "src/browser/browser_frames.h"
#include "src/browser/browser_impl.h"

namespace dzengine {

int64_t CefFrameIdFromDevToolsId(const std::string& devtools_frame_id) {
  if (devtools_frame_id.size() < 15)
    return 0;
  int64_t value = 0;
  for (size_t i = 0; i < 15; ++i) {
    const char c = devtools_frame_id[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return 0;
    // Fifteen hexadecimal digits fill 60 bits, so the value cannot overflow or turn negative.
    // Thirteen zeros followed by 1A give 1 * 16 + 10 = 26.
    value = value * 16 + digit;
  }
  // Zero already means an unusable id, so fifteen zero digits give 1 instead.
  return value == 0 ? 1 : value;
}

CefRefPtr<CefFrame> FrameOfDevToolsId(PageContext& page, const std::string& devtools_frame_id) {
  CefRefPtr<CefBrowser> browser = page.browser();
  if (!browser || devtools_frame_id.empty())
    return nullptr;
  if (devtools_frame_id == page.target_id())
    return browser->GetMainFrame();
  std::vector<int64_t> identifiers;
  browser->GetFrameIdentifiers(identifiers);
  for (int64_t identifier : identifiers) {
    CefRefPtr<CefFrame> frame = browser->GetFrame(identifier);
    // The cast gives null for a CefFrame of another class, which leaves that frame to the derived
    // number below.
    auto* core_frame = frame ? dynamic_cast<FrameImpl*>(frame.get()) : nullptr;
    if (core_frame && core_frame->devtools_id() == devtools_frame_id)
      return frame;
  }
  return browser->GetFrame(CefFrameIdFromDevToolsId(devtools_frame_id));
}

std::string DevToolsIdOfFrame(PageContext& page, int64_t frame_id) {
  if (frame_id == page.main_frame_id())
    return page.target_id();
  CefRefPtr<CefBrowser> browser = page.browser();
  CefRefPtr<CefFrame> frame = browser ? browser->GetFrame(frame_id) : nullptr;
  auto* core_frame = frame ? dynamic_cast<FrameImpl*>(frame.get()) : nullptr;
  return core_frame ? core_frame->devtools_id() : std::string();
}

}  // namespace dzengine

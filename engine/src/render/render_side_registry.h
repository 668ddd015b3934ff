// The render side of every live browser, by its PageContext, so that the engine's other parts
// (CefFrame::SendProcessMessage through DeliverToRenderer, downloads, the context menu) reach
// the one of their browser. Any thread.
#pragma once

#include <memory>

#include "src/browser/page_feature.h"
#include "src/render/render_side_page.h"

namespace dzengine {

enum class RenderSideLookup {
  kFind,        // null when the page has none
  kForMessage,  // made when missing (a message may come before the feature has attached),
                // but not again once the page has closed
  kForAttach,   // made when missing: the feature attaches a new page
};
std::shared_ptr<RenderSidePage> RenderSideOf(PageContext& page, RenderSideLookup lookup);
// Forgets the page's render side (the browser is closing).
void ForgetRenderSide(PageContext& page);

}  // namespace dzengine

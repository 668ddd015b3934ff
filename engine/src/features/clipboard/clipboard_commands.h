// The clipboard's editing commands for the engine's other parts (the context menu): the same
// way in and out of the Windows clipboard as the keys take. UI thread.
#pragma once

#include <string>

#include "src/browser/page_feature.h"

namespace dzengine {

enum class ClipboardCommand { kCopy, kCut, kPaste };

// Runs |command| in the frame |frame_id| (its DevTools id) of |page|, as the keys do: copy and
// cut fire the page's events and put what they copy on the Windows clipboard (|selection| when
// the frame has no clipboard script); paste puts the Windows clipboard's text and HTML into the
// page through its paste event. False when the page has no clipboard (it is closing).
bool RunClipboardCommand(PageContext& page,
                         const std::string& frame_id,
                         ClipboardCommand command,
                         const std::wstring& selection);

// Whether the Windows clipboard holds anything a paste takes.
bool ClipboardCanPaste();

}  // namespace dzengine

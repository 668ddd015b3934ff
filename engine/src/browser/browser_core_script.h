// The browser core's own small script in every frame: it tells the core whether the focused
// element takes text (for CefKeyEvent::focus_on_editable_field) and what the top document's
// title is, and remembers whether the page cancelled the last key it saw.
#pragma once

#include <map>
#include <string>

namespace dzengine {

// The protocol binding the script reports through (Runtime.addBinding).
extern const char kCoreBindingName[];
// The script (Page.addScriptToEvaluateOnNewDocument, run in every frame before page script).
const std::string& CoreScriptSource();
// An expression answering true when the page called preventDefault on the last key down of
// |key_code| it got.
std::string LastKeyPreventedExpression(int key_code);

// The title in a report of the script ("t" followed by the title); false for other reports.
bool TitleReport(const std::string& payload, std::string* title);

// Which frames report a focused editable element. UI thread only.
class EditableFocusTracker {
 public:
  // A report ("e1" / "e0") from the script in execution context |context_id|.
  void OnReport(int context_id, const std::string& payload);
  void OnContextDestroyed(int context_id) { editable_.erase(context_id); }
  void Clear() { editable_.clear(); }
  bool editable() const { return !editable_.empty(); }

 private:
  std::map<int, bool> editable_;  // contexts whose focused element is editable
};

}  // namespace dzengine

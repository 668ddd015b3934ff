// The browser core's own small script in every frame: it tells the core whether the focused
// element takes text (for CefKeyEvent::focus_on_editable_field) and what the top document's
// title is, and remembers whether the page cancelled the last key it saw.
//
// The script reports through a protocol binding of its own (Runtime.addBinding). Its name is
// random per browser, and the script takes the binding and deletes it from the global object
// before any page script runs, so no page script, in any frame, can report in its place. What
// stays visible is one frozen, hidden object (also under a random name) through which the core
// asks for the last key and re-arms the script for a document that took its window over.
//
// Reports, one text per binding call:
//   "t" + title  the top document's title changed (only the top document sends it)
//   "e1"         the document's focused element takes text
//   "ef"         the document's focused element is a child frame: that frame's word decides
//   "en"         (sub frame) the frame holds the focus, on an element that takes no text
//   "e0"         the top document's focused element takes no text; a sub frame does not hold
//                the focus (its document keeps its focused element while another frame has it)
// The core takes each report from the execution context it came from, never from its text.
#pragma once

#include <map>
#include <string>

namespace dzengine {

struct CoreScriptNames {
  std::string binding;  // the binding the script reports through
  std::string hooks;    // the hidden object the core calls
};

// Fresh unguessable names (one set per browser).
CoreScriptNames NewCoreScriptNames();
// The script (Page.addScriptToEvaluateOnNewDocument, run in every frame before page script).
// Run again in a document that already has it, it only makes sure the current document is
// watched.
std::string CoreScriptSource(const CoreScriptNames& names);
// An expression answering true when the page called preventDefault on the last key down of
// |key_code| it got.
std::string LastKeyPreventedExpression(const CoreScriptNames& names, int key_code);

// The title in a report of the script ("t" followed by the title); false for other reports.
bool TitleReport(const std::string& payload, std::string* title);

// Whether the focused element takes text, from the reports of the frames' documents. The main
// frame's document decides: its own element, or, when it says the focus is in a child frame,
// the reports of the sub frames that hold the focus; when none of them says where it is (the
// focus is in a frame in a process of its own, which does not report), keys stay with the page
// as those of a field do. A sub frame's report alone changes nothing. UI thread only.
class EditableFocusTracker {
 public:
  // A report ("e1", "e0", "en", "ef") from the script in execution context |context_id|, the
  // main frame's current document when |from_main_frame|.
  void OnReport(int context_id, bool from_main_frame, const std::string& payload);
  void OnContextDestroyed(int context_id);
  void Clear();
  bool editable() const;

 private:
  enum class Focus { kNone, kEditable, kNotEditable, kInChildFrame };
  int main_context_ = 0;
  Focus main_focus_ = Focus::kNone;
  std::map<int, Focus> sub_frames_;  // contexts of sub frames that hold the focus
};

}  // namespace dzengine

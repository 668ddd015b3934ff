/*
 * Builds the JavaScript that watches focus, title and keys in each frame, and reads what it
 * reports. NewCoreScriptNames makes the two names, CoreScriptSource binds the script to them, and
 * LastKeyPreventedExpression must be given the same names to find the script's object again.
 * Reports come back as short texts: TitleReport picks out those starting with "t", and
 * EditableFocusTracker::OnReport takes the four focus words. The tracker keeps the main frame's
 * word and those of the sub frames that hold the focus, and editable() combines them when asked.
 */
#include "src/browser/browser_core_script.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "src/platform/win32_random.h"

namespace dzengine {
namespace {

// A function of the binding's and the hooks' names. It keeps the builtins it needs before any
// page script can replace them.
constexpr const char kScriptBody[] = R"JS(
(function (bindingName, hooksName) {
  var g = window;
  var notify = g[bindingName];
  try { delete g[bindingName]; } catch (e) {}
  // Run again in a window that has it: the current document only needs watching.
  var hooks = g[hooksName];
  if (hooks) { try { hooks.arm(); } catch (e) {} return; }
  if (typeof notify !== 'function') return;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var setTimeoutF = g.setTimeout;
  var Observer = g.MutationObserver;
  var isTop = (function () { try { return g.top === g; } catch (e) { return false; } })();

  var lastKeys = {};
  var textless = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range',
                  'reset', 'submit'];
  var frameOwners = ['IFRAME', 'FRAME', 'OBJECT', 'EMBED'];
  function focusedElement() {
    var el = document.activeElement;
    while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
    return el;
  }
  function takesText(el) {
    if (!el) return false;
    if (el.isContentEditable) return true;
    if (el.disabled || el.readOnly) return false;
    if (el.tagName === 'TEXTAREA') return true;
    if (el.tagName === 'INPUT') return textless.indexOf((el.type || 'text').toLowerCase()) < 0;
    return false;
  }
  function focusState() {
    // A sub frame's document keeps its focused element while another frame has the focus.
    if (!isTop && !document.hasFocus()) return 'e0';
    var el = focusedElement();
    if (el && frameOwners.indexOf(el.tagName) >= 0) return 'ef';
    if (takesText(el)) return 'e1';
    return isTop ? 'e0' : 'en';
  }
  var last = 'e0';
  function report() {
    var now = focusState();
    if (now !== last) { last = now; notify(now); }
  }
  function reportLater() { setTimeoutF.call(g, report, 0); }

  // The title of the top document, whenever it changes.
  var lastTitle = null, watched = null, titleObserver = null, headObserver = null;
  function sendTitle() {
    var title = document.title;
    if (title !== lastTitle) { lastTitle = title; notify('t' + title); }
  }
  function watchTitle() {
    var element = document.querySelector('title');
    if (element === watched) return;
    titleObserver.disconnect();
    watched = element;
    if (element) titleObserver.observe(element, {childList: true, characterData: true, subtree: true});
  }
  function watchHead() {
    headObserver.disconnect();
    if (document.head) headObserver.observe(document.head, {childList: true});
    watched = null;
    watchTitle();
    sendTitle();
  }

  // Watches the current document once. A popup's first document hands its window on to a
  // same-origin document it navigates to, without its listeners and without this script
  // running again: the engine runs the script once more when a top document commits, which
  // arms it for the new document.
  var armed = null;
  function arm() {
    if (armed === document) return;
    armed = document;
    g.addEventListener('focusin', report, true);
    g.addEventListener('focusout', reportLater, true);
    // The frame itself gains or loses the focus (to or from another frame).
    g.addEventListener('focus', report, true);
    g.addEventListener('blur', reportLater, true);
    g.addEventListener('keydown', function (e) { lastKeys[e.keyCode] = e; }, true);
    report();
    if (!isTop) return;
    if (!titleObserver) {
      titleObserver = new Observer(sendTitle);
      headObserver = new Observer(function () { watchTitle(); sendTitle(); });
    }
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watchHead);
    else watchHead();
  }
  defineProperty(g, hooksName, {value: freeze({
    arm: arm,
    keyPrevented: function (code) { var e = lastKeys[code]; return !!(e && e.defaultPrevented); }
  })});
  arm();
})
)JS";

// The JSON form of a string, quotes and escapes included, also serves as a JavaScript string
// literal, so a name can be pasted into script text as it is. The dump throws on text that is not
// valid UTF-8; the generated names are plain ASCII.
std::string Quoted(const std::string& text) {
  return nlohmann::json(text).dump();
}

// Each of the two random values is zero-padded to sixteen hexadecimal digits, so a value of 5
// still gives 0000000000000005. The result holds only letters, digits and underscores as long as
// the prefix does.
std::string RandomName(const char* prefix) {
  return fmt::format("{}{:016x}{:016x}", prefix, RandomBits(), RandomBits());
}

}  // namespace

CoreScriptNames NewCoreScriptNames() {
  CoreScriptNames names;
  names.binding = RandomName("__dzCore_");
  names.hooks = RandomName("__dzCoreHooks_");
  return names;
}

// The script body is one parenthesised function expression; the names reach it only as the
// arguments of the call appended here.
std::string CoreScriptSource(const CoreScriptNames& names) {
  std::string source = kScriptBody;
  // The raw literal begins and ends with a line break; both are trimmed so that the argument list
  // directly follows the closing parenthesis.
  if (!source.empty() && source[0] == '\n')
    source.erase(0, 1);
  while (!source.empty() && source.back() == '\n')
    source.pop_back();
  // The result has the form (function (bindingName, hooksName) {...})("__dzCore_...",
  // "__dzCoreHooks_...");
  return source + "(" + Quoted(names.binding) + ", " + Quoted(names.hooks) + ");";
}

// The script stores the event object at keydown, in the capture phase, and reads defaultPrevented
// only when asked. Evaluate this after the key was dispatched, or the page's handlers have not had
// their say. It yields false when the window lacks the hooks object or no key with that code was
// seen.
std::string LastKeyPreventedExpression(const CoreScriptNames& names, int key_code) {
  return "(function(){var h=window[" + Quoted(names.hooks) +
         "];return !!h&&typeof h.keyPrevented==='function'&&h.keyPrevented(" +
         std::to_string(key_code) + ");})()";
}

// "tNews" gives "News", and a lone "t" gives an empty title and still true. On false |title| is
// left untouched. The focus words all start with "e", so the two kinds of report cannot be
// confused.
bool TitleReport(const std::string& payload, std::string* title) {
  if (payload.empty() || payload[0] != 't')
    return false;
  *title = payload.substr(1);
  return true;
}

void EditableFocusTracker::OnReport(int context_id,
                                    bool from_main_frame,
                                    const std::string& payload) {
  // A payload that is none of the four words, a title report for instance, returns before any
  // state changes.
  Focus focus;
  if (payload == "e1")
    focus = Focus::kEditable;
  else if (payload == "en")
    focus = Focus::kNotEditable;
  else if (payload == "ef")
    focus = Focus::kInChildFrame;
  else if (payload == "e0")
    focus = Focus::kNone;
  else
    return;
  // The newest main document replaces the earlier one's word. Its context is remembered so that
  // only the end of that same context takes the word back.
  if (from_main_frame) {
    main_context_ = context_id;
    main_focus_ = focus;
    return;
  }
  // The map holds only frames that claim the focus: "e0" removes the entry, and the other words
  // add or overwrite it.
  if (focus == Focus::kNone)
    sub_frames_.erase(context_id);
  else
    sub_frames_[context_id] = focus;
}

// A context that ends sends no "e0", so its word has to be dropped here. If the main document
// moved from context 7 to 9 and 9 has already reported, the late end of 7 leaves the focus of 9
// alone.
void EditableFocusTracker::OnContextDestroyed(int context_id) {
  if (context_id == main_context_) {
    main_context_ = 0;
    main_focus_ = Focus::kNone;
  }
  sub_frames_.erase(context_id);
}

void EditableFocusTracker::Clear() {
  main_context_ = 0;
  main_focus_ = Focus::kNone;
  sub_frames_.clear();
}

// With the main frame at "ef", no sub frame entries give true, a single "en" gives false, and an
// "en" beside an "e1" gives true. With any other main word the sub frames are not looked at.
bool EditableFocusTracker::editable() const {
  if (main_focus_ != Focus::kInChildFrame)
    return main_focus_ == Focus::kEditable;
  bool not_editable = false;
  for (const auto& frame : sub_frames_) {
    if (frame.second == Focus::kEditable)
      return true;
    // A sub frame at "ef" counts neither way: it only points to a frame further down, whose own
    // entry decides.
    not_editable = not_editable || frame.second == Focus::kNotEditable;
  }
  // No frame that holds the focus says where it is: it is in a frame that does not report (one
  // in a process of its own), whose keys stay with the page as those of a field would.
  return !not_editable;
}

}  // namespace dzengine

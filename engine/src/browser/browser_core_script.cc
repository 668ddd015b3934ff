/*
 * Supplies the JavaScript that watches focus, keys and the title in a page, and the C++ that reads
 * its reports. The script sends short strings through the binding: "e1" or "e0" as editable focus
 * comes and goes, and "t" plus the title from a top window. TitleReport and EditableFocusTracker
 * each pick out their own kind, while key state is fetched on demand by evaluating
 * LastKeyPreventedExpression.
 */
#include "src/browser/browser_core_script.h"

namespace dzengine {

// The script spells this name out again and quits when window has no such function, so change both
// together.
const char kCoreBindingName[] = "__dzBrowserCore";

// The typeof test gives false in a document where the script has not installed its function.
std::string LastKeyPreventedExpression(int key_code) {
  return "(function(){var f=window.__dzBrowserCoreKey;return typeof f==='function'&&f(" +
         std::to_string(key_code) + ");})()";
}

const std::string& CoreScriptSource() {
  // The script keeps the keydown event itself, because its capturing listener can run before the
  // page handler that cancels the key. The focusout report waits for a timeout, so moving between
  // two text fields sends nothing.
  static const std::string source = R"JS(
(function () {
  var notify = window.__dzBrowserCore;
  // Once per document: a window can outlive its first document (see the end).
  if (typeof notify !== 'function' || document.__dzBrowserCore) return;
  Object.defineProperty(document, '__dzBrowserCore', {value: true});
  var lastKeys = {};
  Object.defineProperty(window, '__dzBrowserCoreKey', {
    configurable: true,
    value: function (code) { var e = lastKeys[code]; return !!(e && e.defaultPrevented); }
  });
  var textless = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range',
                  'reset', 'submit'];
  function editable(el) {
    while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
    if (!el) return false;
    if (el.isContentEditable) return true;
    if (el.disabled || el.readOnly) return false;
    if (el.tagName === 'TEXTAREA') return true;
    if (el.tagName === 'INPUT') return textless.indexOf((el.type || 'text').toLowerCase()) < 0;
    return false;
  }
  var last = false;
  function report() {
    var now = editable(document.activeElement);
    if (now !== last) { last = now; notify(now ? 'e1' : 'e0'); }
  }
  addEventListener('focusin', report, true);
  addEventListener('focusout', function () { setTimeout(report, 0); }, true);
  addEventListener('keydown', function (e) { lastKeys[e.keyCode] = e; }, true);
  if (window !== window.top) return;
  // The title of the top document, whenever it changes.
  var lastTitle = null, watched = null;
  function sendTitle() {
    var title = document.title;
    if (title !== lastTitle) { lastTitle = title; notify('t' + title); }
  }
  var titleObserver = new MutationObserver(sendTitle);
  function watchTitle() {
    var element = document.querySelector('title');
    if (element === watched) return;
    titleObserver.disconnect();
    watched = element;
    if (element) titleObserver.observe(element, {childList: true, characterData: true, subtree: true});
  }
  var headObserver = new MutationObserver(function () { watchTitle(); sendTitle(); });
  function start() {
    headObserver.disconnect();
    if (document.head) headObserver.observe(document.head, {childList: true});
    watched = null;
    watchTitle();
    sendTitle();
  }
  // A popup's first document hands its window on to a same-origin document it navigates to,
  // without its listeners and without this script running again: the engine runs it once
  // more when a top document commits.
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
)JS";
  return source;
}

bool TitleReport(const std::string& payload, std::string* title) {
  // A bare "t" is an empty title and still succeeds; on false |title| is left untouched.
  if (payload.empty() || payload[0] != 't')
    return false;
  *title = payload.substr(1);
  return true;
}

void EditableFocusTracker::OnReport(int context_id, const std::string& payload) {
  // Entries exist only for contexts that last sent "e1", which lets editable() just test for
  // emptiness. Other payloads, such as titles, change nothing.
  if (payload == "e1")
    editable_[context_id] = true;
  else if (payload == "e0")
    editable_.erase(context_id);
}

}  // namespace dzengine

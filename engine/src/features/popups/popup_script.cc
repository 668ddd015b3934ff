/*
 * Holds the script that notices popups in a document and builds the expressions that call back
 * into it. The script keeps at most one open popup, named by a token that grows by one each time.
 * Announcing a popup silently ends the one before it, as does hiding the page; a 250 ms timer
 * watches the element and is what sends "gone". The two expression builders name functions that
 * the script puts on its global object, so they work only in the same world and after the script
 * has run there.
 */
#include "src/features/popups/popup_script.h"

namespace dzengine {
namespace popups {

const char kWorldName[] = "__dzPopups";
// The script's text spells this name out itself, so both must change together. If they differ, the
// script finds no function to report to and returns before it adds a listener.
const char kBindingName[] = "__dzPopupsReport";

// Token 7 gives __dzPopupsElement(7). Its result is null as soon as that popup has ended, so an
// element looked up late must be expected to be missing.
std::string ElementExpression(int64_t token) {
  return "__dzPopupsElement(" + std::to_string(token) + ")";
}

// |value_json| goes into the expression unchanged, so it must be complete JSON text: 3 for a list,
// or a date with its quotation marks. Token 7 and value 3 give __dzPopupsAnswer(7,3). An empty
// text becomes undefined, which ends the popup and changes nothing. The popup ends before the
// value is tried, so a refused value cannot be followed by a second answer for the same token:
// that one returns false.
std::string AnswerExpression(int64_t token, const std::string& value_json) {
  return "__dzPopupsAnswer(" + std::to_string(token) + "," +
         (value_json.empty() ? std::string("undefined") : value_json) + ")";
}

// The text is built on the first call and shared afterwards. Running it twice in one world is
// harmless to its state: the second run sees __dzPopupsElement and returns at once.
const std::string& ScriptSource() {
  // For input that opens a popup, the capturing listener adds a second listener to the window
  // while the event is still on its way. Being added last, that one runs after the page's window
  // listeners, so defaultPrevented then shows whether the page cancelled the event. If the page
  // stopped the event earlier, the second listener is left over; it meets the next event of that
  // type, sees that it is a different one and only removes itself. Without preventDefault,
  // Chromium would open its own popup as well.
  static const std::string source = R"JS(
(function () {
  'use strict';
  var report = globalThis.__dzPopupsReport;
  if (typeof report !== 'function' || globalThis.__dzPopupsElement) return;
  // What one list may carry: a list of any length opens, with at most this many entries and
  // labels shortened so that the whole report stays a few megabytes.
  var MAX_ITEMS = 200000, MAX_LABEL = 500, MIN_LABEL = 40, LABEL_BUDGET = 4000000;
  var PICKERS = {date: 1, time: 1, 'datetime-local': 1, month: 1, week: 1, color: 1};
  var WATCH_MS = 250;
  var lastToken = 0, open = null;

  function first(e) { var p = e.composedPath(); return p.length ? p[0] : e.target; }
  function focused() {
    var a = document.activeElement;
    while (a && a.shadowRoot && a.shadowRoot.activeElement) a = a.shadowRoot.activeElement;
    return a;
  }
  function ownList(el) {
    try { return getComputedStyle(el).appearance === 'base-select'; } catch (e) { return false; }
  }
  function dropDown(el) {
    return el instanceof HTMLSelectElement && !el.multiple && el.size <= 1 && !el.disabled &&
           !ownList(el);
  }
  function picker(el) {
    return el instanceof HTMLInputElement && PICKERS[el.type] === 1 && !el.disabled &&
           !el.readOnly;
  }
  function chromiumOpen(el) {
    try { return el.matches(':open'); } catch (e) { return false; }
  }
  function cut(text, limit) {
    text = String(text);
    return text.length > limit ? text.slice(0, limit) + '\u2026' : text;
  }
  function font(el) {
    var s = getComputedStyle(el);
    return {family: s.fontFamily, size: parseFloat(s.fontSize) || 13,
            weight: parseInt(s.fontWeight, 10) || 400, rtl: s.direction === 'rtl'};
  }
  function describeSelect(el, d) {
    var options = el.options, n = Math.min(options.length, MAX_ITEMS);
    var limit = Math.max(MIN_LABEL, Math.min(MAX_LABEL, Math.floor(LABEL_BUDGET / Math.max(n, 1))));
    var items = [], refs = new Array(n), group = null;
    for (var i = 0; i < n; i++) {
      var o = options[i];
      refs[i] = o;
      var parent = o.parentElement;
      var g = parent && parent.tagName === 'OPTGROUP' ? parent : null;
      if (g !== group) {
        group = g;
        if (g && !g.hidden) items.push(['g', cut(g.label, limit), g.disabled ? 1 : 0, -1]);
      }
      if (o.hidden || (g && g.hidden)) continue;
      items.push(['o', cut(o.label, limit), (o.disabled || (g && g.disabled)) ? 1 : 0, i]);
    }
    d.items = items;
    d.total = options.length;
    d.sel = el.selectedIndex;
    d.font = font(el);
    return refs;
  }
  function describe(el, chromium) {
    var d = {e: 'open', c: chromium ? 1 : 0}, refs = null;
    if (el instanceof HTMLSelectElement) {
      d.t = 'select';
      refs = describeSelect(el, d);
    } else {
      d.t = el.type;
      d.value = el.value;
      d.min = el.min;
      d.max = el.max;
      d.step = el.step;
    }
    return {d: d, refs: refs};
  }
  function box(el) {
    var r = el.getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)].join();
  }

  function finish() {
    if (!open) return null;
    var was = open;
    open = null;
    clearInterval(was.timer);
    return was;
  }
  function watch() {
    var el = open.el;
    if (!el.isConnected || el.disabled || el.getClientRects().length === 0 ||
        box(el) !== open.box || (open.hadFocus && focused() !== el)) {
      var was = finish();
      report(JSON.stringify({k: was.token, e: 'gone'}));
    }
  }
  function announce(el, chromium) {
    finish();
    var described = describe(el, chromium);
    var token = ++lastToken;
    described.d.k = token;
    open = {token: token, el: el, refs: described.refs, box: box(el),
            hadFocus: focused() === el, timer: setInterval(watch, WATCH_MS)};
    report(JSON.stringify(described.d));
  }

  // Input that opens a popup the way Windows does it, decided once every listener of the page
  // has had the event (a page that cancels it keeps it): a left press on a drop-down list, F4
  // or Alt+Up/Down on one, a click on a colour input.
  function opensPopup(e, el) {
    if (e.type === 'mousedown')
      return e.button === 0 && dropDown(el);
    if (e.type === 'keydown')
      return dropDown(el) && ((e.key === 'F4' && !e.altKey && !e.ctrlKey && !e.metaKey) ||
                              (e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')));
    return e.type === 'click' && e.button === 0 && picker(el) && el.type === 'color';
  }
  ['mousedown', 'keydown', 'click'].forEach(function (type) {
    addEventListener(type, function (e) {
      var el = first(e);
      if (!e.isTrusted || !opensPopup(e, el)) return;
      addEventListener(type, function last(late) {
        removeEventListener(type, last, false);
        if (late !== e || e.defaultPrevented || !el.isConnected || el.disabled) return;
        e.preventDefault();
        if (focused() !== el) el.focus();
        announce(el, false);
      }, false);
    }, true);
  });

  // Whatever else opened one of Chromium's own pickers.
  function check(el) {
    if (!el || (open && open.el === el) || !chromiumOpen(el)) return;
    if (dropDown(el) || picker(el)) announce(el, true);
  }
  // Some pickers open at once, others once the browser has answered: looked for at once and
  // twice more.
  var CHECK_AFTER_MS = [0, 60, 250];
  function afterInput(e) {
    if (!e.isTrusted) return;
    var target = first(e);
    CHECK_AFTER_MS.forEach(function (delay) {
      setTimeout(function () {
        check(target);
        var now = focused();
        if (now !== target) check(now);
      }, delay);
    });
  }
  ['mousedown', 'mouseup', 'click', 'keydown', 'keyup'].forEach(function (type) {
    addEventListener(type, afterInput, true);
  });
  addEventListener('pagehide', function () { finish(); }, true);

  function fire(el) {
    el.dispatchEvent(new Event('input', {bubbles: true, composed: true}));
    el.dispatchEvent(new Event('change', {bubbles: true}));
  }
  function choose(was, value) {
    var el = was.el;
    if (!el.isConnected || el.disabled) return false;
    if (was.refs) {
      var o = typeof value === 'number' ? was.refs[value] : null;
      if (!o || o.disabled || Array.prototype.indexOf.call(el.options, o) < 0) return false;
      if (o.selected) return true;
      o.selected = true;
      fire(el);
      return true;
    }
    if (typeof value !== 'string') return false;
    var before = el.value;
    if (before === value) return true;
    el.value = value;
    if (el.value !== value) { el.value = before; return false; }
    fire(el);
    return true;
  }
  Object.defineProperty(globalThis, '__dzPopupsElement', {value: function (token) {
    return open && open.token === token ? open.el : null;
  }});
  Object.defineProperty(globalThis, '__dzPopupsAnswer', {value: function (token, value) {
    if (!open || open.token !== token) return false;
    var was = finish();
    return value === undefined ? true : choose(was, value);
  }});
})();
)JS";
  // In the list part of the script, refs is indexed by option index, not by position in items,
  // since hidden options are skipped and group lines added. It holds the option elements
  // themselves, so a choice still reaches the right one after the page reorders its options, and a
  // removed one is refused. The label limit is 4000000 divided by the number of options, held
  // between 40 and 500: 10000 options get 400 characters each, 200000 get 40.
  return source;
}

}  // namespace popups
}  // namespace dzengine

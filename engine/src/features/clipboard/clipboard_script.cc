/*
 * Builds the JavaScript that watches and feeds a page's clipboard, and the expression that calls
 * into it later. The script takes the binding off the global, keeps the builtins it needs, adds
 * capturing listeners and leaves one hidden function on the window. Copied data goes out through
 * the binding as JSON text; commands come in through the hidden function, which sets flags that
 * the listeners read during the events that follow. The script must have run in a document before
 * a call there can be answered, and both sides must be given the same hidden name.
 */
#include "src/features/clipboard/clipboard_script.h"

namespace dzengine {
namespace {

// A function of its configuration; it keeps the builtins it needs before page script can
// replace them.
constexpr const char kScriptBody[] = R"dzjs(
(function (config) {
  'use strict';
  const g = globalThis;
  const send = g[config.binding];
  try { delete g[config.binding]; } catch (e) {}
  // A window that outlives its first document keeps its listeners; once is enough.
  if (typeof send !== 'function' || g[config.hidden]) return;
  const O = Object;
  const defineProperty = O.defineProperty;
  const stringify = JSON.stringify;
  const setTimeoutF = g.setTimeout;
  const MapC = Map;
  const StringC = String;
  const PromiseC = Promise;
  const promiseThen = PromiseC.prototype.then;
  const promiseAll = PromiseC.all;
  const addListener = EventTarget.prototype.addEventListener;
  const stopImmediate = Event.prototype.stopImmediatePropagation;
  const preventDefault = Event.prototype.preventDefault;
  const execCommand = Document.prototype.execCommand;
  const createElement = Document.prototype.createElement;
  const getSelectionF = g.getSelection;
  const selectionText = g.Selection ? g.Selection.prototype.toString : null;
  const DT = g.DataTransfer ? g.DataTransfer.prototype : null;
  const dtSetData = DT && DT.setData;
  const dtClearData = DT && DT.clearData;
  const dtItems = DT && O.getOwnPropertyDescriptor(DT, 'items');
  const IL = g.DataTransferItemList ? g.DataTransferItemList.prototype : null;
  const ilAdd = IL && IL.add;
  const ilClear = IL && IL.clear;
  const ilRemove = IL && IL.remove;
  const clipboardProto = g.Clipboard ? g.Clipboard.prototype : null;
  const getType = g.ClipboardItem ? g.ClipboardItem.prototype.getType : null;
  const blobText = g.Blob ? g.Blob.prototype.text : null;
  const DOMExceptionC = g.DOMException;
  const maxChars = config.maxChars;

  const hide = (o, k, v) => {
    defineProperty(o, k, { value: v, enumerable: false, writable: true, configurable: true });
  };
  const report = (text, html) => {
    if (typeof text !== 'string') text = null;
    if (typeof html !== 'string') html = null;
    if (text === null && html === null) return;
    // Too much for the engine: the markup goes first, then everything.
    if (html !== null && (text ? text.length : 0) + html.length > maxChars) {
      if (text === null) {
        send(stringify({ k: 'r', s: html.length }));
        return;
      }
      html = null;
    }
    if (text !== null && text.length > maxChars) {
      send(stringify({ k: 'r', s: text.length }));
      return;
    }
    let message = null;
    try {
      message = stringify({ k: 'w', t: text, h: html, u: StringC(g.location && g.location.href) });
    } catch (e) {}
    send(message === null ? stringify({ k: 'r', s: -1 }) : message);
  };

  // ---- What a copy or cut gives the clipboard ----
  const formatOf = (format) => {
    const f = StringC(format).trim().toLowerCase();
    if (f === 'text') return 'text/plain';
    if (f === 'url') return 'text/uri-list';
    return f;
  };
  // Keeps what the page puts into the event's data while the event is dispatched.
  const track = (dt, kept) => {
    if (!dt || !DT) return;
    hide(dt, 'setData', function setData(format, data) {
      const result = dtSetData.apply(this, arguments);
      if (arguments.length >= 2) kept.set(formatOf(format), StringC(data));
      return result;
    });
    hide(dt, 'clearData', function clearData(format) {
      const result = dtClearData.apply(this, arguments);
      if (format === undefined) kept.clear(); else kept.delete(formatOf(format));
      return result;
    });
    const items = dtItems && dtItems.get ? dtItems.get.call(dt) : null;
    if (!items || !IL) return;
    hide(items, 'add', function add(data, type) {
      const result = ilAdd.apply(this, arguments);
      if (typeof data === 'string' && arguments.length >= 2) kept.set(formatOf(type), data);
      return result;
    });
    hide(items, 'clear', function clear() {
      const result = ilClear.apply(this, arguments);
      kept.clear();
      return result;
    });
    hide(items, 'remove', function remove(index) {
      const item = this[index];
      const type = item && item.kind === 'string' ? item.type : null;
      const result = ilRemove.apply(this, arguments);
      if (type !== null) kept.delete(type);
      return result;
    });
  };
  const textless = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range',
                    'reset', 'submit'];
  const inline = ['A', 'ABBR', 'B', 'BDI', 'BDO', 'BIG', 'CITE', 'CODE', 'DEL', 'DFN', 'EM',
                  'FONT', 'I', 'INS', 'KBD', 'MARK', 'Q', 'S', 'SAMP', 'SMALL', 'SPAN', 'STRIKE',
                  'STRONG', 'SUB', 'SUP', 'TT', 'U', 'VAR'];
  const nbsp = /\u00a0/g;
  const deepActive = () => {
    let el = g.document && g.document.activeElement;
    while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
    return el;
  };
  const isTextField = (el) => {
    if (!el) return false;
    if (el.tagName === 'TEXTAREA') return true;
    return el.tagName === 'INPUT' && textless.indexOf(StringC(el.type || 'text').toLowerCase()) < 0;
  };
  const isEditingHost = (el) =>
    el.isContentEditable && !(el.parentElement && el.parentElement.isContentEditable);
  // The markup of a range, with the formatting around it when the whole range sits inside it
  // (a bold word, a link).
  const markupOf = (range, box) => {
    let piece = range.cloneContents();
    let at = range.commonAncestorContainer;
    if (at && at.nodeType !== 1) at = at.parentElement;
    while (at && inline.indexOf(at.tagName) >= 0 && !isEditingHost(at)) {
      const wrapper = at.cloneNode(false);
      wrapper.appendChild(piece);
      piece = wrapper;
      at = at.parentElement;
    }
    box.appendChild(piece);
  };
  // What the editing command copies: the selected text of a focused text field (none from a
  // password field), else the document's selection; for a cut, only what may be edited.
  const selectionContent = (cut) => {
    const el = deepActive();
    if (isTextField(el)) {
      if (StringC(el.type).toLowerCase() === 'password') return null;
      if (cut && (el.readOnly || el.disabled)) return null;
      let start = null, end = null;
      try { start = el.selectionStart; end = el.selectionEnd; } catch (e) {}
      if (start === null || end === null || start >= end) return null;
      return { t: StringC(el.value).slice(start, end), h: null };
    }
    const selection = getSelectionF.call(g);
    if (!selection || selection.isCollapsed || !selection.rangeCount) return null;
    if (cut) {
      const node = selection.anchorNode;
      const host = node && (node.nodeType === 1 ? node : node.parentElement);
      if (!host || !host.isContentEditable) return null;
    }
    const text = StringC(selectionText ? selectionText.call(selection) : selection)
        .replace(nbsp, ' ');
    let html = null;
    try {
      const box = createElement.call(g.document, 'div');
      for (let i = 0; i < selection.rangeCount; ++i) markupOf(selection.getRangeAt(i), box);
      html = box.innerHTML;
    } catch (e) {}
    return { t: text, h: html };
  };

  let writing = null;    // the engine's data for the copy event it runs now
  let written = false;
  let commanding = false;  // a menu's copy or cut runs now
  let commanded = false;
  const onCopy = (event) => {
    if (!event.isTrusted) return;
    if (writing) {
      stopImmediate.call(event);
      preventDefault.call(event);
      const dt = event.clipboardData;
      if (dt) {
        // Nothing to write still replaces what was there: an empty text.
        dtSetData.call(dt, 'text/plain', writing.t !== null ? writing.t : '');
        if (writing.h !== null) dtSetData.call(dt, 'text/html', writing.h);
        written = true;
      }
      return;
    }
    if (commanding) commanded = true;
    const kept = new MapC();
    try { track(event.clipboardData, kept); } catch (e) {}
    let fallback = null;
    try { fallback = selectionContent(event.type === 'cut'); } catch (e) {}
    setTimeoutF.call(g, () => {
      if (event.defaultPrevented) report(kept.get('text/plain'), kept.get('text/html'));
      else if (fallback) report(fallback.t, fallback.h);
    }, 0);
  };
  const quiet = (event) => { if (writing && event.isTrusted) stopImmediate.call(event); };
  // A middle click pastes the selection where the desktop is X11's; not in this browser.
  let middleRelease = false;
  let menuPaste = false;
  const onPaste = (event) => {
    if (event.isTrusted && middleRelease) {
      stopImmediate.call(event);
      preventDefault.call(event);
    }
  };
  addListener.call(g, 'copy', onCopy, true);
  addListener.call(g, 'cut', onCopy, true);
  addListener.call(g, 'paste', onPaste, true);
  addListener.call(g, 'beforecopy', quiet, true);
  addListener.call(g, 'mouseup', (event) => {
    if (!event.isTrusted || event.button !== 1) return;
    middleRelease = true;
    setTimeoutF.call(g, () => { middleRelease = false; }, 0);
  }, true);
  addListener.call(g, 'keydown', (event) => {
    if (!menuPaste || !event.isTrusted) return;
    menuPaste = false;
    if (event.keyCode === 0 && event.key === '') stopImmediate.call(event);
  }, true);

  hide(g, config.hidden, (command) => {
    if (!command || typeof command !== 'object') return false;
    if (command.c === 'write') {
      writing = { t: typeof command.t === 'string' ? command.t : null,
                  h: typeof command.h === 'string' ? command.h : null };
      written = false;
      try { execCommand.call(g.document, 'copy'); } catch (e) {} finally { writing = null; }
      return written;
    }
    if (command.c === 'copy' || command.c === 'cut') {
      commanding = true;
      commanded = false;
      try { execCommand.call(g.document, command.c); } catch (e) {} finally { commanding = false; }
      return commanded;
    }
    if (command.c === 'menuPaste') {
      menuPaste = true;
      return true;
    }
    return false;
  });

  // ---- The asynchronous clipboard ----
  if (!clipboardProto) return;
  const wrap = (name, make) => {
    const original = clipboardProto[name];
    if (typeof original === 'function') hide(clipboardProto, name, make(original));
  };
  wrap('writeText', (original) => function writeText(data) {
    const promise = original.apply(this, arguments);
    promiseThen.call(promise, () => report(StringC(data), null), () => {});
    return promise;
  });
  wrap('write', (original) => function write(items) {
    const promise = original.apply(this, arguments);
    promiseThen.call(promise, () => {
      const item = items && items[0];
      if (!item || !getType || !blobText) return;
      const types = item.types || [];
      const read = (type) => types.indexOf(type) < 0 ? null
          : promiseThen.call(getType.call(item, type), (blob) => blobText.call(blob), () => null);
      promiseThen.call(promiseAll.call(PromiseC, [read('text/plain'), read('text/html')]),
                       (texts) => report(texts[0], texts[1]), () => {});
    }, () => {});
    return promise;
  });
  const refuse = (name) => wrap(name, () => function () {
    return PromiseC.reject(new DOMExceptionC(
        "Failed to execute '" + name + "' on 'Clipboard': Read permission denied.",
        'NotAllowedError'));
  });
  refuse('readText');
  refuse('read');
})
)dzjs";

}  // namespace

// The limit counts JavaScript string units of text and markup together. With a limit of 100, a
// text of 60 and markup of 50 are too much, so the markup is dropped and the text is sent alone; a
// text of 120 sends just a refusal carrying 120. Markup without text is refused with its own
// length. The URL, the field names and JSON escapes are not counted, so a message can be longer
// than the limit.
std::string ClipboardScriptSource(const std::string& binding,
                                  const std::string& hidden,
                                  size_t max_chars) {
  // For a page's own copy or cut, the body shadows the data-setting methods on that event's
  // objects and keeps what handlers store, because the event's data cannot be read once dispatch
  // is over. It takes the selection right away, since a cut removes it, but decides in a zero
  // timeout, when defaultPrevented is final. A prevented event reports the kept data, any other
  // the selection. A handler that prevents the event and stores neither plain text nor HTML thus
  // reports nothing.
  std::string source = kScriptBody;
  // The raw string starts with the line feed after its opening delimiter. The empty check comes
  // first because front() must not be called on an empty string.
  while (!source.empty() && (source.front() == '\n'))
    source.erase(0, 1);
  // The body has to end in the parenthesis that closes the function expression, as the argument
  // list is appended right behind it. A semicolon at the end of the body would leave the function
  // uncalled, and a closing line comment would swallow the call.
  while (!source.empty() && (source.back() == '\n' || source.back() == ' '))
    source.pop_back();
  // Pairs that start with a string make this an object, not an array. The script reads the same
  // three keys from its config, so a key renamed here must be renamed there too. Running the
  // source again in a window that has the hidden function changes little: the script removes the
  // binding from the global and returns before it adds a second set of listeners.
  const nlohmann::json config = {{"binding", binding}, {"hidden", hidden}, {"maxChars", max_chars}};
  // An exception during set-up ends the script quietly, and listeners added before it stay. The
  // asynchronous clipboard is wrapped last and is skipped where the Clipboard interface does not
  // exist. Its write methods call the original first and report from the fulfilled promise, so a
  // rejected write reports nothing; of several items, the first is read. The plain dump() throws
  // on invalid UTF-8, so both names must be valid.
  return "try {\n" + source + "(" + config.dump() + ");\n} catch (e) {}";
}

// A write sets the data aside and runs the copy command, whose event reaches the script's listener
// before execCommand returns; the data is then cleared whatever happened. Text "hi" with null
// markup stores plain text alone, while null text with markup stores an empty text beside it. A
// copy or cut answers as soon as its event was seen, and the report follows later from the
// timeout. The menuPaste flag lasts for one trusted key down: an ordinary key clears it and still
// reaches the page.
std::string ClipboardCall(const std::string& hidden, const nlohmann::json& command) {
  // The answer null means the window has no such function, while false comes from the script: the
  // command was unknown or did not take effect. Invalid UTF-8 in the command is replaced instead
  // of throwing, since copied text may hold broken sequences; the hidden name gets no such
  // treatment. The whole is one expression, so evaluating it yields the answer directly.
  return "(function () { var f = window[" + nlohmann::json(hidden).dump() +
         "]; return typeof f === 'function' ? f(" +
         command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ") : null; })()";
}

}  // namespace dzengine

/*
 * Builds the JavaScript that joins a page to the engine, and the small function by which the
 * engine calls into it. The fixed body is a function of a configuration object and a list of
 * extension functions; the builder appends both as arguments, so the text runs as one call. In the
 * page, the body takes the binding off the global first, then installs the router functions, runs
 * the extensions on their ports and defines the receiver. If a receiver is already there, the new
 * copy passes its configuration to it and stops, so pending queries survive a second run.
 */
#include "src/render/render_side_script.h"

#include "src/render/render_side_messages.h"
#include "src/render/render_side_values.h"

namespace dzengine {
namespace {

// The script body: a function of its configuration object. It keeps references to the builtins
// it needs before any page script can replace them.
constexpr const char kScriptBody[] = R"dzjs(
(function (config, extensions) {
  'use strict';
  const g = globalThis;
  const O = Object;
  const defineProperty = O.defineProperty;
  const stringify = JSON.stringify;
  const isArray = Array.isArray;
  const toWellFormed = String.prototype.toWellFormed;
  const MapC = Map;
  const SetC = Set;
  const setTimeoutF = g.setTimeout;
  const reportErrorF = g.reportError;

  // A second copy of the script in the same document (the engine re-registered it with newer
  // state): hand the state to the copy that runs already.
  const running = g[config.receiver];
  if (typeof running === 'function') {
    try { running({ c: 'config', config: config }); } catch (e) {}
    try { delete g[config.binding]; } catch (e) {}
    return;
  }
  const binding = g[config.binding];
  try { delete g[config.binding]; } catch (e) {}
  if (typeof binding !== 'function') return;

  // A message longer than the engine takes is not sent (the engine only hears that it was
  // refused); false then.
  const limits = config.limits;
  const post = (message) => {
    let text = null;
    try { text = stringify(message); } catch (e) {}  // longer than a string may be
    if (text === null || text.length > limits.chars) {
      const name = typeof message.n === 'string' ? message.n.slice(0, 64) : '';
      binding(stringify({ t: 'r', n: name, s: text === null ? -1 : text.length }));
      return false;
    }
    binding(text);
    return true;
  };
  const isTop = (() => { try { return g.top === g; } catch (e) { return false; } })();
  const randomId = () => {
    try {
      const a = new Uint32Array(1);
      g.crypto.getRandomValues(a);
      return (a[0] >>> 1) || 1;
    } catch (e) {
      return (Math.floor(Math.random() * 0x7ffffffe) + 1);
    }
  };
  // This document's identity in the router's messages.
  const contextId = randomId();

  const wellFormed = (s) => {
    if (typeof toWellFormed === 'function') return toWellFormed.call(s);
    return s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
                     (m) => m.length === 2 ? m[0] + '\uFFFD' : '\uFFFD');
  };
  const defineHidden = (o, k, v) => {
    defineProperty(o, k, { value: v, enumerable: false, writable: true, configurable: true });
  };
  const report = (error) => {
    if (typeof reportErrorF === 'function') {
      try { reportErrorF.call(g, error); return; } catch (e) {}
    }
    setTimeoutF.call(g, () => { throw error; }, 0);
  };
  const invoke = (fn, args) => {
    if (typeof fn !== 'function') return;
    try { fn(...args); } catch (e) { report(e); }
  };
  // An integer argument of a message (render_side_values.h); 0 when it is none.
  const intOf = (j) => {
    if (j && typeof j === 'object') {
      if (typeof j.i === 'number') return j.i;
      if (typeof j.d === 'number') return j.d;
    }
    return 0;
  };

  // ---- Messages sent on this document's behalf when it goes away ----
  const setWill = (key, name, args) => { post({ t: 'w', k: key, n: name, a: args }); };
  const clearWill = (key) => { post({ t: 'u', k: key }); };

  // ---- The renderer half of the message router ----
  const INT_MAX = 2147483647;
  const routers = new MapC();   // query function name -> { query, cancel, isPending }
  const replies = new MapC();   // message name -> handler of the router's answers
  const installRouter = (queryName, cancelName) => {
    if (routers.has(queryName)) return routers.get(queryName);
    const queryMessage = queryName + 'Msg';
    const cancelMessage = cancelName + 'Msg';
    const pending = new MapC();  // request id -> { onSuccess, onFailure, persistent, size }
    // Flow: the requests of this document that are on their way or wait for their answer may
    // hold limits.flowChars characters together. A request longer than limits.alwaysChars that
    // would pass that waits here, in order, until earlier ones have ended.
    const held = new MapC();  // request id -> message, in the order of the calls
    let flowing = 0;  // characters of the requests sent and not ended
    let nextId = 1;
    let willSet = false;
    const send = (id, message) => {
      if (post(message)) return;
      const entry = pending.get(id);
      pending.delete(id);
      if (entry) flowing -= entry.size;
      const failed = limits.requestTooLarge;
      setTimeoutF.call(g, () => invoke(entry && entry.onFailure, [failed[0], failed[1]]), 0);
    };
    const mayGo = (size) => flowing === 0 || flowing + size <= limits.flowChars;
    const release = () => {
      for (const [id, message] of held) {
        const size = pending.get(id).size;
        if (!mayGo(size)) break;
        held.delete(id);
        flowing += size;
        send(id, message);
      }
    };
    const end = (id) => {
      const entry = pending.get(id);
      if (!entry) return null;
      pending.delete(id);
      if (!held.delete(id)) flowing -= entry.size;
      release();
      return entry;
    };
    const query = function (options) {
      if (options === null || typeof options !== 'object')
        throw new TypeError(queryName + ': expects one object argument');
      const request = options.request;
      if (typeof request !== 'string')
        throw new TypeError(queryName + ': "request" must be a string');
      const onSuccess = options.onSuccess;
      const onFailure = options.onFailure;
      if (onSuccess !== undefined && onSuccess !== null && typeof onSuccess !== 'function')
        throw new TypeError(queryName + ': "onSuccess" must be a function');
      if (onFailure !== undefined && onFailure !== null && typeof onFailure !== 'function')
        throw new TypeError(queryName + ': "onFailure" must be a function');
      const persistent = options.persistent === true;
      const id = nextId;
      nextId = nextId >= INT_MAX ? 1 : nextId + 1;
      const size = request.length;
      pending.set(id, { onSuccess: onSuccess, onFailure: onFailure, persistent: persistent,
                        size: size });
      if (!willSet) {
        willSet = true;
        setWill('router:' + queryName, cancelMessage, [{ i: contextId }, { i: 0 }]);
      }
      const message = { t: 'm', n: queryMessage,
                        a: [{ i: contextId }, { i: id }, persistent, wellFormed(request)] };
      if (size <= limits.alwaysChars || (held.size === 0 && mayGo(size))) {
        flowing += size;
        send(id, message);
      } else {
        held.set(id, message);
      }
      return id;
    };
    const cancel = function (id) {
      if (typeof id !== 'number' || !pending.has(id)) return false;
      const wasHeld = held.has(id);
      end(id);
      // A request still held here never reached the browser.
      if (!wasHeld) post({ t: 'm', n: cancelMessage, a: [{ i: contextId }, { i: id }] });
      return true;
    };
    // Answers: [context, request id, true, response] or [context, request id, false, code, text].
    replies.set(queryMessage, (a) => {
      if (intOf(a[0]) !== contextId) return;
      const id = intOf(a[1]);
      const entry = pending.get(id);
      if (!entry) return;
      if (a[2] === true) {
        if (!entry.persistent) end(id);
        invoke(entry.onSuccess, [typeof a[3] === 'string' ? a[3] : '']);
      } else {
        end(id);
        invoke(entry.onFailure, [intOf(a[3]), typeof a[4] === 'string' ? a[4] : '']);
      }
    });
    defineHidden(g, queryName, query);
    defineHidden(g, cancelName, cancel);
    const half = O.freeze({ query: query, cancel: cancel, isPending: (id) => pending.has(id) });
    routers.set(queryName, half);
    return half;
  };
  const installRouters = (list) => {
    if (isArray(list)) for (const names of list) installRouter(names[0], names[1]);
  };
  installRouters(config.routers);

  // ---- The embedder's page script (cef_render_process_handler.h) ----
  const ports = [];
  const makePort = () => {
    const port = {
      isTopFrame: isTop,
      extraInfo: config.extraInfo,
      retained: config.retained,
      sendProcessMessage: (name, args) => post({ t: 'm', n: name, a: args }),
      setUnloadMessage: (key, name, args) => setWill('page:' + key, name, args),
      clearUnloadMessage: (key) => clearWill('page:' + key),
      router: (queryName) => routers.get(queryName) || null,
      wellFormed: wellFormed,
      randomId: randomId,
      reportError: report,
      invoke: invoke,
      onProcessMessageReceived: null,
      onStateUpdated: null,
    };
    ports.push(port);
    return port;
  };
  for (const extension of extensions) {
    try { extension(makePort()); } catch (e) { report(e); }
  }
  const toPorts = (callback, args) => {
    for (const port of ports) invoke(port[callback], args);
  };
  const applyConfig = (c) => {
    installRouters(c.routers);
    toPorts('onStateUpdated', [c.extraInfo, c.retained]);
  };

  // ---- What the engine sends ----
  const receive = (message) => {
    if (!message || typeof message !== 'object') return;
    if (typeof message.c === 'string') {
      if (message.c === 'router') installRouter(String(message.q), String(message.x));
      else if (message.c === 'config' && message.config) applyConfig(message.config);
      return;
    }
    const name = message.n;
    const args = isArray(message.a) ? message.a : [];
    const reply = replies.get(name);
    if (reply) { reply(args); return; }
    for (const port of ports) {
      const handler = port.onProcessMessageReceived;
      if (typeof handler === 'function') handler(name, args);
    }
  };
  defineHidden(g, config.receiver, receive);

  // ---- The context menu: what is under the pointer, when the page lets the menu show ----
  const editableTypes = new SetC(['text', 'search', 'url', 'tel', 'email', 'password', 'number',
                                  'date', 'datetime-local', 'month', 'time', 'week', '']);
  const describe = (event) => {
    let node = event.target;
    if (node && node.nodeType !== 1) node = node.parentElement;
    const info = { t: 'c', x: event.clientX, y: event.clientY, top: isTop,
                   frameUrl: String(g.location.href), pageUrl: '', link: '', src: '',
                   media: '', selection: '', editable: false, ox: 0, oy: 0, offset: isTop };
    try { info.pageUrl = String(g.top.location.href); } catch (e) {}
    if (!isTop) {
      try {
        let w = g;
        let ox = 0, oy = 0;
        while (w !== g.top) {
          const r = w.frameElement.getBoundingClientRect();
          ox += r.left + w.frameElement.clientLeft;
          oy += r.top + w.frameElement.clientTop;
          w = w.parent;
        }
        info.ox = ox; info.oy = oy; info.offset = true;
      } catch (e) {}
    }
    if (node && node.closest) {
      const link = node.closest('a[href], area[href]');
      if (link) info.link = String(link.href);
      const media = node.closest('img, video, audio');
      if (media) {
        info.media = media.tagName.toLowerCase() === 'img' ? 'image' : media.tagName.toLowerCase();
        info.src = String(media.currentSrc || media.src || '');
      }
      const field = node.closest('input, textarea');
      if (field) {
        const type = field.tagName.toLowerCase() === 'textarea' ? '' : String(field.type || '');
        info.editable = !field.readOnly && !field.disabled && editableTypes.has(type);
        try {
          if (typeof field.selectionStart === 'number' && type !== 'password')
            info.selection = String(field.value).substring(field.selectionStart,
                                                           field.selectionEnd);
        } catch (e) {}
      } else if (node.isContentEditable) {
        info.editable = true;
      }
    }
    if (!info.selection) {
      try { info.selection = String(g.getSelection()); } catch (e) {}
    }
    info.selection = wellFormed(info.selection);
    return info;
  };
  g.addEventListener('contextmenu', (event) => {
    if (!event.isTrusted) return;
    const info = describe(event);
    setTimeoutF.call(g, () => { if (!event.defaultPrevented) post(info); }, 0);
  }, true);
})
)dzjs";

// Called through Runtime.callFunctionOn with an array of messages as its argument, which it
// hands on in order; one that throws does not keep the others from their turn.
constexpr const char kReceiverCall[] =
    "function (messages) { const f = globalThis[%RECEIVER%]; if (typeof f !== 'function') "
    "return false; let failed = false, error; for (let i = 0; i < messages.length; ++i) { "
    "try { f(messages[i]); } catch (e) { if (!failed) { failed = true; error = e; } } } "
    "if (failed) throw error; return true; }";

// Turns text into a script string literal with its quotes, so a name can stand in source code as
// an expression. Quotes and backslashes inside it come out escaped, which keeps the text from
// ending the literal early.
std::string Quoted(const std::string& text) {
  return DumpForScript(nlohmann::json(text));
}

}  // namespace

// The key names here are the ones the script body reads, so a rename has to be made in both
// places. When a running copy receives a newer configuration it takes over just routers, extraInfo
// and retained; binding, receiver and limits stay as they were when that document's first copy
// ran.
nlohmann::json RenderSideConfigJson(const RenderSideScriptConfig& config) {
  // Starts as an array, since a default json value is null: with no routers the script then gets
  // [] and installs none.
  nlohmann::json routers = nlohmann::json::array();
  // The script reads these pairs by position, query name at 0 and cancel name at 1, as in
  // ["cefQuery", "cefQueryCancel"]. They are installed in list order, and a query name the
  // document already has keeps its first installation. The explicit array call leaves the library
  // no choice between reading the braces as a list or as a key and its value.
  for (const auto& names : config.routers)
    routers.push_back(nlohmann::json::array({names.query, names.cancel}));
  // chars bounds the JSON text of a whole message, while the other two sizes count the request
  // string alone, in UTF-16 units. Say flowChars were 100 and alwaysChars 10, with 70 in flight: a
  // request of 40 is held (110 is over 100), a later one of 30 queues behind it to keep the order,
  // and one of 10 goes at once. With nothing in flight a request goes whatever its size, or it
  // would wait forever. requestTooLarge holds the two arguments of onFailure, code then text, for
  // a query whose message exceeds chars.
  const nlohmann::json limits{
      {"chars", kMaxPageMessageChars},
      {"flowChars", kMaxQueryCharsInFlight},
      {"alwaysChars", kQueryCharsAlwaysSent},
      {"requestTooLarge", nlohmann::json::array({kRequestTooLargeCode, kRequestTooLargeText})}};
  // Anything but an object in retained becomes {}, so extensions can look up a name without
  // testing for null first. extra_info goes through as it is, null by default. The outer braces
  // become a JSON object because each element is a pair that begins with a string.
  return nlohmann::json{
      {"binding", config.binding},
      {"receiver", config.receiver},
      {"extraInfo", config.extra_info},
      {"retained", config.retained.is_object() ? config.retained : nlohmann::json::object()},
      {"routers", std::move(routers)},
      {"limits", limits}};
}

// The result has the form (function (config, extensions) {...})({...}, [function (port) {...},
// ...]); and runs as soon as it is evaluated. List order matters: extensions start in it, and
// incoming messages are offered to their ports in it. An extension that throws while starting is
// reported and the next one still runs, but that needs the whole text to parse, so the code of
// each must be valid as a function body.
std::string BuildRenderSideScript(const RenderSideScriptConfig& config,
                                  const std::vector<std::string>& extensions) {
  // The body is a function expression in parentheses that nothing has called yet; the argument
  // list added below is what makes it run.
  std::string source = kScriptBody;
  // Strip the leading newline of the raw string so that the script starts with its function.
  if (!source.empty() && source[0] == '\n')
    source.erase(0, 1);
  // Puts the argument list right behind the closing parenthesis of the body. The empty test comes
  // first because back() on an empty string is undefined.
  while (!source.empty() && (source.back() == '\n' || source.back() == ' '))
    source.pop_back();
  // The configuration is pasted in as an object literal, so the script uses it directly with no
  // parsing step. The bracket opened here is closed after the loop.
  source += "(" + DumpForScript(RenderSideConfigJson(config)) + ", [";
  // Each extension's code is the body of a function of its port; the line breaks keep a
  // trailing line comment of the code from swallowing the closing brace.
  for (size_t i = 0; i < extensions.size(); ++i) {
    // The comma goes before each function except the first, so one extension gives [f] and two
    // give [f, g]. These functions stand in the argument list, outside the body: they see none of
    // its local names, have port as their way to the engine, and are not covered by its 'use
    // strict'.
    source += i ? ",\nfunction (port) {\n" : "\nfunction (port) {\n";
    // Added word for word, as code and not as a quoted string. A return at its top level ends this
    // extension alone.
    source += extensions[i];
    source += "\n}";
  }
  // Closes the array, then the call. Without extensions the second argument is an empty array,
  // which the body's loops pass over.
  source += "]);";
  return source;
}

// The receiver named here must be the one in the configuration the script was built with. The call
// answers false, with no message taken, when the document has no such function, and true when
// every message was handled. If the second of three messages throws, the third is still delivered
// and the second's error is then thrown in place of an answer. Such errors can come from an
// extension's onProcessMessageReceived; those of query callbacks are caught and reported in the
// page.
std::string ReceiverCallFunction(const std::string& receiver) {
  std::string text = kReceiverCall;
  const std::string marker = "%RECEIVER%";
  // The marker stands in the template without quotes, since the replacement brings its own: a
  // receiver called abc gives globalThis["abc"]. Just the first match is replaced, and the
  // position is used unchecked, so the template has to contain the marker exactly once; if it had
  // none, replace would throw std::out_of_range.
  text.replace(text.find(marker), marker.size(), Quoted(receiver));
  return text;
}

}  // namespace dzengine

#include "src/render/render_side_script.h"

#include "src/render/render_side_messages.h"
#include "src/render/render_side_values.h"

namespace dzengine {
namespace {

// The script body: a function of its configuration object. It keeps references to the builtins
// it needs before any page script can replace them.
constexpr const char kScriptBody[] = R"dzjs(
(function (config) {
  'use strict';
  const g = globalThis;
  const O = Object;
  const defineProperty = O.defineProperty;
  const keysOf = O.keys;
  const hasOwn = (o, k) => O.prototype.hasOwnProperty.call(o, k);
  const stringify = JSON.stringify;
  const parseJson = JSON.parse;
  const isArray = Array.isArray;
  const isInteger = Number.isInteger;
  const toWellFormed = String.prototype.toWellFormed;
  const MapC = Map;
  const SetC = Set;
  const setTimeoutF = g.setTimeout;
  const reportErrorF = g.reportError;
  const CustomEventC = g.CustomEvent;
  const PromiseC = Promise;
  const ErrorC = Error;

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
  const tooLarge = (what) => new RangeError(what + ': the message is too large');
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
  const setOwn = (o, k, v) => {
    defineProperty(o, k, { value: v, enumerable: true, writable: true, configurable: true });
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

  // ---- Values of process messages (tagged JSON, see render_side_values.h) ----
  const INT_MIN = -2147483648, INT_MAX = 2147483647;
  class TypedNumber {
    constructor(type, value) {
      this.type = type;
      this.value = value;
      O.freeze(this);
    }
    valueOf() { return this.value; }
    toJSON() { return this.value; }
  }
  const makeInt = (v) => {
    const n = Number(v);
    if (!isInteger(n) || n < INT_MIN || n > INT_MAX)
      throw new RangeError('DzBridge.int: ' + String(v) + ' is not a 32-bit integer');
    return new TypedNumber('int', n);
  };
  const makeDouble = (v) => new TypedNumber('double', Number(v));
  const encodeDouble = (d) => {
    if (d !== d) return { d: 'NaN' };
    if (d === Infinity) return { d: 'Infinity' };
    if (d === -Infinity) return { d: '-Infinity' };
    return { d: d };
  };
  const encodeNumber = (n) =>
      isInteger(n) && n >= INT_MIN && n <= INT_MAX ? { i: n === 0 ? 0 : n } : encodeDouble(n);
  const encode = (v, depth, seen) => {
    if (v === null || v === undefined) return null;
    switch (typeof v) {
      case 'boolean': return v;
      case 'string': return wellFormed(v);
      case 'number': return encodeNumber(v);
      case 'bigint': return encodeNumber(Number(v));
      case 'function':
      case 'symbol': return null;
    }
    if (v instanceof TypedNumber) return v.type === 'int' ? { i: v.value } : encodeDouble(v.value);
    if (depth > 64) throw new RangeError('DzBridge: values nested too deeply');
    if (seen.has(v)) throw new TypeError('DzBridge: a value cannot contain itself');
    seen.add(v);
    try {
      if (isArray(v)) {
        const l = [];
        for (let i = 0; i < v.length; ++i) l.push(encode(v[i], depth + 1, seen));
        return { l: l };
      }
      if (typeof v.toJSON === 'function') return encode(v.toJSON(), depth + 1, seen);
      const m = {};
      for (const k of keysOf(v)) setOwn(m, wellFormed(k), encode(v[k], depth + 1, seen));
      return { m: m };
    } finally {
      seen.delete(v);
    }
  };
  const encodeArgs = (args) => {
    const out = [];
    for (const a of args) out.push(encode(a, 0, new SetC()));
    return out;
  };
  const decodeDouble = (d) => {
    if (d === 'NaN') return NaN;
    if (d === 'Infinity') return Infinity;
    if (d === '-Infinity') return -Infinity;
    return typeof d === 'number' ? d : NaN;
  };
  // |typed|: ints and doubles stay TypedNumber, so that sending them back keeps their types.
  const decode = (j, typed) => {
    if (j === null || typeof j !== 'object') return j === undefined ? null : j;
    if (hasOwn(j, 'i')) return typed ? new TypedNumber('int', j.i) : j.i;
    if (hasOwn(j, 'd')) {
      const d = decodeDouble(j.d);
      return typed ? new TypedNumber('double', d) : d;
    }
    if (hasOwn(j, 'l') && isArray(j.l)) return j.l.map((x) => decode(x, typed));
    if (hasOwn(j, 'm') && j.m && typeof j.m === 'object') {
      const o = {};
      for (const k of keysOf(j.m)) setOwn(o, k, decode(j.m[k], typed));
      return o;
    }
    return null;
  };
  const decodeInt = (j) => {
    const v = decode(j, false);
    return typeof v === 'number' ? v : 0;
  };

  // ---- Messages sent on this document's behalf when it goes away ----
  const setWill = (key, name, args) => { post({ t: 'w', k: key, n: name, a: args }); };
  const clearWill = (key) => { post({ t: 'u', k: key }); };

  // ---- The renderer half of the message router ----
  const routers = new MapC();   // query function name -> { query, cancel }
  const replies = new MapC();   // message name -> handler of the router's answers
  const installRouter = (queryName, cancelName) => {
    if (routers.has(queryName)) return routers.get(queryName);
    const queryMessage = queryName + 'Msg';
    const cancelMessage = cancelName + 'Msg';
    const pending = new MapC();  // request id -> { onSuccess, onFailure, persistent }
    let nextId = 1;
    let willSet = false;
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
      pending.set(id, { onSuccess: onSuccess, onFailure: onFailure, persistent: persistent });
      if (!willSet) {
        willSet = true;
        setWill('router:' + queryName, cancelMessage, [{ i: contextId }, { i: 0 }]);
      }
      if (!post({ t: 'm', n: queryMessage,
                  a: [{ i: contextId }, { i: id }, persistent, wellFormed(request)] })) {
        pending.delete(id);
        const failed = limits.requestTooLarge;
        setTimeoutF.call(g, () => invoke(onFailure, [failed[0], failed[1]]), 0);
      }
      return id;
    };
    const cancel = function (id) {
      if (typeof id !== 'number' || !pending.has(id)) return false;
      pending.delete(id);
      post({ t: 'm', n: cancelMessage, a: [{ i: contextId }, { i: id }] });
      return true;
    };
    // Answers: [context, request id, true, response] or [context, request id, false, code, text].
    replies.set(queryMessage, (a) => {
      if (decodeInt(a[0]) !== contextId) return;
      const id = decodeInt(a[1]);
      const entry = pending.get(id);
      if (!entry) return;
      if (a[2] === true) {
        if (!entry.persistent) pending.delete(id);
        invoke(entry.onSuccess, [typeof a[3] === 'string' ? a[3] : '']);
      } else {
        pending.delete(id);
        invoke(entry.onFailure, [decodeInt(a[3]), typeof a[4] === 'string' ? a[4] : '']);
      }
    });
    defineHidden(g, queryName, query);
    defineHidden(g, cancelName, cancel);
    const half = { query: query, cancel: cancel, pending: pending };
    routers.set(queryName, half);
    return half;
  };
  for (const names of config.routers) installRouter(names[0], names[1]);
  const router = routers.get('cefQuery');

  // ---- The bridge object ----
  const bridge = new EventTarget();
  // Events that come while the document is still being parsed wait until it has been (after
  // the page's own DOMContentLoaded handlers), so that listeners of the page's scripts get them.
  let heldEvents = null;
  const dispatch = (type, detail) => {
    try {
      bridge.dispatchEvent(new CustomEventC(type, { detail: detail }));
    } catch (e) { report(e); }
  };
  const fire = (type, detail) => {
    if (heldEvents) { heldEvents.push([type, detail]); return; }
    dispatch(type, detail);
  };
  if (g.document && g.document.readyState === 'loading') {
    heldEvents = [];
    g.document.addEventListener('DOMContentLoaded', () => {
      setTimeoutF.call(g, () => {
        const held = heldEvents;
        heldEvents = null;
        for (const entry of held) dispatch(entry[0], entry[1]);
      }, 0);
    }, { once: true });
  }
  const methods = new MapC();  // object name -> Set of method names, in registration order
  let methodsVersion = 0;

  class DzBridgeError extends ErrorC {
    constructor(code, message) {
      super(message);
      this.name = 'DzBridgeError';
      this.code = code;
    }
  }

  // Request text of one call: {"method": ..., "args": [...], "sessionId": n}.
  const replacer = function (key, value) {
    if (typeof value === 'string') return wellFormed(value);
    if (value && typeof value === 'object' && !isArray(value)) {
      let bad = false;
      for (const k of keysOf(value)) if (wellFormed(k) !== k) { bad = true; break; }
      if (bad) {
        const copy = {};
        for (const k of keysOf(value)) setOwn(copy, wellFormed(k), value[k]);
        return copy;
      }
    }
    return value;
  };
  const requestText = (method, args, sessionId) => {
    const request = { method: method, args: args };
    if (sessionId !== undefined) request.sessionId = sessionId;
    return stringify(request, replacer);
  };
  const splitCallbacks = (args) => {
    const list = Array.prototype.slice.call(args);
    const callbacks = [];
    while (list.length && callbacks.length < 2 && typeof list[list.length - 1] === 'function')
      callbacks.unshift(list.pop());
    return { args: list, onSuccess: callbacks[0], onFailure: callbacks[1] };
  };
  const releasedError = () => new DzBridgeError(-2, 'session released');

  // One call of a host method: a Promise, or the query id when callbacks were given.
  const callHost = (method, rawArgs, session) => {
    const call = splitCallbacks(rawArgs);
    const withCallbacks = call.onSuccess !== undefined;
    if (session && session.released) {
      if (withCallbacks) {
        setTimeoutF.call(g, () => invoke(call.onFailure, [-2, 'session released']), 0);
        return 0;
      }
      return PromiseC.reject(releasedError());
    }
    const request = requestText(method, call.args, session ? session.id : undefined);
    if (withCallbacks) {
      return router.query({ request: request, persistent: false,
                            onSuccess: call.onSuccess, onFailure: call.onFailure });
    }
    let id = 0;
    const promise = new PromiseC((resolve, reject) => {
      id = router.query({ request: request, persistent: false,
                          onSuccess: (response) => resolve(response),
                          onFailure: (code, message) => reject(new DzBridgeError(code, message)) });
    });
    defineHidden(promise, 'queryId', id);
    return promise;
  };

  class Subscription {
    constructor(id) {
      defineHidden(this, 'id', id);
    }
    get active() { return router.pending.has(this.id); }
    cancel() { return router.cancel(this.id); }
  }
  // A subscription (persistent query): onMessage(response) per answer, onEnd(code, text) once.
  const subscribeHost = (method, rawArgs, session) => {
    const call = splitCallbacks(rawArgs);
    if (call.onSuccess === undefined)
      throw new TypeError(method + '.subscribe: needs an onMessage callback');
    if (session && session.released) {
      setTimeoutF.call(g, () => invoke(call.onFailure, [-2, 'session released']), 0);
      return new Subscription(0);
    }
    const request = requestText(method, call.args, session ? session.id : undefined);
    const id = router.query({ request: request, persistent: true,
                              onSuccess: call.onSuccess, onFailure: call.onFailure });
    return new Subscription(id);
  };

  const makeMethod = (objectName, name, session) => {
    const full = objectName + '.' + name;
    const fn = function () { return callHost(full, arguments, session); };
    defineHidden(fn, 'subscribe', function () { return subscribeHost(full, arguments, session); });
    return fn;
  };
  const fillObject = (target, objectName, session) => {
    const names = methods.get(objectName);
    if (!names) return;
    for (const name of names) {
      if (!hasOwn(target, name)) setOwn(target, name, makeMethod(objectName, name, session));
    }
  };

  // Page objects: window[objectName], "external" replacing the browser's own.
  const pageObjects = new MapC();
  const publishObject = (objectName) => {
    let target = pageObjects.get(objectName);
    if (!target) {
      if (objectName !== 'external' && objectName in g) {
        console.warn('DzBridge: "' + objectName + '" exists already in this page; use ' +
                     'DzBridge.object("' + objectName + '")');
        target = {};
      } else {
        target = {};
        try {
          defineProperty(g, objectName,
                         { value: target, enumerable: false, writable: true, configurable: true });
        } catch (e) {
          console.warn('DzBridge: cannot define "' + objectName + '": ' + e);
        }
      }
      pageObjects.set(objectName, target);
    }
    fillObject(target, objectName, null);
  };
  const addMethods = (dict) => {
    if (!dict || typeof dict !== 'object' || isArray(dict)) return;
    for (const objectName of keysOf(dict)) {
      const list = dict[objectName];
      if (!isArray(list)) continue;
      let names = methods.get(objectName);
      if (!names) { names = new SetC(); methods.set(objectName, names); }
      for (const name of list) if (typeof name === 'string' && name.length) names.add(name);
      publishObject(objectName);
    }
    methodsVersion++;
  };

  class Session {
    constructor(id) {
      defineHidden(this, 'id', id);
      defineHidden(this, '_released', false);
      defineHidden(this, '_objects', new MapC());
    }
    get released() { return this._released; }
    get external() { return this.object('external'); }
    object(objectName) {
      let entry = this._objects.get(objectName);
      if (!entry || entry.version !== methodsVersion) {
        const target = entry ? entry.target : {};
        fillObject(target, objectName, this);
        entry = { target: target, version: methodsVersion };
        this._objects.set(objectName, entry);
      }
      return entry.target;
    }
    call(method) {
      return callHost(String(method), Array.prototype.slice.call(arguments, 1), this);
    }
    subscribe(method) {
      return subscribeHost(String(method), Array.prototype.slice.call(arguments, 1), this);
    }
    release(text) {
      if (this._released) return false;
      // The text first: a text that cannot be sent leaves the session as it was.
      const note = wellFormed(text === undefined ? '' : String(text));
      if (!post({ t: 'm', n: 'sessionReleased', a: [{ i: this.id }, note] }))
        throw tooLarge('DzBridge session.release');
      this._released = true;
      sessions.delete(this.id);
      clearWill('session:' + this.id);
      return true;
    }
  }
  const sessions = new MapC();
  const createSession = (id) => {
    if (id !== undefined) {
      if (!isInteger(id) || id < 1 || id > INT_MAX)
        throw new RangeError('DzBridge.createSession: the id must be an integer 1..2147483647');
      if (sessions.has(id)) throw new RangeError('DzBridge.createSession: ' + id + ' is in use');
    } else {
      do { id = randomId(); } while (sessions.has(id));
    }
    const session = new Session(id);
    sessions.set(id, session);
    setWill('session:' + id, 'sessionReleased', [{ i: id }, 'unload']);
    return session;
  };

  let context = '';
  let shown = null;
  const applyInitialize = (args) => {
    const dict = decode(args[0], false);
    addMethods(dict);
    if (typeof args[1] === 'string') context = args[1];
  };
  const applyShown = (value) => {
    const next = value === true;
    const changed = shown !== next;
    shown = next;
    return changed;
  };
  const methodsSnapshot = () => {
    const out = {};
    for (const entry of methods) setOwn(out, entry[0], Array.from(entry[1]));
    return out;
  };

  defineProperty(bridge, 'context', { get: () => context, enumerable: true });
  defineProperty(bridge, 'shown', { get: () => shown, enumerable: true });
  defineProperty(bridge, 'methods', { get: methodsSnapshot, enumerable: true });
  defineProperty(bridge, 'isTopFrame', { value: isTop, enumerable: true });
  defineHidden(bridge, 'object', (objectName) => {
    const target = pageObjects.get(String(objectName));
    return target || null;
  });
  defineHidden(bridge, 'call', function (method) {
    return callHost(String(method), Array.prototype.slice.call(arguments, 1), null);
  });
  defineHidden(bridge, 'subscribe', function (method) {
    return subscribeHost(String(method), Array.prototype.slice.call(arguments, 1), null);
  });
  defineHidden(bridge, 'cancel', (what) => {
    const id = typeof what === 'number' ? what : (what && typeof what.queryId === 'number'
        ? what.queryId : (what instanceof Subscription ? what.id : 0));
    return router.cancel(id);
  });
  defineHidden(bridge, 'createSession', createSession);
  defineHidden(bridge, 'notify', (text) => {
    if (!post({ t: 'm', n: 'notifymessage',
                a: [wellFormed(text === undefined ? '' : String(text))] }))
      throw tooLarge('DzBridge.notify');
  });
  defineHidden(bridge, 'sendMessage', function (name) {
    if (typeof name !== 'string' || !name.length)
      throw new TypeError('DzBridge.sendMessage: needs a message name');
    if (!post({ t: 'm', n: wellFormed(name),
                a: encodeArgs(Array.prototype.slice.call(arguments, 1)) }))
      throw tooLarge('DzBridge.sendMessage');
  });
  defineHidden(bridge, 'int', makeInt);
  defineHidden(bridge, 'double', makeDouble);
  defineHidden(bridge, 'Error', DzBridgeError);
  defineHidden(g, 'DzBridge', bridge);

  // ---- The creation information and the state the engine kept for this browser ----
  const applyConfig = (c) => {
    const creation = decode(c.creation, false);
    if (creation && typeof creation === 'object') {
      const form2 = creation.methods && typeof creation.methods === 'object' &&
                    !isArray(creation.methods);
      addMethods(form2 ? creation.methods : creation);
      if (form2 && typeof creation.context === 'string') context = creation.context;
      if (form2 && typeof creation.appendUserAgent === 'string' &&
          creation.appendUserAgent.length && !appendedAgent) {
        appendedAgent = true;
        appendUserAgent(creation.appendUserAgent);
      }
    }
    if (c.init && hasOwn(c.init, 'l')) applyInitialize(c.init.l);
    if (c.shown === true || c.shown === false) shown = c.shown;
    if (isArray(c.routers)) for (const names of c.routers) installRouter(names[0], names[1]);
  };
  let appendedAgent = false;
  const appendUserAgent = (suffix) => {
    try {
      const proto = O.getPrototypeOf(g.navigator);
      const descriptor = O.getOwnPropertyDescriptor(proto, 'userAgent');
      const base = descriptor && descriptor.get ? descriptor.get.call(g.navigator) : '';
      const value = base.length ? base + ' ' + suffix : suffix;
      defineProperty(g.navigator, 'userAgent', { get: () => value, configurable: true });
    } catch (e) {}
  };
  applyConfig(config);
  if (!methods.has('external')) addMethods({ external: [] });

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
    if (name === 'initalize_info') {
      applyInitialize(args);
      fire('initialize', { methods: methodsSnapshot(), context: context });
    } else if (name === 'TopParentWndShowWindowNotify') {
      if (applyShown(decode(args[0], false))) fire('shown', { shown: shown });
    }
    fire('message', { name: name, args: args.map((x) => decode(x, false)),
                      typedArgs: args.map((x) => decode(x, true)) });
  };
  defineHidden(g, config.receiver, receive);

  // ---- The document has loaded ----
  if (isTop && g.document && g.document.readyState === 'loading') {
    g.document.addEventListener('DOMContentLoaded', () => {
      router.query({ request: stringify({ method: 'external._OnDOMContentLoaded', args: [] }),
                     persistent: false });
    }, { once: true });
  }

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

std::string Quoted(const std::string& text) {
  return DumpForScript(nlohmann::json(text));
}

}  // namespace

nlohmann::json RenderSideConfigJson(const RenderSideScriptConfig& config) {
  nlohmann::json routers = nlohmann::json::array();
  for (const auto& names : config.routers)
    routers.push_back(nlohmann::json::array({names.query, names.cancel}));
  const nlohmann::json limits{
      {"chars", kMaxPageMessageChars},
      {"requestTooLarge", nlohmann::json::array({kRequestTooLargeCode, kRequestTooLargeText})}};
  return nlohmann::json{
      {"binding", config.binding}, {"receiver", config.receiver}, {"creation", config.creation},
      {"init", config.init},       {"shown", config.shown},       {"routers", std::move(routers)},
      {"limits", limits}};
}

std::string BuildRenderSideScript(const RenderSideScriptConfig& config) {
  std::string source = kScriptBody;
  // Strip the leading newline of the raw string so that the script starts with its function.
  if (!source.empty() && source[0] == '\n')
    source.erase(0, 1);
  while (!source.empty() && (source.back() == '\n' || source.back() == ' '))
    source.pop_back();
  return source + "(" + DumpForScript(RenderSideConfigJson(config)) + ");";
}

std::string ReceiverCallFunction(const std::string& receiver) {
  std::string text = kReceiverCall;
  const std::string marker = "%RECEIVER%";
  text.replace(text.find(marker), marker.size(), Quoted(receiver));
  return text;
}

}  // namespace dzengine

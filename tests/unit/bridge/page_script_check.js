// The bridge's page script without a browser: every file parses as part of the one function the
// engine runs, the whole parses (a name declared in two files fails), and the whole, run against
// a stand-in of the engine's port, gives the page what the host told it.
//
// usage: node page_script_check.js <page_script.lint.js> <file.js>...
'use strict';
const assert = require('assert');
const fs = require('fs');
const vm = require('vm');

const [combinedPath, ...files] = process.argv.slice(2);
let failed = false;
const check = (what, fn) => {
  try {
    fn();
  } catch (e) {
    failed = true;
    console.error(`FAILED ${what}: ${e && e.stack ? e.stack : e}`);
  }
};

for (const file of files)
  check(`${file} parses`, () => vm.compileFunction(fs.readFileSync(file, 'utf8'), ['port']));

const combined = fs.readFileSync(combinedPath, 'utf8');
check('the whole script parses', () => new vm.Script(combined, { filename: combinedPath }));

const plain = (v) => JSON.parse(JSON.stringify(v));

// A frame: a fresh global with what a document's global has that the script uses.
const runInFrame = (portFields) => {
  const sent = [];
  const queries = [];
  const unload = new Map();
  const port = {
    isTopFrame: true,
    extraInfo: null,
    retained: {},
    sendProcessMessage: (name, args) => { sent.push(plain([name, args])); return true; },
    setUnloadMessage: (key, name, args) => unload.set(key, plain([name, args])),
    clearUnloadMessage: (key) => unload.delete(key),
    router: (name) => name !== 'cefQuery' ? null : {
      query: (options) => { queries.push(options); return queries.length; },
      cancel: () => false,
      isPending: () => false,
    },
    wellFormed: (s) => s,
    randomId: () => 7,
    reportError: (e) => { throw e; },
    invoke: (fn, args) => { if (typeof fn === 'function') fn(...args); },
    onProcessMessageReceived: null,
    onStateUpdated: null,
    ...portFields,
  };
  const context = vm.createContext({ EventTarget, CustomEvent, console, setTimeout });
  vm.runInContext(combined, context, { filename: combinedPath })(port);
  // Values of the frame's realm, as plain values of this one.
  const page = (code) => {
    const text = JSON.stringify(vm.runInContext(code, context));
    return text === undefined ? undefined : JSON.parse(text);
  };
  return { port, sent, queries, unload, page };
};

check('creation information and host calls', () => {
  const frame = runInFrame({
    extraInfo: { m: { methods: { m: { external: { l: ['ping'] }, tools: { l: ['zip'] } } },
                      context: 'start' } },
  });
  assert.deepStrictEqual(frame.page('[typeof external.ping, typeof tools.zip, DzBridge.context]'),
                         ['function', 'function', 'start']);
  frame.page('external.ping(1, "a")');
  assert.strictEqual(frame.queries.length, 1);
  assert.strictEqual(frame.queries[0].request, '{"method":"external.ping","args":[1,"a"]}');
  assert.strictEqual(frame.queries[0].persistent, false);
});

check('messages of the browser', () => {
  const frame = runInFrame({});
  assert.strictEqual(frame.page('typeof external'), 'object');
  frame.page('window = globalThis; seen = []; ' +
             'DzBridge.addEventListener("initialize", (e) => seen.push(e.detail.context)); ' +
             'DzBridge.addEventListener("shown", (e) => seen.push(e.detail.shown)); ' +
             'DzBridge.addEventListener("message", (e) => seen.push(e.detail.name))');
  frame.port.onProcessMessageReceived('initalize_info', [{ m: { tools: { l: ['x'] } } }, 'c2']);
  frame.port.onProcessMessageReceived('TopParentWndShowWindowNotify', [true]);
  frame.port.onProcessMessageReceived('TopParentWndShowWindowNotify', [true]);
  assert.deepStrictEqual(frame.page('seen'), ['c2', 'initalize_info', true,
                                              'TopParentWndShowWindowNotify',
                                              'TopParentWndShowWindowNotify']);
  assert.deepStrictEqual(frame.page('[typeof tools.x, DzBridge.context, DzBridge.shown]'),
                         ['function', 'c2', true]);
});

check('state kept for later documents', () => {
  const frame = runInFrame({
    retained: { initalize_info: [{ m: { late: { l: ['go'] } } }, 'kept'],
                TopParentWndShowWindowNotify: [false] },
  });
  assert.deepStrictEqual(frame.page('[typeof late.go, DzBridge.context, DzBridge.shown]'),
                         ['function', 'kept', false]);
  frame.port.onStateUpdated(null, { TopParentWndShowWindowNotify: [true] });
  assert.strictEqual(frame.page('DzBridge.shown'), true);
});

check('sessions', () => {
  const frame = runInFrame({});
  frame.page('s = DzBridge.createSession(); s.call("external.a")');
  assert.deepStrictEqual(frame.unload.get('session:7'), ['sessionReleased', [{ i: 7 }, 'unload']]);
  assert.strictEqual(frame.queries[0].request, '{"method":"external.a","args":[],"sessionId":7}');
  assert.strictEqual(frame.page('s.release("bye")'), true);
  assert.deepStrictEqual(frame.sent, [['sessionReleased', [{ i: 7 }, 'bye']]]);
  assert.strictEqual(frame.unload.has('session:7'), false);
  frame.page('DzBridge.notify("n"); DzBridge.sendMessage("m", DzBridge.int(3), 1.5, [true])');
  assert.deepStrictEqual(frame.sent.slice(1), [['notifymessage', ['n']],
                                               ['m', [{ i: 3 }, { d: 1.5 }, { l: [true] }]]]);
});

process.exit(failed ? 1 : 0);

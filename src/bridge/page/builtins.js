// The builtins the bridge uses, kept before any page script can replace them, and small helpers
// over them. The files of this folder are the body of one function of |port| (the engine's
// channel to the browser, include/cef_render_process_handler.h), in the order src/CMakeLists.txt
// lists them.
'use strict';
const g = globalThis;
const O = Object;
const defineProperty = O.defineProperty;
const keysOf = O.keys;
const hasOwn = (o, k) => O.prototype.hasOwnProperty.call(o, k);
const stringify = JSON.stringify;
const isArray = Array.isArray;
const isInteger = Number.isInteger;
const MapC = Map;
const SetC = Set;
const setTimeoutF = g.setTimeout;
const CustomEventC = g.CustomEvent;
const PromiseC = Promise;
const ErrorC = Error;
const wellFormed = port.wellFormed;
const report = port.reportError;
const invoke = port.invoke;
const isTop = port.isTopFrame;

const setOwn = (o, k, v) => {
  defineProperty(o, k, { value: v, enumerable: true, writable: true, configurable: true });
};
const defineHidden = (o, k, v) => {
  defineProperty(o, k, { value: v, enumerable: false, writable: true, configurable: true });
};
const tooLarge = (what) => new RangeError(what + ': the message is too large');

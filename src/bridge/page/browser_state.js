// What the host told this browser: the methods and context of its creation information and of
// "initalize_info", the user agent suffix, and whether the host's top window is shown
// ("TopParentWndShowWindowNotify"). Documents begun after those messages find them in
// port.retained.
let context = '';
let shown = null;
let appendedAgent = false;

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
const appendUserAgent = (suffix) => {
  try {
    const proto = O.getPrototypeOf(g.navigator);
    const descriptor = O.getOwnPropertyDescriptor(proto, 'userAgent');
    const base = descriptor && descriptor.get ? descriptor.get.call(g.navigator) : '';
    const value = base.length ? base + ' ' + suffix : suffix;
    defineProperty(g.navigator, 'userAgent', { get: () => value, configurable: true });
  } catch (e) {}
};
// The creation information: {object: [method, ...]}, or {methods: {...}, context,
// appendUserAgent}.
const applyCreation = (encoded) => {
  const creation = decode(encoded, false);
  if (!creation || typeof creation !== 'object') return;
  const form2 = creation.methods && typeof creation.methods === 'object' &&
                !isArray(creation.methods);
  addMethods(form2 ? creation.methods : creation);
  if (form2 && typeof creation.context === 'string') context = creation.context;
  if (form2 && typeof creation.appendUserAgent === 'string' &&
      creation.appendUserAgent.length && !appendedAgent) {
    appendedAgent = true;
    appendUserAgent(creation.appendUserAgent);
  }
};
const applyState = (extraInfo, retained) => {
  applyCreation(extraInfo);
  if (!retained || typeof retained !== 'object') return;
  const init = retained['initalize_info'];
  if (isArray(init)) applyInitialize(init);
  const shownArgs = retained['TopParentWndShowWindowNotify'];
  if (isArray(shownArgs) && typeof shownArgs[0] === 'boolean') shown = shownArgs[0];
};
port.onStateUpdated = applyState;

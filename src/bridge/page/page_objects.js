// The host's methods as page functions: window[objectName].method(...), "external" replacing
// the browser's own; the same methods bound to a session by sessions.js.
const methods = new MapC();  // object name -> Set of method names, in registration order
let methodsVersion = 0;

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
const methodsSnapshot = () => {
  const out = {};
  for (const entry of methods) setOwn(out, entry[0], Array.from(entry[1]));
  return out;
};

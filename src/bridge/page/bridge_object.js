// window.DzBridge: the page's view of the bridge (docs/page-api.md).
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
  if (!port.sendProcessMessage('notifymessage',
                               [wellFormed(text === undefined ? '' : String(text))]))
    throw tooLarge('DzBridge.notify');
});
defineHidden(bridge, 'sendMessage', function (name) {
  if (typeof name !== 'string' || !name.length)
    throw new TypeError('DzBridge.sendMessage: needs a message name');
  if (!port.sendProcessMessage(wellFormed(name),
                               encodeArgs(Array.prototype.slice.call(arguments, 1))))
    throw tooLarge('DzBridge.sendMessage');
});
defineHidden(bridge, 'int', makeInt);
defineHidden(bridge, 'double', makeDouble);
defineHidden(bridge, 'Error', DzBridgeError);
defineHidden(g, 'DzBridge', bridge);

applyState(port.extraInfo, port.retained);
if (!methods.has('external')) addMethods({ external: [] });

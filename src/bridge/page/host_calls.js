// Calls of host methods through the message router: one query per call, answered by the host's
// request callback, and subscriptions (persistent queries).
const router = port.router('cefQuery');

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
  get active() { return router.isPending(this.id); }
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

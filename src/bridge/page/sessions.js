// Sessions: a page-chosen id sent with every call made through the session, and a
// "sessionReleased" message when the page releases it or the document goes away.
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
    if (!port.sendProcessMessage('sessionReleased', [{ i: this.id }, note]))
      throw tooLarge('DzBridge session.release');
    this._released = true;
    sessions.delete(this.id);
    port.clearUnloadMessage('session:' + this.id);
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
    do { id = port.randomId(); } while (sessions.has(id));
  }
  const session = new Session(id);
  sessions.set(id, session);
  port.setUnloadMessage('session:' + id, 'sessionReleased', [{ i: id }, 'unload']);
  return session;
};

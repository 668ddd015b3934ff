// The bridge object's events. Events that come while the document is still being parsed wait
// until it has been (after the page's own DOMContentLoaded handlers), so that listeners of the
// page's scripts get them.
const bridge = new EventTarget();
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

#!/usr/bin/python3
"""What the engine's channel costs at best: Linux's own Chromium driven natively over its
DevTools pipe, with no Wine and no engine in between. Not a test; it prints its numbers.

  cdp_floor.py binding [queries]          a page binding call out to this program and a
                                          Runtime.evaluate answer back, one at a time and all
                                          in flight at once (default 2000 queries)
  cdp_floor.py paint [rounds] [w] [h]     a new page target to its first screencast picture
                                          showing the page (default 5 rounds, 800x600)
  cdp_floor.py key [rounds] [w] [h]       a key sent with Input.dispatchKeyEvent to the
                                          screencast picture (PNG) showing the page's answer:
                                          the least any view of headless Chromium can take
                                          (default 60 rounds, 800x600)

The Chromium is Debian's (`chromium` on PATH, or $DOZUREZU_CHROMIUM), headless, with a fresh
profile directory; it is killed and the directory removed however this program ends.
"""

import base64
import http.server
import json
import os
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

DEADLINE_S = 120  # the whole run; every read waits at most until then


class Chromium:
    """A headless Chromium speaking DevTools on fds 3 (commands in) and 4 (messages out)."""

    def __init__(self):
        binary = os.environ.get("DOZUREZU_CHROMIUM") or shutil.which("chromium")
        if not binary:
            raise SystemExit("no chromium on PATH (or set DOZUREZU_CHROMIUM)")
        self.profile = tempfile.mkdtemp(prefix="dz-cdp-floor.")
        to_chromium_r, self.to_chromium = os.pipe()
        self.from_chromium, from_chromium_w = os.pipe()
        args = [binary, "--headless", "--remote-debugging-pipe",
                "--user-data-dir=" + self.profile, "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-default-apps", "--no-default-browser-check",
                "--disable-crash-reporter", "--disable-breakpad", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses to run as root with its sandbox

        def child_fds():
            os.dup2(to_chromium_r, 3)
            os.dup2(from_chromium_w, 4)

        # A session of its own, so that its helper processes end with it.
        self.process = subprocess.Popen(args, preexec_fn=child_fds, pass_fds=(3, 4),
                                        start_new_session=True, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_chromium_r)
        os.close(from_chromium_w)
        self.buffer = b""
        self.next_id = 0
        self.deadline = time.monotonic() + DEADLINE_S

    def close(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        for fd in (self.to_chromium, self.from_chromium):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.to_chromium, data):]
        return self.next_id

    def receive(self):
        while b"\0" not in self.buffer:
            left = self.deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_chromium], [], [], left)[0]:
                raise SystemExit("no answer from Chromium in time")
            chunk = os.read(self.from_chromium, 1 << 20)
            if not chunk:
                raise SystemExit("Chromium closed its pipe")
            self.buffer += chunk
        message, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(message)

    def call(self, method, params=None, session=None, on_event=None):
        wanted = self.send(method, params, session)
        while True:
            message = self.receive()
            if message.get("id") == wanted:
                if "error" in message:
                    raise SystemExit("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if on_event:
                on_event(message)

    def open_page(self, url, width=800, height=600):
        target = self.call("Target.createTarget",
                           {"url": url, "newWindow": True, "background": True,
                            "width": width, "height": height})["targetId"]
        session = self.call("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["sessionId"]
        return target, session


BINDING_PAGE_SCRIPT = r"""
window.pending = new Map();
window.answer = (id, value) => { const done = pending.get(id); pending.delete(id); done(value); };
let lastId = 0;
window.query = () => new Promise(done => {
  const id = ++lastId; pending.set(id, done); hostCall(String(id)); });
window.measure = async (n) => {
  let start = performance.now();
  for (let i = 0; i < n; i++) await query();
  const oneAtATime = (performance.now() - start) / n;
  start = performance.now();
  await Promise.all(Array.from({length: n}, () => query()));
  const inFlight = (performance.now() - start) / n;
  return [oneAtATime, inFlight];
};
// One-way messages a few milliseconds apart, each with the page's time at sending.
window.notifyEvery = async (n, gapMs) => {
  for (let i = 0; i < n; i++) {
    hostCall('t:' + (performance.timeOrigin + performance.now()));
    await new Promise(done => setTimeout(done, gapMs));
  }
  return n;
};
"""


def measure_binding(chromium, queries):
    _, session = chromium.open_page("about:blank")
    chromium.call("Runtime.enable", None, session)
    chromium.call("Runtime.addBinding", {"name": "hostCall"}, session)
    chromium.call("Runtime.evaluate", {"expression": BINDING_PAGE_SCRIPT}, session)

    def answer(message):
        if message.get("method") == "Runtime.bindingCalled":
            chromium.send("Runtime.evaluate",
                          {"expression": "answer(%s, 'x')" % message["params"]["payload"]},
                          session)

    result = chromium.call("Runtime.evaluate",
                           {"expression": "measure(%d)" % queries, "awaitPromise": True,
                            "returnByValue": True}, session, on_event=answer)
    one, in_flight = result["result"]["value"]
    print("floor one at a time: %.3f ms per query (%d queries)" % (one, queries))
    print("floor in flight: %.4f ms per query (%d queries)" % (in_flight, queries))

    # The page's message on its own, as the bridge's notifications go (the same clock on both
    # sides: the page's time origin is wall-clock time).
    delays = []

    def heard(message):
        if message.get("method") == "Runtime.bindingCalled":
            payload = message["params"]["payload"]
            if payload.startswith("t:"):
                delays.append(time.time() * 1000 - float(payload[2:]))

    chromium.call("Runtime.evaluate", {"expression": "notifyEvery(500, 4)", "awaitPromise": True,
                                       "returnByValue": True}, session, on_event=heard)
    print("floor event: median %.3f ms (%d messages 4 ms apart, page to this program)"
          % (statistics.median(delays), len(delays)))


PAINT_PAGE = b"<html><body style='margin:0;background:#30a050'>first paint</body></html>"
PAINT_COLOUR = (0x30, 0xA0, 0x50)


def first_pixel(png):
    """The colour of a PNG's top-left pixel: of the first row's first pixel every filter
    leaves the stored bytes as they are (its left and upper neighbours count as zero)."""
    position, idat, header = 8, b"", None
    while position < len(png):
        length, kind = struct.unpack(">I4s", png[position:position + 8])
        body = png[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    if not header or header[8] != 8 or header[9] not in (2, 6):
        return None  # only 8-bit RGB or RGBA, which is what Chromium sends
    pixel_bytes = 3 if header[9] == 2 else 4
    row = zlib.decompressobj().decompress(idat, 1 + pixel_bytes)
    return tuple(row[1:4])


def near(colour, wanted, tolerance=12):
    return colour is not None and all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


class PageServer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAINT_PAGE)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(PAINT_PAGE)

    def log_message(self, *args):
        pass


def measure_paint(chromium, rounds, width, height):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PageServer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/first-paint.html" % server.server_address[1]
    try:
        # A page first, so that every round finds Chromium warm, as a browser created by the
        # engine after the first one does.
        chromium.open_page("about:blank", width, height)
        times = []
        for _ in range(rounds):
            start = time.monotonic()
            target, session = chromium.open_page(url, width, height)
            chromium.send("Page.startScreencast", {"format": "png", "everyNthFrame": 1}, session)
            while True:
                message = chromium.receive()
                if message.get("method") != "Page.screencastFrame":
                    continue
                params = message["params"]
                chromium.send("Page.screencastFrameAck", {"sessionId": params["sessionId"]},
                              session)
                if near(first_pixel(base64.b64decode(params["data"])), PAINT_COLOUR):
                    break
            times.append((time.monotonic() - start) * 1000)
            chromium.call("Target.closeTarget", {"targetId": target})
        print("native first frame: median %.1f ms, best %.1f ms (%d rounds, %dx%d)"
              % (statistics.median(times), min(times), rounds, width, height))
    finally:
        server.shutdown()
        server.server_close()


KEY_PAGE_SCRIPT = r"""
document.body.style.margin = '0';
document.body.style.background = 'rgb(32,64,96)';
window.presses = 0;
onkeydown = () => {
  presses++;
  document.body.style.background = presses % 2 ? 'rgb(224,160,32)' : 'rgb(32,64,96)';
};
"""


def measure_key(chromium, rounds, width, height):
    _, session = chromium.open_page("about:blank", width, height)
    for method, params in (("Page.enable", None), ("Runtime.enable", None),
                           ("Emulation.setDeviceMetricsOverride",
                            {"width": width, "height": height, "deviceScaleFactor": 1,
                             "mobile": False}),
                           ("Emulation.setFocusEmulationEnabled", {"enabled": True}),
                           ("Runtime.evaluate", {"expression": KEY_PAGE_SCRIPT})):
        chromium.call(method, params, session)
    chromium.send("Page.startScreencast",
                  {"format": "png", "everyNthFrame": 1, "sendLastFrame": True}, session)
    colours = [(32, 64, 96), (224, 160, 32)]

    def next_frame(until):
        """The colour of the next screencast picture, or None when none came in time."""
        while time.monotonic() < until:
            if b"\0" not in chromium.buffer and not select.select(
                    [chromium.from_chromium], [], [], max(0, until - time.monotonic()))[0]:
                return None
            message = chromium.receive()
            if message.get("method") == "Page.screencastFrame":
                params = message["params"]
                chromium.send("Page.screencastFrameAck", {"sessionId": params["sessionId"]},
                              session)
                return first_pixel(base64.b64decode(params["data"]))
        return None

    while next_frame(time.monotonic() + 1.0) is not None:
        pass  # the pictures of the start, until the page is at rest
    times = []
    key = {"windowsVirtualKeyCode": 32, "key": " ", "code": "Space"}
    for i in range(rounds):
        wanted = colours[(i + 1) % 2]
        start = time.monotonic()
        chromium.send("Input.dispatchKeyEvent", dict(key, type="rawKeyDown"), session)
        while True:
            colour = next_frame(start + 2.0)
            if colour is None or near(colour, wanted):
                break
        if colour is not None:
            times.append((time.monotonic() - start) * 1000)
        chromium.send("Input.dispatchKeyEvent", dict(key, type="keyUp"), session)
        end = time.monotonic() + 0.12 + (i % 7) * 0.0071
        while next_frame(end) is not None:
            pass
    print("native key to picture: median %.2f ms (%d of %d keys, %dx%d, headless, PNG)"
          % (statistics.median(times), len(times), rounds, width, height))


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "binding"
    numbers = [int(a) for a in sys.argv[2:]]
    if mode not in ("binding", "paint", "key"):
        raise SystemExit(__doc__)
    # A signal ends the run through the same clean-up as a normal end.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda number, frame: sys.exit(128 + number))
    chromium = Chromium()
    try:
        if mode == "binding":
            measure_binding(chromium, *(numbers[:1] or [2000]))
        elif mode == "key":
            measure_key(chromium, *(numbers + [60, 800, 600][len(numbers):])[:3])
        else:
            measure_paint(chromium, *(numbers + [5, 800, 600][len(numbers):])[:3])
    finally:
        chromium.close()


if __name__ == "__main__":
    main()

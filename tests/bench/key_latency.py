#!/usr/bin/python3
"""Key press to changed pixels on the X display: a native Chromium window beside the engine's
browser window, in one run on the same display. Not a test; it prints its numbers.

  key_latency.py WIDTH HEIGHT ROUNDS -- COMMAND...

First a non-headless Chromium (Debian's, `chromium` on PATH or $DOZUREZU_CHROMIUM) shows a page
that changes colour on every key press in a WIDTHxHEIGHT window at the screen's origin; then
COMMAND (tests/engine/browser/bench_key_latency.exe under Wine) shows the same page in a browser
window and prints "ready X Y", the screen point to watch. For each, ROUNDS times: a real key
press through the XTest extension, then the screen point is read back (XGetImage) until its
colour changes; the time in between is one figure. The lines COMMAND prints after "ready" (the
engine's own breakdown) are printed as they are.

Needs $DISPLAY and the X11 and XTest client libraries (libx11-6, libxtst6).
"""

import ctypes
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

KEY_PAGE = b"""<html><body style='margin:0;background:#204060'><script>
var presses = 0;
onkeydown = function() {
  presses++;
  document.body.style.background = presses % 2 ? '#e0a020' : '#204060';
};
</script></body></html>"""
CHANGE_TIMEOUT_S = 2.0  # a key press whose pixels do not change within this is not counted
START_TIMEOUT_S = 120


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte))]


class Display:
    """The X display: XTest input and reading back single screen pixels."""

    Z_PIXMAP = 2
    ALL_PLANES = 0xFFFFFFFF

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x11, xtst = self.x11, self.xtst
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        image_args = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                      ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = image_args
        x11.XGetSubImage.restype = ctypes.POINTER(XImage)
        x11.XGetSubImage.argtypes = image_args + [ctypes.POINTER(XImage), ctypes.c_int,
                                                  ctypes.c_int]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                           ctypes.c_ulong]
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_int, ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                              ctypes.c_ulong]
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("cannot open the X display %r" % os.environ.get("DISPLAY"))
        self.root = x11.XDefaultRootWindow(self.display)
        self.image = x11.XGetImage(self.display, self.root, 0, 0, 1, 1, self.ALL_PLANES,
                                   self.Z_PIXMAP)
        self.key = x11.XKeysymToKeycode(self.display, x11.XStringToKeysym(b"space"))

    def pixel(self, x, y):
        self.x11.XGetSubImage(self.display, self.root, x, y, 1, 1, self.ALL_PLANES, self.Z_PIXMAP,
                              self.image, 0, 0)
        data = self.image.contents.data
        return data[0], data[1], data[2]

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XSync(self.display, 0)

    def key_event(self, press):
        self.xtst.XTestFakeKeyEvent(self.display, self.key, 1 if press else 0, 0)
        self.x11.XFlush(self.display)

    def measure(self, x, y, rounds):
        """Milliseconds from each key press to the changed pixel at (x, y)."""
        self.click(x, y)
        time.sleep(0.5)
        figures = []
        for i in range(rounds):
            before = self.pixel(x, y)
            start = time.perf_counter()
            self.key_event(True)
            changed = False
            while time.perf_counter() - start < CHANGE_TIMEOUT_S:
                if self.pixel(x, y) != before:
                    changed = True
                    break
            elapsed = time.perf_counter() - start
            self.key_event(False)
            if changed:
                figures.append(elapsed * 1000)
            # Every phase of the display's frame clock, and the page at rest in between.
            time.sleep(0.12 + (i % 7) * 0.0071)
        return figures


def summary(label, figures, rounds):
    if not figures:
        return "%s: no key press changed the pixels (%d tried)" % (label, rounds)
    figures = sorted(figures)
    return "%s: median %.2f ms (p25 %.2f, p75 %.2f; %d of %d key presses)" % (
        label, statistics.median(figures), figures[len(figures) // 4],
        figures[3 * len(figures) // 4], len(figures), rounds)


def native(display, width, height, rounds):
    binary = os.environ.get("DOZUREZU_CHROMIUM") or shutil.which("chromium")
    if not binary:
        raise SystemExit("no chromium on PATH (or set DOZUREZU_CHROMIUM)")
    profile = tempfile.mkdtemp(prefix="dz-key-latency.")
    page = os.path.join(profile, "keys.html")
    with open(page, "wb") as f:
        f.write(KEY_PAGE)
    args = [binary, "--user-data-dir=" + profile, "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-default-apps", "--no-default-browser-check", "--disable-crash-reporter",
            "--disable-breakpad", "--window-position=0,0",
            "--window-size=%d,%d" % (width, height), "--app=file://" + page]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")  # Chromium refuses to run as root with its sandbox
    process = subprocess.Popen(args, start_new_session=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        x, y = width // 2, height // 2
        deadline = time.monotonic() + START_TIMEOUT_S
        while display.pixel(x, y) != (0x60, 0x40, 0x20):  # BGR of the page's first colour
            if time.monotonic() > deadline or process.poll() is not None:
                raise SystemExit("the native Chromium window did not show the page")
            time.sleep(0.1)
        time.sleep(0.5)
        return display.measure(x, y, rounds)
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        shutil.rmtree(profile, ignore_errors=True)


def ours(display, command, rounds):
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        line, deadline = b"", time.monotonic() + START_TIMEOUT_S
        while not line.startswith(b"ready"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
                raise SystemExit("the engine's window did not get ready")
            line = process.stdout.readline()
            if not line:
                raise SystemExit("the engine's program ended before it was ready")
        _, x, y = line.split()
        figures = display.measure(int(x), int(y), rounds)
        rest, _ = process.communicate(timeout=START_TIMEOUT_S)
        return figures, rest.decode(errors="replace")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    if len(sys.argv) < 6 or sys.argv[4] != "--":
        raise SystemExit(__doc__)
    width, height, rounds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    display = Display()
    native_figures = native(display, width, height, rounds)
    print(summary("native key to pixels %dx%d" % (width, height), native_figures, rounds),
          flush=True)
    our_figures, breakdown = ours(display, sys.argv[5:], rounds)
    print(summary("ours key to pixels %dx%d" % (width, height), our_figures, rounds))
    print(breakdown, end="")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The table of scripts/bench.sh: reads what each benchmark program printed and prints every
figure beside the figure it is compared with in the same run, their ratio and the goal.

  bench_table.py DIR

DIR holds, for every benchmark run NAME, NAME.out (its output) and NAME.status ("ok", or why
it failed). A figure a program did not print shows as "n/a"; a row of a program that failed
shows "failed".

The programs' output formats are known only to READERS below: when a program changes what it
prints, adjust its patterns there.
"""

import os
import re
import sys

NUMBER = r"([0-9]+(?:\.[0-9]+)?)"


def labelled(*patterns):
    """A reader taking each name's number from the last line matching its pattern (summaries
    follow the lines of single rounds)."""

    def read(text):
        found = {}
        for name, pattern in patterns:
            for line in text.splitlines():
                match = re.search(pattern, line)
                if match:
                    found[name] = float(match.group(1))
        return found

    return read


def sectioned(text):
    """bench_resource_handler: "<section heading>:" lines, then "  <source>  median N" lines;
    the numbers are named "<first word of the heading's subject>/<source>"."""
    found, section = {}, ""
    for line in text.splitlines():
        if not line.startswith(" "):
            heading = re.match(r"(Page|A 1-byte body|Body \S+)", line)
            section = heading.group(1) if heading else ""
            continue
        entry = re.match(r"\s+(.+?)\s+median\s+" + NUMBER, line)
        if entry and section:
            found[section + "/" + entry.group(1)] = float(entry.group(2))
    return found


READERS = {
    "bridge": labelled(
        ("bare one", r"sequential.*?bare router " + NUMBER + " ms"),
        ("bridge one", r"sequential.*?bridge " + NUMBER + " ms"),
        ("bare flight", r"(?:pipelined|in flight).*?bare router " + NUMBER + " ms"),
        ("bridge flight", r"(?:pipelined|in flight).*?bridge " + NUMBER + " ms"),
        ("event 6", r"event 6 delay.*?median " + NUMBER + " ms")),
    "floor": labelled(
        ("one", r"floor one at a time: " + NUMBER),
        ("flight", r"floor in flight: " + NUMBER),
        ("event", r"floor event: median " + NUMBER)),
    "frames": labelled(
        ("page", r"page animation frames:\s+" + NUMBER),
        ("received", r"pictures received:\s+" + NUMBER),
        ("painted", r"pictures painted:\s+" + NUMBER)),
    "still": labelled(
        ("psnr", r"still page PSNR: median " + NUMBER),
        ("exact", r"exact after motion: median " + NUMBER)),
    "keys": labelled(
        ("native", r"native key to pixels \S+: median " + NUMBER),
        ("ours", r"ours key to pixels \S+: median " + NUMBER),
        ("chromium", r"Chromium's frame arriving:\s+" + NUMBER),
        ("decode", r"decoding:\s+" + NUMBER)),
    "native keys": labelled(("picture", r"native key to picture: median " + NUMBER)),
    "resources": sectioned,
    "paint": labelled(
        ("first", r"first browser: creation to first paint " + NUMBER),
        ("later", r"later browsers: creation to first paint median " + NUMBER)),
    "native paint": labelled(("first", r"native first frame: median " + NUMBER)),
    "query flood": labelled(
        ("growth", r"FIGURE memory growth under the flood: " + NUMBER),
        ("before", r"FIGURE memory before the flood: " + NUMBER)),
    "connection flood": labelled(
        ("under", r"FIGURE threads under the flood: " + NUMBER),
        ("before", r"FIGURE threads before the flood: " + NUMBER)),
    "log": labelled(
        ("logger", r"logger: " + NUMBER + " us per line"),
        ("bare", r"bare write and flush: " + NUMBER + " us per line")),
    "patterns": labelled(
        ("counted", r"counted-repeat pattern: median " + NUMBER + " ms"),
        ("names", r"host-name pattern: median " + NUMBER + " ms"),
        ("plain", r"plain pattern: median " + NUMBER + " ms"),
        ("std::regex", r"counted-repeat pattern, std::regex: " + NUMBER + " ms"),
        ("worst", r"made to cost the most: median " + NUMBER + " ms")),
}


def reader_of(run):
    """Runs of one program at several sizes share its reader: "frames 800x600" -> "frames",
    "native keys 800x600" -> "native keys"."""
    for name in sorted(READERS, key=len, reverse=True):
        if run == name or run.startswith(name + " "):
            return READERS[name]
    raise KeyError(run)


# Every row: label, (run, name) of the figure, unit, label and (run, name[, factor]) of the
# figure it is compared with, goal text, and the goal: (what it bounds, "<=" or ">=", limit)
# where what is "ratio" or "figure", or None when no goal is set.
def at_most(limit):
    return ("ratio", "<=", limit)


def figure_at_most(limit):
    return ("figure", "<=", limit)


def figure_at_least(limit):
    return ("figure", ">=", limit)


def at_least(limit):
    return ("ratio", ">=", limit)


ROWS = [
    ("bridge, one at a time", ("bridge", "bridge one"), "ms",
     "native floor", ("floor", "one"), "<= 1.5x", at_most(1.5)),
    ("bridge, all in flight, per query", ("bridge", "bridge flight"), "ms",
     "native floor", ("floor", "flight"), "<= 2.5x", at_most(2.5)),
    ("bridge, one at a time", ("bridge", "bridge one"), "ms",
     "bare router", ("bridge", "bare one"), "<= 1.15x", at_most(1.15)),
    ("bridge, all in flight, per query", ("bridge", "bridge flight"), "ms",
     "bare router", ("bridge", "bare flight"), "<= 1.15x", at_most(1.15)),
    ("event 6 delay, median", ("bridge", "event 6"), "ms",
     "native floor", ("floor", "event"), "<= 1 ms", figure_at_most(1.0)),
]
for size in ("800x600", "1280x720", "1920x1080"):
    ROWS.append(("frames painted per s, " + size, ("frames " + size, "painted"), "fps",
                 "page's own", ("frames " + size, "page"), ">= 30 fps", figure_at_least(30)))
# In motion the window paints every picture Chromium sends, lossy ones where lossless would
# cost more than the motion is worth (the page of random pixels).
for run in ("frames 1920x1080", "frames 1920x1080 noise"):
    ROWS.append(("pictures painted per s in motion, " + run[len("frames "):], (run, "painted"),
                 "fps", "Chromium sent", (run, "received"), ">= 0.95x", at_least(0.95)))
# PSNR 1000 stands for identical pictures (an infinite PSNR).
ROWS += [
    ("still page PSNR against Chromium's screenshot", ("still", "psnr"), "dB",
     "none", ("still", "none"), ">= 50 dB", figure_at_least(50)),
    ("exact picture after the last lossy one", ("still", "exact"), "ms",
     "none", ("still", "none"), "<= 300 ms", figure_at_most(300)),
]
for size in ("800x600", "1920x1080"):
    run = "keys " + size
    ROWS += [
        ("key press to changed pixels, " + size, (run, "ours"), "ms",
         "native Chromium window", (run, "native"), "<= 2x", at_most(2.0)),
        ("  headless Chromium's own picture of a key", ("native keys " + size, "picture"), "ms",
         "native Chromium window", (run, "native"), "none set", None),
        ("  of ours: Chromium's frame arriving", (run, "chromium"), "ms",
         "headless floor", ("native keys " + size, "picture"), "none set", None),
        ("  of ours: decoding", (run, "decode"), "ms",
         "ours in all", (run, "ours"), "none set", None),
    ]
for source in ("resource handler", "scheme factory (http domain)",
               "scheme factory (custom scheme)"):
    ROWS.append(("page load, " + source, ("resources", "Page/" + source), "ms",
                 "network", ("resources", "Page/network (local HTTP server)"), "<= 1.2x",
                 at_most(1.2)))
# The goal is for streamed answers; a whole one is sent in one piece.
for source, streamed in (("resource handler, streamed", True), ("resource handler, whole", False),
                         ("scheme factory, streamed", True)):
    ROWS.append(("1 MB body, " + source, ("resources", "Body /1mb.bin/" + source), "MB/s",
                 "network", ("resources", "Body /1mb.bin/network (local HTTP server)"),
                 ">= 100 MB/s" if streamed else "none set",
                 figure_at_least(100) if streamed else None))
ROWS += [
    ("creation to first paint", ("paint", "later"), "ms",
     "native Chromium", ("native paint", "first"), "<= 2x", at_most(2.0)),
    ("first browser's creation to paint", ("paint", "first"), "ms",
     "later browsers", ("paint", "later"), "none set", None),
    ("logger, per line", ("log", "logger"), "us",
     "fwrite+fflush", ("log", "bare"), "<= 1.5x", at_most(1.5)),
    ("1M-char URL, counted-repeat pattern", ("patterns", "counted"), "ms",
     "std::regex (before)", ("patterns", "std::regex"), "<= 50 ms", figure_at_most(50)),
    ("1M-char URL, host-name pattern", ("patterns", "names"), "ms",
     "plain pattern", ("patterns", "plain"), "<= 50 ms", figure_at_most(50)),
    ("2 MB URL made to cost the most, until refused", ("patterns", "worst"), "ms",
     "plain pattern, 1M", ("patterns", "plain"), "<= 250 ms", figure_at_most(250)),
    # The bound of what a page that floods the bridge can make the host hold: the browser's
    # budget for waiting requests (64 MiB) and the engine's work on the few longest messages the
    # page's flow bound lets through at once.
    ("host memory growth, page flooding the bridge", ("query flood", "growth"), "MiB",
     "host before", ("query flood", "before"), "<= 512 MiB", figure_at_most(512)),
    ("host threads, 4000 idle connections", ("connection flood", "under"), "",
     "before", ("connection flood", "before"), "<= 40", figure_at_most(40)),
]


class Results:
    def __init__(self, directory):
        self.directory = directory
        self.cache = {}

    def status(self, run):
        try:
            with open(os.path.join(self.directory, run + ".status")) as f:
                return f.read().strip() or "failed"
        except OSError:
            return "not run"

    def figure(self, reference):
        """The number, "failed" (or another reason) when its run did not succeed, or None."""
        run, name = reference[0], reference[1]
        status = self.status(run)
        if status != "ok":
            return status
        if run not in self.cache:
            try:
                with open(os.path.join(self.directory, run + ".out"), errors="replace") as f:
                    self.cache[run] = reader_of(run)(f.read())
            except OSError:
                self.cache[run] = {}
        value = self.cache[run].get(name)
        return None if value is None else value * (reference[2] if len(reference) > 2 else 1)


def text_of(value, unit=""):
    if value is None:
        return "n/a"
    if isinstance(value, str):
        return value
    digits = 0 if value >= 100 else 1 if value >= 10 else 3 if value >= 0.1 else 4
    return ("%.*f %s" % (digits, value, unit)).strip()


def met(goal, figure, compared, ratio):
    """ "yes", "NO", "failed" when a figure the goal needs comes from a failed run, or "n/a"."""
    if goal is None:
        return "n/a"
    what, sense, limit = goal
    needed = (figure,) if what == "figure" else (figure, compared)
    if any(isinstance(value, str) for value in needed):
        return "failed"
    value = figure if what == "figure" else ratio
    if value is None:
        return "n/a"
    return "yes" if (value <= limit if sense == "<=" else value >= limit) else "NO"


def main():
    results = Results(sys.argv[1])
    lines = [("figure", "value", "compared with", "value", "ratio", "goal", "met")]
    for label, reference, unit, other_label, other, goal_text, goal in ROWS:
        figure, compared = results.figure(reference), results.figure(other)
        ratio = None
        if isinstance(figure, float) and isinstance(compared, float) and compared > 0:
            ratio = figure / compared
        lines.append((label, text_of(figure, unit), other_label, text_of(compared, unit),
                      "n/a" if ratio is None else "%.2fx" % ratio, goal_text,
                      met(goal, figure, compared, ratio)))
    widths = [max(len(line[i]) for line in lines) for i in range(len(lines[0]))]
    for number, line in enumerate(lines):
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
        if number == 0:
            print("  ".join("-" * width for width in widths))


if __name__ == "__main__":
    main()

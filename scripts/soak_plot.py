#!/usr/bin/env python3
"""Draws the SAMPLE lines of a soak_host run into a small PNG: one panel per measure, the time
in seconds along the bottom. Standard library only.

usage: soak_plot.py <soak.log> <soak.png>
"""
import re
import struct
import sys
import zlib

PANELS = [
    ("private_kb", "HOST PRIVATE MB", 1 / 1024.0),
    ("rss_kb", "HOST RESIDENT MB", 1 / 1024.0),
    ("chromium_rss_kb", "CHROMIUM PSS MB", 1 / 1024.0),
    ("chromium_procs", "CHROMIUM PROCESSES", 1.0),
    ("pending", "PENDING QUERIES", 1.0),
    ("handles", "HOST HANDLES", 1.0),
]

# 5x7 glyphs, one string of 7 rows of 5 bits per character.
FONT = {
    "0": "01110100011001110101110011000101110", "1": "00100011000010000100001000010001110",
    "2": "01110100010000100010001000100011111", "3": "11111000100010000010000011000101110",
    "4": "00010001100101010010111110001000010", "5": "11111100001111000001000011000101110",
    "6": "00110010001000011110100011000101110", "7": "11111000010001000100010000100001000",
    "8": "01110100011000101110100011000101110", "9": "01110100011000101111000010001001100",
    "A": "01110100011000111111100011000110001", "B": "11110100011000111110100011000111110",
    "C": "01110100011000010000100001000101110", "D": "11100100101000110001100011001011100",
    "E": "11111100001000011110100001000011111", "G": "01110100011000010111100011000101111",
    "H": "10001100011000111111100011000110001", "I": "01110001000010000100001000010001110",
    "K": "10001100101010011000101001001010001", "L": "10000100001000010000100001000011111",
    "M": "10001110111010110101100011000110001", "N": "10001100011100110101100111000110001",
    "O": "01110100011000110001100011000101110", "P": "11110100011000111110100001000010000",
    "Q": "01110100011000110001101011001001101", "R": "11110100011000111110101001001010001",
    "S": "01111100001000001110000010000111110", "T": "11111001000010000100001000010000100",
    "U": "10001100011000110001100011000101110", "V": "10001100011000110001100010101000100",
    "X": "10001100010101000100010101000110001", "Y": "10001100010101000100001000010000100",
    ".": "00000000000000000000000000110001100", "-": "00000000000000011111000000000000000",
    " ": "0" * 35, "S_": "0" * 35,
}

WIDTH, PANEL_HEIGHT, MARGIN = 640, 110, 44
BACKGROUND, INK, GRID, LINE = (255, 255, 255), (40, 40, 40), (220, 220, 220), (40, 90, 200)


def read_samples(path):
    samples = []
    with open(path, encoding="utf-8", errors="replace") as log:
        for line in log:
            if "SAMPLE " not in line:
                continue
            fields = dict(re.findall(r"(\w+)=(-?\d+)", line.split("SAMPLE ", 1)[1]))
            samples.append({k: int(v) for k, v in fields.items()})
    return samples


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[BACKGROUND] * width for _ in range(height)]

    def dot(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def line(self, x0, y0, x1, y1, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            self.dot(round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps), colour)

    def text(self, x, y, text, colour=INK):
        for char in text.upper():
            glyph = FONT.get(char, FONT[" "])
            for row in range(7):
                for col in range(5):
                    if glyph[row * 5 + col] == "1":
                        self.dot(x + col, y + row, colour)
            x += 6

    def png(self):
        raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in self.pixels)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def number(value):
    return f"{value:.1f}" if abs(value) < 100 and value != int(value) else str(int(round(value)))


def main():
    samples = read_samples(sys.argv[1])
    if not samples:
        sys.exit("no SAMPLE lines in " + sys.argv[1])
    canvas = Canvas(WIDTH, PANEL_HEIGHT * len(PANELS) + 20)
    t_end = max(s.get("t", 0) for s in samples) or 1
    for index, (key, title, scale) in enumerate(PANELS):
        top = index * PANEL_HEIGHT + 14
        bottom = top + PANEL_HEIGHT - 30
        left, right = MARGIN, WIDTH - 12
        values = [s.get(key, 0) * scale for s in samples]
        low, high = min(values), max(values)
        if high == low:
            high = low + 1
        canvas.text(left, top - 11, title)
        canvas.text(2, top, number(high))
        canvas.text(2, bottom - 6, number(low))
        for y in (top, bottom):
            canvas.line(left, y, right, y, GRID)
        canvas.line(left, top, left, bottom, INK)
        canvas.line(left, bottom, right, bottom, INK)
        points = [(left + (right - left) * s.get("t", 0) / t_end,
                   bottom - (bottom - top) * (v - low) / (high - low))
                  for s, v in zip(samples, values)]
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            canvas.line(round(x0), round(y0), round(x1), round(y1), LINE)
        for x, y in points:
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    canvas.dot(round(x) + dx, round(y) + dy, LINE)
        canvas.text(right - 6 * len(str(t_end)) - 6, bottom + 4, f"{t_end} S")
    with open(sys.argv[2], "wb") as out:
        out.write(canvas.png())


if __name__ == "__main__":
    main()

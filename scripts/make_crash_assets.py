#!/usr/bin/env python3
"""Draws the two pictures of the crash page window into assets/.

  crash_picture.png   160 x 90, 24-bit: a broken browser window with the caption
                      "矮油，崩溃啦!" (resource PNG 105); it fits above the reload button, whose
                      top edge is 50 pixels below the middle of the centred picture
  reload_button.bmp   64 x 16, 24-bit: the white text "重新加载" on blue (resource BITMAP 106)

Needs Pillow (Debian: python3-pil) and a CJK font (fonts-noto-cjk or fonts-wqy-microhei).
Usage: make_crash_assets.py [output directory]   (default: <repository>/assets)
"""

import os
import sys

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:
    sys.exit("make_crash_assets.py: Pillow is missing (apt-get install python3-pil)")

# The crash window fills its client area with this colour; the button's corners use it so the
# rounded face blends in whether or not the corner colour is treated as transparent.
PAGE_BACKGROUND = (0xE7, 0xEF, 0xF4)
CARD = (0xFF, 0xFF, 0xFF)
CARD_BORDER = (0xB4, 0xC4, 0xD0)
INK = (0x5A, 0x6B, 0x7A)
ACCENT = (0xE0, 0x5A, 0x4F)
BUTTON_BLUE = (0x2D, 0x7B, 0xD8)
WHITE = (0xFF, 0xFF, 0xFF)

# The crash window centres the picture and puts the button's top edge 50 pixels below the
# middle: a picture taller than 100 pixels would reach under the button.
PICTURE_WIDTH = 160
PICTURE_HEIGHT = 90

CAPTION = "矮油，崩溃啦!"
BUTTON_TEXT = "重新加载"

FONT_CANDIDATES = [
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
]


def cjk_font(size):
    for path in FONT_CANDIDATES:
        if os.path.exists(path):
            # Index 2 of the Noto collection is the Simplified Chinese face; WenQuanYi has it first.
            index = 2 if "Noto" in path else 0
            return ImageFont.truetype(path, size, index=index)
    sys.exit("make_crash_assets.py: no CJK font found (apt-get install fonts-noto-cjk)")


def centred_text(draw, box, text, font, fill):
    left, top, right, bottom = draw.textbbox((0, 0), text, font=font)
    x = box[0] + (box[2] - box[0] - (right - left)) // 2 - left
    y = box[1] + (box[3] - box[1] - (bottom - top)) // 2 - top
    draw.text((x, y), text, font=font, fill=fill)


def crash_picture():
    image = Image.new("RGB", (PICTURE_WIDTH, PICTURE_HEIGHT), CARD)
    draw = ImageDraw.Draw(image)
    # A one-pixel frame: the picture's extent is visible on the page background.
    draw.rectangle((0, 0, PICTURE_WIDTH - 1, PICTURE_HEIGHT - 1), outline=CARD_BORDER)

    # A small browser window with a title bar and a crack through it.
    window = (54, 8, 106, 54)
    draw.rounded_rectangle(window, radius=5, fill=PAGE_BACKGROUND, outline=INK, width=2)
    draw.rectangle((56, 10, 104, 18), fill=INK)
    for i, x in enumerate((61, 66, 71)):
        draw.ellipse((x - 2, 12, x + 2, 16), fill=ACCENT if i == 0 else PAGE_BACKGROUND)
    draw.line([(86, 19), (81, 29), (88, 36), (82, 45), (86, 53)], fill=ACCENT, width=2)

    # Crossed-out eyes and a frown.
    for cx in (69, 93):
        draw.line([(cx - 3, 25), (cx + 3, 31)], fill=INK, width=2)
        draw.line([(cx - 3, 31), (cx + 3, 25)], fill=INK, width=2)
    draw.arc((69, 37, 93, 53), start=200, end=340, fill=INK, width=2)

    centred_text(draw, (1, 58, PICTURE_WIDTH - 1, PICTURE_HEIGHT - 4), CAPTION, cjk_font(16), INK)
    return image


def reload_button():
    image = Image.new("RGB", (64, 16), PAGE_BACKGROUND)
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle((0, 0, 63, 15), radius=3, fill=BUTTON_BLUE)
    centred_text(draw, (0, 0, 64, 16), BUTTON_TEXT, cjk_font(12), WHITE)
    return image


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "assets")
    os.makedirs(out_dir, exist_ok=True)
    picture = crash_picture()
    picture.save(os.path.join(out_dir, "crash_picture.png"), "PNG", optimize=True)
    reload_button().save(os.path.join(out_dir, "reload_button.bmp"), "BMP")
    print(f"wrote crash_picture.png and reload_button.bmp to {out_dir}")


if __name__ == "__main__":
    main()

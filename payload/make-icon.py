#!/usr/bin/env python3
"""Draws HI.ico, the icon of ZORP 2.2: a white Z on a blue rounded square.

The file holds one 128x128 32-bit image stored as a DIB (BITMAPINFOHEADER,
BGRA pixels bottom-up, then the 1-bit AND mask), which is what the shell
reads in every Windows version and makes the file exactly 67,646 bytes.

Everything is computed with integers, so the output is the same on every
machine and Python version:   python3 payload/make-icon.py [output.ico]
(HI.ico beside this script by default).
"""

import argparse
import struct
from pathlib import Path

SIZE = 128
SUB = 4  # samples per pixel along each axis, for smooth edges

# The rounded square, in pixels.
MARGIN = 4
RADIUS = 24

# The Z, in pixels: two bars joined by a slanted stroke.
Z_LEFT, Z_RIGHT = 32, 96
Z_TOP, Z_BOTTOM = 30, 98
BAR = 16          # height of the two bars
STROKE = 13       # half the horizontal width of the slanted stroke
SHADOW = 3        # offset of the Z's shadow, right and down

TOP_COLOUR = (0x3A, 0x8D, 0xF2)     # RGB at the top of the square
BOTTOM_COLOUR = (0x12, 0x3C, 0x9C)  # RGB at the bottom
SHADOW_COLOUR = (0x0A, 0x1E, 0x4E)
Z_COLOUR = (0xFF, 0xFF, 0xFF)


def in_square(x, y):
    """x, y in sample units; true inside the rounded square."""
    lo, hi = MARGIN * SUB, (SIZE - MARGIN) * SUB
    r = RADIUS * SUB
    if not (lo <= x < hi and lo <= y < hi):
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_z(x, y):
    """x, y in sample units; true inside the Z."""
    left, right = Z_LEFT * SUB, Z_RIGHT * SUB
    top, bottom = Z_TOP * SUB, Z_BOTTOM * SUB
    if not (top <= y < bottom and left <= x < right):
        return False
    if y < top + BAR * SUB or y >= bottom - BAR * SUB:
        return True
    # The stroke's centre runs from the top bar's right end to the bottom
    # bar's left end; compare scaled by the height to stay in integers.
    start, end = right - STROKE * SUB, left + STROKE * SUB
    height = bottom - top
    centre_times_height = start * height + (end - start) * (y - top)
    return abs(x * height - centre_times_height) <= STROKE * SUB * height


def background(y):
    """The square's colour at sample row y: a vertical gradient."""
    span = SIZE * SUB - 1
    return tuple((t * (span - y) + b * y) // span for t, b in zip(TOP_COLOUR, BOTTOM_COLOUR))


def pixel(px, py):
    """(r, g, b, a) of pixel px, py (top-down), averaged over its samples."""
    covered = 0
    total = [0, 0, 0]
    for sy in range(SUB):
        for sx in range(SUB):
            x, y = px * SUB + sx, py * SUB + sy
            if not in_square(x, y):
                continue
            covered += 1
            if in_z(x, y):
                colour = Z_COLOUR
            elif in_z(x - SHADOW * SUB, y - SHADOW * SUB):
                colour = SHADOW_COLOUR
            else:
                colour = background(y)
            for i in range(3):
                total[i] += colour[i]
    if covered == 0:
        return (0, 0, 0, 0)
    r, g, b = ((c + covered // 2) // covered for c in total)
    return (r, g, b, (255 * covered + SUB * SUB // 2) // (SUB * SUB))


def icon_bytes():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # a DIB stores the bottom row first
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
        # The AND mask marks fully transparent pixels for readers that ignore alpha.
        bits = 0
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits |= 1 << (SIZE - 1 - x)
        mask += bits.to_bytes(SIZE // 8, "big")

    # The DIB's height counts the colour rows and the mask rows together.
    dib = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = dib + pixels + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return header + entry + image


def main():
    parser = argparse.ArgumentParser(description="Draws HI.ico, the icon of ZORP 2.2.")
    parser.add_argument("output", nargs="?", type=Path, default=Path(__file__).with_name("HI.ico"),
                        help="the icon file to write (default: HI.ico beside this script)")
    out = parser.parse_args().output
    data = icon_bytes()
    assert len(data) == 67646, len(data)
    out.write_bytes(data)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Saves the whole X display ($DISPLAY) as a PNG file.

    screenshot.py OUTPUT.png

xwd takes the picture; the conversion from its format to PNG is done here, so
that no image library is needed.
"""
import struct
import subprocess
import sys
import zlib


def _shift_of(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift


def xwd_to_rgb(data):
    """Width, height and the 8-bit RGB bytes of a TrueColor xwd picture."""
    fields = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format = fields[0], fields[1], fields[2]
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError("unsupported xwd picture (version %d, format %d, %d bits a pixel)"
                         % (version, pixmap_format, bits_per_pixel))
    pixels = data[header_size + 12 * ncolors:]
    if len(pixels) < height * bytes_per_line:
        raise ValueError("the xwd picture is cut short")
    step = bits_per_pixel // 8
    # The byte of each pixel that carries each channel, by the masks.
    lanes = []
    for mask in masks:
        shift = _shift_of(mask)
        if mask >> shift != 0xFF or shift % 8:
            raise ValueError("unsupported channel mask %#x" % mask)
        lane = shift // 8
        lanes.append(lane if byte_order == 0 else step - 1 - lane)
    rgb = bytearray(width * height * 3)
    for y in range(height):
        row = pixels[y * bytes_per_line: y * bytes_per_line + width * step]
        out = memoryview(rgb)[y * width * 3: (y + 1) * width * 3]
        for channel, lane in enumerate(lanes):
            out[channel::3] = row[lane::step]
    return width, height, bytes(rgb)


def png_bytes(width, height, rgb):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    stride = width * 3
    raw = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def crop(width, height, rgb, box):
    """The part (left, top, width, height) of a picture, within its bounds."""
    left, top = min(box[0], width), min(box[1], height)
    right, bottom = min(left + box[2], width), min(top + box[3], height)
    rows = (rgb[(y * width + left) * 3:(y * width + right) * 3] for y in range(top, bottom))
    return right - left, bottom - top, b"".join(rows)


def save(path, box=None):
    """Takes the display's picture, or the part `box` of it, into `path`;
    raises on failure."""
    picture = subprocess.run(["xwd", "-root", "-silent"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, check=True, timeout=60).stdout
    width, height, rgb = xwd_to_rgb(picture)
    if box:
        width, height, rgb = crop(width, height, rgb, box)
    with open(path, "wb") as out:
        out.write(png_bytes(width, height, rgb))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: screenshot.py OUTPUT.png")
    save(sys.argv[1])

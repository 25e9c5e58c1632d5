#!/usr/bin/env python3
"""Writes the installer's icon resource file from the icon payload.

    png-icon.py INPUT.ico OUTPUT.ico

Every 32-bit image with an alpha channel is stored as a PNG entry (Windows
Vista and later read them), which holds the same pixels in a small fraction
of the room of the uncompressed DIB. Every other image (already PNG, fewer
colours, or 32-bit with an empty alpha channel, which the shell draws through
its AND mask) is kept byte for byte.

Only the standard library is used, and every choice below depends on the
input alone, so the output is the same bytes on every build machine.
"""

import struct
import sys
import zlib
from pathlib import Path

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered(kind, row, previous, bpp):
    """One PNG scanline under filter `kind` (0 none, 1 sub, 2 up, 3 average, 4 Paeth)."""
    out = bytearray([kind])
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = previous[i]
        c = previous[i - bpp] if i >= bpp else 0
        predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
        out.append((x - predictor) & 0xFF)
    return bytes(out)


def png_rgba(width, height, rows):
    """A PNG of 8-bit RGBA rows (top row first).

    Each row takes the filter whose output has the smallest sum of absolute
    differences (the usual heuristic); the whole is then compressed as
    tightly as zlib can, and the smaller of that and the one-filter-for-all
    variants is kept."""
    bpp = 4
    candidates = []
    per_row = []
    previous = bytes(width * bpp)
    for row in rows:
        options = [filtered(kind, row, previous, bpp) for kind in range(5)]
        per_row.append(min(options, key=lambda line: sum(v if v < 128 else 256 - v for v in line[1:])))
        previous = row
    candidates.append(b"".join(per_row))
    for kind in range(5):
        previous = bytes(width * bpp)
        lines = []
        for row in rows:
            lines.append(filtered(kind, row, previous, bpp))
            previous = row
        candidates.append(b"".join(lines))
    idat = min((zlib.compress(data, 9) for data in candidates), key=len)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return PNG_SIGNATURE + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")


def as_png(image):
    """The image as PNG when it is a 32-bit DIB with alpha, else None."""
    if image.startswith(PNG_SIGNATURE) or len(image) < 40:
        return None
    header_size, width, double_height, planes, bits, compression = struct.unpack_from("<IiiHHI", image, 0)
    if header_size != 40 or bits != 32 or compression != 0 or width <= 0 or double_height <= 0:
        return None
    height = double_height // 2
    stride = width * 4
    pixels = image[header_size:header_size + stride * height]
    if len(pixels) != stride * height or not any(pixels[3::4]):
        return None
    rows = []
    for y in reversed(range(height)):  # a DIB stores the bottom row first
        bgra = pixels[y * stride:(y + 1) * stride]
        rgba = bytearray(stride)
        rgba[0::4], rgba[1::4], rgba[2::4], rgba[3::4] = bgra[2::4], bgra[1::4], bgra[0::4], bgra[3::4]
        rows.append(bytes(rgba))
    return png_rgba(width, height, rows)


def convert(data):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if (reserved, kind) != (0, 1) or count == 0:
        raise SystemExit("not an icon file")
    entries, images = [], []
    for i in range(count):
        width, height, colours, zero, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        image = data[offset:offset + size]
        if len(image) != size:
            raise SystemExit(f"icon image {i + 1} runs past the end of the file")
        png = as_png(image)
        if png is not None:
            image, planes, bits = png, 1, 32
        entries.append((width, height, colours, zero, planes, bits))
        images.append(image)
    out = bytearray(struct.pack("<HHH", 0, 1, count))
    offset = 6 + 16 * count
    for entry, image in zip(entries, images):
        out += struct.pack("<BBBBHHII", *entry, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__.strip().splitlines()[2].strip())
    source, target = Path(sys.argv[1]), Path(sys.argv[2])
    target.write_bytes(convert(source.read_bytes()))


if __name__ == "__main__":
    main()

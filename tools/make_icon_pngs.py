#!/usr/bin/env python3
"""Writes the desktop icons (PNG, several sizes) from the window icon resources/typhalor.ico.

    python3 tools/make_icon_pngs.py resources/typhalor.ico packaging/icons/

The icon is pixel art of 32 x 32, so larger sizes are scaled by whole pixels. The PNGs are
committed; run this again only after changing the icon.
"""
import struct
import sys
import zlib
from pathlib import Path


def read_ico(path):
    data = Path(path).read_bytes()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1 or count < 1:
        sys.exit("%s: not an icon file" % path)
    width, height, _, _, _, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6)
    width = width or 256
    height = height or 256
    header = struct.unpack_from("<IiiHHI", data, offset)
    if header[4] != 32 or header[5] != 0:
        sys.exit("%s: only uncompressed 32-bit icons are read" % path)
    pixels = data[offset + header[0]:]
    rows = []
    for y in range(height):  # bottom-up BGRA
        row = pixels[(height - 1 - y) * width * 4:(height - y) * width * 4]
        rows.append([(row[x * 4 + 2], row[x * 4 + 1], row[x * 4], row[x * 4 + 3])
                     for x in range(width)])
    return rows


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    Path(path).write_bytes(png)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    rows = read_ico(sys.argv[1])
    out = Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    for size in (32, 64, 128, 256):
        k = size // len(rows)
        scaled = [[px for px in row for _ in range(k)] for row in rows for _ in range(k)]
        write_png(out / ("typhalor-%d.png" % size), scaled)


if __name__ == "__main__":
    main()

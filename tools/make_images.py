#!/usr/bin/env python3
"""Writes the program's own cursor and icon files from the pixel art below.

    python3 tools/make_images.py resources/

HAND-M.CUR: the pointing hand shown over buttons (hotspot at the fingertip).
drag.ico:   the pointer shown while a job-list entry is dragged.
typhalor.ico: the window icon.
The files are committed; run this again only after changing the art.
"""
import struct
import sys
from pathlib import Path

HAND = """
.......##.......................
......#oo#......................
......#oo#......................
......#oo#......................
......#oo#......................
......#oo###....................
......#oo#oo###.................
......#oo#oo#oo##...............
......#oo#oo#oo#o#..............
...##.#oo#oo#oo#oo#.............
..#oo##oooooooooooo#............
..#ooo#ooooooooooooo#...........
...#oo#ooooooooooooo#...........
...#oooooooooooooooo#...........
....#ooooooooooooooo#...........
....#oooooooooooooo#............
.....#ooooooooooooo#............
.....#oooooooooooo#.............
......#ooooooooooo#.............
......#ooooooooooo#.............
......#############.............
"""

DRAG = """
##..............................
#o#.............................
#oo#............................
#ooo#...........................
#oooo#..........................
#ooooo#.........................
#oooooo#........................
#ooooooo#.......................
#oooooooo#......................
#ooooo#####.....................
#oo#oo#.........................
#o#.#oo#........................
##..#oo#........................
.....#oo#.......................
.....#oo#..#####################
......##...#bbbbbbbbbbbbbbbbbbb#
...........#b#################b#
...........#b#ooooooooooooooo#b#
...........#b#o###o####o##ooo#b#
...........#b#ooooooooooooooo#b#
...........#b#o#####o###o##oo#b#
...........#b#ooooooooooooooo#b#
...........#b#################b#
...........#bbbbbbbbbbbbbbbbbbb#
...........#####################
"""

ICON = """
################################
#tttttttttttttttttttttttttttttt#
#tttttttttttttttttttttttttttttt#
#ttoooooooooooooooooooooooooott#
#ttoooooooooooooooooooooooooott#
#ttoooooooooooooooooooooooooott#
#tttttttttttooooooootttttttttttt
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttooooooootttttttttt#
#tttttttttttttttttttttttttttttt#
#tttttttttttttttttttttttttttttt#
################################
"""

PALETTE = {
    ".": (0, 0, 0, 0),
    "#": (0, 0, 0, 255),
    "o": (255, 255, 255, 255),
    "b": (40, 90, 200, 255),
    "t": (30, 110, 190, 255),
}


def pixels(art, size=32):
    rows = [r for r in art.strip("\n").split("\n")]
    grid = []
    for y in range(size):
        row = rows[y] if y < len(rows) else ""
        grid.append([PALETTE.get(row[x], PALETTE["#"]) if x < len(row) else PALETTE["."]
                     for x in range(size)])
    return grid


def image_entry(grid):
    """A 32-bit BMP as stored in ICO/CUR files: header, BGRA rows bottom-up, AND mask."""
    size = len(grid)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(grid) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(grid):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + xor + bytes(mask)


def write(path, art, kind, hotspot=(0, 0)):
    grid = pixels(art)
    data = image_entry(grid)
    # ICONDIR: reserved, type (1 icon, 2 cursor), count; then one 16-byte entry. For a
    # cursor the two words after the colour fields are the hotspot.
    planes_or_x, bits_or_y = (1, 32) if kind == 1 else hotspot
    head = struct.pack("<HHH", 0, kind, 1)
    entry = struct.pack("<BBBBHHII", 32, 32, 0, 0, planes_or_x, bits_or_y, len(data), 6 + 16)
    Path(path).write_bytes(head + entry + data)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "resources")
    out.mkdir(parents=True, exist_ok=True)
    write(out / "HAND-M.CUR", HAND, 2, hotspot=(7, 0))
    write(out / "drag.ico", DRAG, 1)
    write(out / "typhalor.ico", ICON, 1)


if __name__ == "__main__":
    main()

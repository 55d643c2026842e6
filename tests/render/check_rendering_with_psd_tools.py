#!/usr/bin/env python3
"""Checks the pixels typhalor-cli draws for changed text layers with psd-tools and Pillow.

Usage: check_rendering_with_psd_tools.py TYPHALOR_CLI FIXTURES_DIR

Every fixture is changed to Liberation Serif Bold, 20 pt, orange. Then, read by psd-tools:
every text layer the command did not report as kept shows ink, in its rectangle tight to the
ink, in the new colour under all of its ink (32-bit documents too: their colours are stored
as they are, as Photoshop stores a fill colour there); the widest
line of a point-text layer is as wide as Pillow's FreeType measures the new font at the new
size; a layer reported as kept has its old pixels; every other layer's pixels are untouched;
`typhalor-cli inspect` reads every output and says who drew each layer's pixels. With
--keep-pixels no text layer's pixels change. Exit 77 (skipped) without psd-tools, Pillow,
numpy, the font or the fixtures.
"""
import glob
import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from PIL import ImageFont
    from psd_tools import PSDImage
except ImportError as e:
    print("%s: skipped" % e)
    sys.exit(77)

FONT = "LiberationSerif-Bold"
POINTS = 20.0
RGB = (0xFF, 0x88, 0x00)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def font_file(cli):
    listing = subprocess.run([cli, "fonts"], check=True, capture_output=True, text=True).stdout
    for line in listing.splitlines():
        parts = line.split("\t")
        if len(parts) == 3 and parts[1] == FONT:
            return parts[2]
    return None


def text_layers(psd):
    return [layer for layer in psd.descendants() if layer.kind == "type"]


def channels(layer):
    return [(c.compression, c.data) for c in layer._channels]


def check_drawn(where, layer, depth, font_path):
    image = layer.topil()
    check(image is not None, where + ": no pixels")
    if image is None:
        return
    rgba = np.asarray(image.convert("RGBA"))
    alpha = rgba[:, :, 3]
    ink = alpha > 0
    check(ink.any(), where + ": no ink")
    if not ink.any():
        return
    # The rectangle is tight to the ink.
    check(ink[0, :].any() and ink[-1, :].any() and ink[:, 0].any() and ink[:, -1].any(),
          where + ": the layer rectangle is not tight to the ink")
    want = RGB
    colours = rgba[:, :, :3][ink]
    off = np.abs(colours.astype(int) - np.array(want)).max()
    check(off <= (0 if depth != 32 else 2), where + ": ink not in %r (off by %d)" % (want, off))
    # The new font at the new size: the widest line of point text as Pillow measures it.
    shape = layer.engine_dict["Rendered"]["Shapes"]["Children"][0]["Cookie"]["Photoshop"]
    if shape["ShapeType"] != 0:
        return
    size = layer.engine_dict["StyleRun"]["RunArray"][0]["StyleSheet"]["StyleSheetData"]["FontSize"]
    xx, xy, yx, yy, tx, ty = layer.transform
    font = ImageFont.truetype(font_path, size=max(1, round(size * 64)))  # 64x: fractional
    widest = max(font.getbbox(line)[2] - font.getbbox(line)[0] for line in layer.text.split("\r")
                 if line.strip())
    expected = widest / 64.0 * xx
    got = ink.any(axis=0).nonzero()[0]
    width = got[-1] - got[0] + 1
    check(abs(width - expected) <= 2 + 0.02 * expected,
          where + ": ink %d px wide, the new font measures %.1f" % (width, expected))


def run(cli, files, out, *extra):
    result = subprocess.run([cli, "change", "--font", FONT, "--size", str(POINTS), "--color",
                             "#%02X%02X%02X" % RGB, "--json", "--out", out] + list(extra) + files,
                            capture_output=True, text=True)
    check(result.returncode == 0, "change failed: " + result.stderr)
    return [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{\"source")]


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    cli, fixtures = sys.argv[1], sys.argv[2]
    files = sorted(glob.glob(os.path.join(fixtures, "*.psd")) + glob.glob(os.path.join(fixtures, "*.psb")))
    if not files:
        print("no fixtures in %s: skipped" % fixtures)
        return 77
    font_path = font_file(cli)
    if not font_path:
        print("%s is not installed: skipped" % FONT)
        return 77
    drawn_count = 0
    with tempfile.TemporaryDirectory() as drawn, tempfile.TemporaryDirectory() as kept:
        results = run(cli, files, drawn)
        run(cli, files, kept, "--keep-pixels")
        for path, result in zip(files, results):
            name = os.path.basename(path)
            before = PSDImage.open(path)
            after = PSDImage.open(os.path.join(drawn, name))
            unchanged = PSDImage.open(os.path.join(kept, name))
            warnings = "\n".join(result["warnings"])
            for old, new, same in zip(before.descendants(), after.descendants(), unchanged.descendants()):
                where = "%s: layer %r" % (name, new.name)
                if old.kind != "type":
                    check(channels(old) == channels(new), where + ": pixels changed")
                    continue
                check(channels(old) == channels(same), where + ": pixels changed with --keep-pixels")
                if ("'%s': its pixels are kept" % old.name) in warnings:
                    check(channels(old) == channels(new), where + ": reported kept but changed")
                else:
                    check_drawn(where, new, after.depth, font_path)
                    drawn_count += 1
            inspect = subprocess.run([cli, "inspect", "--json", os.path.join(drawn, name)],
                                     capture_output=True, text=True)
            check(inspect.returncode == 0, name + ": inspect failed: " + inspect.stderr)
            if inspect.returncode == 0:
                for layer in json.loads(inspect.stdout)[0]["textLayers"]:
                    want = "stale" if ("'%s': its pixels are kept" % layer["name"]) in warnings else "typhalor"
                    check(layer["pixels"] == want, "%s: %r: inspect says %s" % (name, layer["name"], layer["pixels"]))
            print("%s: checked" % name)
    check(drawn_count >= 10, "only %d layers were drawn" % drawn_count)
    print("%d text layers drawn and checked" % drawn_count)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

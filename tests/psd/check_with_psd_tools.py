#!/usr/bin/env python3
"""Reads the documents typhalor-cli changed with psd-tools, an independent reader.

Usage: check_with_psd_tools.py TYPHALOR_CLI FIXTURES_DIR

Every fixture is changed to one font, size and colour; then, through psd-tools: every style
run of every text layer has that font (FontSet name), that size (FontSize scaled by the
resolution and the text transform) and that fill colour; every other layer's record and
pixels, the image resources and the merged image equal the source's (text layers get new
pixels: see tests/render/check_rendering_with_psd_tools.py); Txt2 is gone. The
unchanged copy (no option) must be byte-identical. Exit 77 (skipped) without psd-tools or
fixtures.
"""
import glob
import math
import os
import subprocess
import sys
import tempfile

# The same check in every build: one run is enough (tools/test.sh runs it in the normal build).
if os.environ.get("TYPHALOR_SKIP_CROSS_CHECKS"):
    print("cross-check left to the normal build: skipped")
    sys.exit(77)

try:
    from psd_tools import PSDImage
    from psd_tools.constants import Resource
except ImportError:
    print("psd-tools is not installed: skipped")
    sys.exit(77)

FONT = "CourierNewPSMT"
POINTS = 20.0
RGB = (0x12, 0x34, 0x56)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def ppi_of(psd):
    info = psd.image_resources.get_data(Resource.RESOLUTION_INFO)
    return info.horizontal / 65536.0 if info is not None else 72.0


def text_layers(psd):
    return [layer for layer in psd.descendants() if layer.kind == "type"]


def check_text(name, psd):
    ppi = ppi_of(psd)
    for layer in text_layers(psd):
        where = "%s: layer %r" % (name, layer.name)
        xx, xy, yx, yy, tx, ty = layer.transform
        scale = math.hypot(yx, yy)  # the text's vertical axis maps to (yx, yy)
        fonts = [f["Name"] for f in layer.resource_dict["FontSet"]]
        check(fonts == [f["Name"] for f in layer.document_resources["FontSet"]],
              where + ": the two font sets differ")
        runs = layer.engine_dict["StyleRun"]["RunArray"]
        check(len(runs) > 0, where + ": no style runs")
        for i, run in enumerate(runs):
            data = run["StyleSheet"]["StyleSheetData"]
            at = "%s run %d" % (where, i)
            check("Font" in data and fonts[data["Font"]] == FONT, at + ": font %r" % data.get("Font"))
            size = data.get("FontSize")
            check(size is not None and abs(size * scale * 72.0 / ppi - POINTS) < 0.01,
                  at + ": FontSize %r" % size)
            fill = data.get("FillColor")
            want = [1.0] + [c / 255.0 for c in RGB]
            got = list(fill["Values"]) if fill else None
            check(fill is not None and fill["Type"] == 1 and len(got) == 4 and
                  all(abs(a - b) < 1e-4 for a, b in zip(got, want)), at + ": FillColor %r" % (fill,))


def check_untouched(name, before, after):
    check(before._record.header == after._record.header, name + ": header changed")
    check(before._record.image_resources == after._record.image_resources,
          name + ": image resources changed")
    check(before._record.image_data.compression == after._record.image_data.compression and
          before._record.image_data.data == after._record.image_data.data, name + ": merged image changed")
    a, b = list(before.descendants()), list(after.descendants())
    check(len(a) == len(b), name + ": layer count changed")
    for x, y in zip(a, b):
        # Text layers get new pixels (checked by tests/render/check_rendering_with_psd_tools.py).
        if x.kind != "type":
            check([(c.compression, c.data) for c in x._channels] == [(c.compression, c.data) for c in y._channels],
                  "%s: pixels of %r changed" % (name, x.name))
            check(x._record == y._record, "%s: record of %r changed" % (name, x.name))
    if text_layers(before):
        check(b"Txt2" not in [bytes(k.value) for k in after._record.layer_and_mask_information.tagged_blocks.keys()],
              name + ": Txt2 is still there")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    cli, fixtures = sys.argv[1], sys.argv[2]
    files = sorted(glob.glob(os.path.join(fixtures, "*.psd")) + glob.glob(os.path.join(fixtures, "*.psb")))
    if not files:
        print("no fixtures in %s: skipped" % fixtures)
        return 77
    with tempfile.TemporaryDirectory() as same, tempfile.TemporaryDirectory() as changed:
        subprocess.run([cli, "change", "--out", same] + files, check=True)
        subprocess.run([cli, "change", "--font", FONT, "--size", str(POINTS), "--color",
                        "#%02X%02X%02X" % RGB, "--out", changed] + files, check=True)
        for path in files:
            name = os.path.basename(path)
            with open(path, "rb") as f:
                original = f.read()
            with open(os.path.join(same, name), "rb") as f:
                check(f.read() == original, name + ": unchanged copy differs")
            before = PSDImage.open(path)
            after = PSDImage.open(os.path.join(changed, name))
            check_text(name, after)
            check_untouched(name, before, after)
            print("%s: %d text layers checked" % (name, len(text_layers(after))))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

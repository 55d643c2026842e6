#!/usr/bin/env python3
"""Reads the shipped sample documents with psd-tools, an independent reader.

Usage: check_samples.py SAMPLES_DIR

For every sample: the resolution, every text layer's text, group, shape (point or
paragraph), and per style run the font (FontSet name), the size in points (FontSize scaled
by the resolution) and the fill colour; every text layer has pixels, and the composite image
shows each run's colour inside that layer's area. Exit 77 (skipped) without psd-tools.
"""
import os
import sys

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

# file: (ppi, {layer: (group or None, paragraph, text, [(font, points, (r, g, b))])})
EXPECTED = {
    "Poster 72 ppi.psd": (72, {
        "Headline": (None, False, "Autumn Book Fair", [("DejaVuSerif-Bold", 54, (0xFF, 0xD1, 0x66))]),
        "Date": (None, False, "12\u201314 October \u00b7 Free entry",
                 [("DejaVuSans", 24, (255, 255, 255)), ("DejaVuSans-Bold", 24, (0xEF, 0x47, 0x6F))]),
        "Programme": ("Details", True, None, [("LiberationSans", 18, (0xF1, 0xFA, 0xEE))]),
        "Venue": ("Details", False, "Old Town Hall, Market Square",
                  [("LiberationSerif-Italic", 22, (0xA8, 0xDA, 0xDC))]),
    }),
    "Business Card 300 ppi.psd": (300, {
        "Name": (None, False, "Morgan Vale", [("LiberationSerif-Bold", 16, (0x26, 0x46, 0x53))]),
        "Role": (None, False, "Typesetter & Designer", [("DejaVuSans", 8, (0x2A, 0x9D, 0x8F))]),
        "Phone": ("Contact", False, "+00 123 456 789", [("DejaVuSansMono", 7, (0x55, 0x55, 0x55))]),
        "Mail": ("Contact", False, "morgan@example.com", [("DejaVuSansMono", 7, (0x55, 0x55, 0x55))]),
    }),
    "Menu 72 ppi.psd": (72, {
        "Title": (None, False, "Caf\u00e9 Lumen", [("DejaVuSerif-BoldItalic", 44, (0x6D, 0x4C, 0x41))]),
        "Starters": ("Dishes", True, "Tomato soup with basil\rGarden salad, lemon dressing\rWarm bread and olive oil",
                     [("DejaVuSans", 16, (0x33, 0x33, 0x33))]),
        "Mains": ("Dishes", True, "Mushroom risotto\rRoast vegetables with herbs\rGrilled fish of the day",
                  [("LiberationSans", 18, (0x33, 0x33, 0x33))]),
        "Footer": (None, False, "Open daily 8\u201322",
                   [("LiberationSans", 16, (0x6D, 0x4C, 0x41)), ("LiberationSans-Bold", 16, (0xC0, 0x39, 0x2B))]),
    }),
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def near_colour(pixel, rgb, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel[:3], rgb))


def check_sample(folder, name, ppi, layers):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        failures.append("%s is missing" % name)
        return
    psd = PSDImage.open(path)
    info = psd.image_resources.get_data(Resource.RESOLUTION_INFO)
    check(info is not None and abs(info.horizontal / 65536.0 - ppi) < 1e-3, name + ": resolution")
    composite = psd.topil().convert("RGB")
    check(composite.size == psd.size, name + ": composite size")
    seen = {}
    for layer in psd.descendants():
        if layer.kind == "type":
            seen[layer.name] = layer
    check(sorted(seen) == sorted(layers), "%s: text layers %s" % (name, sorted(seen)))
    for lname, (group, paragraph, text, runs) in layers.items():
        layer = seen.get(lname)
        if layer is None:
            continue
        where = "%s: layer %r" % (name, lname)
        parent = layer.parent.name if layer.parent is not psd else None
        check(parent == group, where + ": in group %r" % parent)
        if text is not None:
            check(layer.text == text, where + ": text %r" % layer.text)
        shape = layer.engine_dict["Rendered"]["Shapes"]["Children"][0]["Cookie"]["Photoshop"]["ShapeType"]
        check(shape == (1 if paragraph else 0), where + ": shape type %r" % shape)
        fonts = [f["Name"] for f in layer.resource_dict["FontSet"]]
        style = layer.engine_dict["StyleRun"]
        got = style["RunArray"]
        check(len(got) == len(runs), where + ": %d style runs" % len(got))
        check(sum(style["RunLengthArray"]) == len(layer.text) + 1, where + ": run lengths")
        box = layer.bbox
        check(box[2] > box[0] and box[3] > box[1], where + ": no pixels")
        crop = composite.crop(box)
        pixels = list(crop.getdata())
        for i, (font, points, rgb) in enumerate(runs[: len(got)]):
            data = got[i]["StyleSheet"]["StyleSheetData"]
            check(fonts[data["Font"]] == font, where + ": run %d font %r" % (i, fonts[data["Font"]]))
            size = float(data["FontSize"]) * 72.0 / ppi
            check(abs(size - points) < 1e-3, where + ": run %d size %.3f pt" % (i, size))
            values = [round(float(v) * 255) for v in data["FillColor"]["Values"]]
            check(values == [255] + list(rgb), where + ": run %d colour %r" % (i, values))
            check(any(near_colour(p, rgb) for p in pixels),
                  where + ": the composite does not show colour %r there" % (rgb,))
        layer_image = layer.topil()
        check(layer_image is not None and layer_image.getbbox() is not None, where + ": empty pixels")


def main():
    folder = sys.argv[1]
    for name, (ppi, layers) in EXPECTED.items():
        check_sample(folder, name, ppi, layers)
    extra = sorted(set(f for f in os.listdir(folder) if f.endswith(".psd")) - set(EXPECTED))
    check(not extra, "unchecked samples: %r" % extra)
    for f in failures:
        print("FAIL", f)
    print("%d samples checked, %d failures" % (len(EXPECTED), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

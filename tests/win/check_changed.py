#!/usr/bin/env python3
"""Reads documents with psd-tools, an independent reader, and checks that every style run of
every text layer has one font, size and colour.

Usage: check_changed.py FOLDER POSTSCRIPT_NAME POINTS R,G,B NAME...
The size is in points: the stored size scaled by the document's resolution. Exit 1 with one
line per difference; 77 without psd-tools.
"""
import sys

try:
    from psd_tools import PSDImage
    from psd_tools.constants import Resource
except ImportError:
    print("psd-tools is not installed")
    sys.exit(77)


def main():
    folder, font, points, rgb = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
    colour = [255] + [int(c) for c in rgb.split(",")]
    failures = []
    for name in sys.argv[5:]:
        psd = PSDImage.open("%s/%s" % (folder, name))
        ppi = psd.image_resources.get_data(Resource.RESOLUTION_INFO).horizontal / 65536.0
        layers = [layer for layer in psd.descendants() if layer.kind == "type"]
        if not layers:
            failures.append("%s: no text layers" % name)
        for layer in layers:
            fonts = [getattr(f["Name"], "value", f["Name"]) for f in layer.resource_dict["FontSet"]]
            for i, run in enumerate(layer.engine_dict["StyleRun"]["RunArray"]):
                data = run["StyleSheet"]["StyleSheetData"]
                where = "%s: %r run %d" % (name, layer.name, i)
                got_font = fonts[int(data["Font"])]
                size = float(data["FontSize"]) * 72.0 / ppi
                values = [round(float(v) * 255) for v in data["FillColor"]["Values"]]
                if got_font != font:
                    failures.append("%s: font %s" % (where, got_font))
                if abs(size - points) > 1e-3:
                    failures.append("%s: %.3f pt" % (where, size))
                if values != colour:
                    failures.append("%s: colour %r" % (where, values))
        print("%s: %d text layers checked" % (name, len(layers)))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

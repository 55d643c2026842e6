"""Opens documents with psd-tools, an independent reader, and prints one line per style run of
every text layer: path, "ok", font name (through ResourceDict/FontSet), FontSize; or one line
path, "unreadable", the error, when psd-tools cannot open the document. Exit code 77 when
psd-tools is not installed."""
import logging
import sys
import warnings

try:
    from psd_tools import PSDImage
except ImportError:
    sys.exit(77)

logging.disable(logging.CRITICAL)
warnings.simplefilter("ignore")

for path in sys.argv[1:]:
    try:
        psd = PSDImage.open(path)
        layers = [layer for layer in psd.descendants() if layer.kind == "type"]
    except Exception as e:  # any failure to read is the answer here
        print("%s\tunreadable\t%s" % (path, type(e).__name__))
        continue
    for layer in layers:
        fonts = [getattr(f["Name"], "value", f["Name"]) for f in layer.resource_dict["FontSet"]]
        for run in layer.engine_dict["StyleRun"]["RunArray"]:
            sheet = run["StyleSheet"]["StyleSheetData"]
            print("%s\tok\t%s\t%.5f" % (path, fonts[int(sheet["Font"])], float(sheet["FontSize"])))

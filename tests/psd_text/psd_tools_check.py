"""Reads EngineData files with psd-tools, an independent reader, and prints per style run:
file, font name (through ResourceDict/FontSet), FontSize, FillColor values, and whether
psd-tools writes the same bytes back. Exit code 77 when psd-tools is not installed."""
import sys

try:
    from psd_tools.psd.engine_data import EngineData
except ImportError:
    sys.exit(77)

for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    engine = EngineData.frombytes(data)
    fonts = [getattr(f['Name'], 'value', f['Name']) for f in engine['ResourceDict']['FontSet']]
    same = int(engine.tobytes() == data)
    for run in engine['EngineDict']['StyleRun']['RunArray']:
        sheet = run['StyleSheet']['StyleSheetData']
        values = ','.join('%.5f' % float(v) for v in sheet['FillColor']['Values'])
        print('%s\t%s\t%.5f\t%s\t%d' % (path, fonts[int(sheet['Font'])], float(sheet['FontSize']),
                                        values, same))

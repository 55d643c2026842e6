#!/usr/bin/env python3
"""Compares the names `typhalor-cli fonts` gives for every .ttf file with names computed by
fontTools from the same files.

The record choice is the program's: among the records of one name ID, in table order, a
Windows-platform record (platform 3) always replaces what was found before and wins outright
when its language is the system locale; a record of another platform only fills a result
that is still empty. The strings are decoded by fontTools itself (UTF-16BE for Windows
records, the platform's own encoding for the others), so the program's own decoding is
checked too.

Usage: check_names_against_fonttools.py CLI LCID DIR...
Exit 0 when every file agrees, 1 on any difference, 77 when fontTools is missing.
"""
import logging
import os
import subprocess
import sys

logging.disable(logging.WARNING)  # fontTools' remarks about odd timestamps

# The same check in every build: one run is enough (tools/test.sh runs it in the normal build).
if os.environ.get("TYPHALOR_SKIP_CROSS_CHECKS"):
    print("cross-check left to the normal build: skipped")
    sys.exit(77)

try:
    from fontTools.ttLib import TTFont
except ImportError:
    print("SKIP: fontTools is not installed (Debian: python3-fonttools)")
    sys.exit(77)


def lookup(records, name_id, lcid):
    result = ""
    for rec in records:
        if rec.nameID != name_id:
            continue
        text = rec.toUnicode()
        if rec.platformID == 3:
            result = text
            # languageID is compared as a signed 16-bit number, as the program holds it
            lang = rec.langID - 0x10000 if rec.langID >= 0x8000 else rec.langID
            if lang == lcid:
                break
        elif result == "":
            result = text
    return result


def expected_names(path, lcid):
    font = TTFont(path, lazy=True)
    if "head" not in font.reader.tables or "name" not in font.reader.tables:
        return None
    if font["head"].magicNumber != 0x5F0F3CF5:
        return None
    # fontTools sorts the records when it compiles a table, never when it reads one: the
    # list is in file order, which is what the choice depends on.
    records = font["name"].names
    return lookup(records, 4, lcid), lookup(records, 6, lcid)


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    cli, lcid, dirs = sys.argv[1], int(sys.argv[2], 0), sys.argv[3:]
    args = [cli, "fonts"]
    for d in dirs:
        args += ["--dir", d]
    run = subprocess.run(args, capture_output=True, text=True, encoding="utf-8", check=False)
    if run.returncode != 0:
        print(f"typhalor-cli failed ({run.returncode}):\n{run.stderr}")
        return 1
    listed = {}
    for line in run.stdout.splitlines():
        full, ps, path = line.split("\t")
        listed[path] = (full, ps)
    skipped = {line.split(": ")[1] for line in run.stderr.splitlines()
               if line.startswith("typhalor-cli fonts: not a TrueType font: ")}

    files = []
    for d in dirs:
        for root, _subdirs, names in os.walk(d, followlinks=True):
            files += [os.path.join(root, n) for n in names
                      if n.lower().endswith(".ttf") and not n.startswith("~")]
    if not files:
        print("SKIP: no .ttf files under " + " ".join(dirs))
        return 77

    failures = 0
    for path in sorted(files):
        want = expected_names(path, lcid)
        if want is None:
            if path not in skipped:
                print(f"MISSING SKIP {path}: fontTools finds no valid TrueType naming table")
                failures += 1
            continue
        got = listed.get(path)
        if got != want:
            print(f"DIFFERENT {path}\n  typhalor: {got}\n  fontTools: {want}")
            failures += 1
    print(f"{len(files)} files, {len(listed)} listed, {len(skipped)} skipped, {failures} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

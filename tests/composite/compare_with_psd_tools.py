"""Compares, for every fixture, our composite (typhalor-cli render) and psd-tools' composite
(PSDImage.composite(force=True), so that it draws the layers instead of returning the stored
preview) with the merged image Photoshop stored (typhalor-cli render --stored), all as 8-bit
RGBA flattened on white as Photoshop stores its merged image. Prints a Markdown table and exits
1 when ours is worse than psd-tools' on a fixture not listed in EXPLAINED.

Usage: compare_with_psd_tools.py TYPHALOR_CLI FIXTURES_DIR [WORK_DIR]
Exit code 77 when psd-tools, NumPy or Pillow is missing, or the fixtures are not at hand."""
import logging
import os
import subprocess
import sys
import tempfile
import warnings

try:
    import numpy as np
    from PIL import Image
    from psd_tools import PSDImage
except ImportError:
    sys.exit(77)

logging.disable(logging.CRITICAL)
warnings.simplefilter("ignore")

# Fixtures where we are behind psd-tools, with the reason (also in docs/composite.md).
EXPLAINED = {
    "text.psd": "saved with Photoshop's text blending curve off; we apply it, psd-tools never does",
    "adjustment-fillers.psd": "saved without a composite (its version resource says so): the "
    "stored merged image is blank white, which no drawing of its layers matches",
}


def flat(rgba):
    a = rgba[..., 3:4].astype(np.float64) / 255.0
    c = rgba[..., :3].astype(np.float64) * a + 255.0 * (1 - a)
    return np.concatenate([np.round(c), rgba[..., 3:4].astype(np.float64)], axis=2)


def agreement(img, stored, alpha):
    a, b = flat(img), flat(stored)
    if not alpha:
        a, b = a[..., :3], b[..., :3]
    d = np.abs(a - b)
    mse = (d ** 2).mean()
    psnr = float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
    return psnr, float((d.max(axis=2) <= 1).mean())


def fmt(r):
    if r is None:
        return "fails", "-"
    if isinstance(r, str):
        return r, "-"
    return ("%.1f" % r[0] if r[0] != float("inf") else "identical"), "%.4f" % r[1]


def main():
    cli, fixtures = sys.argv[1], sys.argv[2]
    if not os.path.isdir(fixtures):
        print("no fixtures in %s: skipped" % fixtures)
        return 77
    work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    worse = []
    print("| fixture | ours PSNR dB | ours within 1 level | psd-tools PSNR dB | psd-tools within 1 level |")
    print("|---|---|---|---|---|")
    for name in sorted(os.listdir(fixtures)):
        if not name.endswith((".psd", ".psb")):
            continue
        path = os.path.join(fixtures, name)
        ours_png = os.path.join(work, name + ".ours.png")
        stored_png = os.path.join(work, name + ".stored.png")
        subprocess.run([cli, "render", path, "-o", ours_png], check=True)
        subprocess.run([cli, "render", "--stored", path, "-o", stored_png], check=True)
        stored = np.array(Image.open(stored_png).convert("RGBA"))
        ours = np.array(Image.open(ours_png).convert("RGBA"))
        alpha = bool((stored[..., 3] < 255).any())
        ours_r = agreement(ours, stored, alpha)
        try:
            img = PSDImage.open(path).composite(force=True)
            peer = np.array(img.convert("RGBA")) if img is not None else None
            peer_r = agreement(peer, stored, alpha) if peer is not None and peer.shape == stored.shape else None
        except Exception as e:  # psd-tools cannot composite it
            peer_r = "fails (%s)" % type(e).__name__
        print("| %s | %s | %s | %s | %s |" % ((name,) + fmt(ours_r) + fmt(peer_r)))
        if isinstance(peer_r, tuple) and (ours_r[1] < peer_r[1] - 1e-9 or ours_r[0] < peer_r[0] - 1e-9):
            if name not in EXPLAINED:
                worse.append(name)
    for name, why in EXPLAINED.items():
        print("\n%s: %s" % (name, why))
    if worse:
        print("\nbehind psd-tools without an explanation: " + ", ".join(worse))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

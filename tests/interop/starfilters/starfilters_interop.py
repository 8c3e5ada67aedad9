#!/usr/bin/python3
"""Star steps interop: a star field that numpy makes and astropy writes is processed by
`orlu-cli run` ("Remove stars" and "Compress stars", each with its own star search) and
read back by astropy; sep, the peer star extractor, measures before and after.

After removal sep finds none of the stars above five noise widths and the sky far from the
stars is bit for bit what astropy wrote; after compression sep measures less flux in every
star of the field.

Usage: starfilters_interop.py ORLU_CLI
Run with Debian's /usr/bin/python3 (python3-astropy, python3-numpy, python3-sep).
"""
import os
import shutil
import sys
import tempfile
import warnings

import numpy as np
import sep

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import cli_step  # noqa: E402

warnings.simplefilter("ignore")

CLI = sys.argv[1] if len(sys.argv) > 1 else "orlu-cli"
TMP = tempfile.mkdtemp(prefix="orlu_starfilters_interop_")
# The "Find stars" settings the steps store: 30 stars, S/N min 10, FWHM 1.2..15, PSNR min
# 28, aperture 6, gap 2, background 8, the brightest.
SEARCH = "30 10 1.2 15 28 6 2 8 0"
STARS = [(40.3, 30.6, 9000), (150.0, 60.0, 15000), (90.7, 120.2, 6000), (210.0, 170.0, 12000),
         (60.0, 190.0, 4000), (230.0, 40.0, 7000), (130.5, 200.5, 5000), (20.0, 110.0, 8000)]


def field():
    rng = np.random.default_rng(3)
    y, x = np.mgrid[0:220, 0:260]
    img = 1000 + rng.normal(0, 10, (220, 260))
    for sx, sy, peak in STARS:
        img += peak * np.exp(-((x - sx) ** 2 + (y - sy) ** 2) / (2 * 1.5 ** 2))
    return img.astype(np.float32)


def measured(data):
    """sep's sources above five noise widths and its flux in a 5-pixel aperture at each star."""
    data = np.ascontiguousarray(data, dtype=np.float64)
    bkg = sep.Background(data)
    sub = data - bkg
    objects = sep.extract(sub, 5, err=bkg.globalrms)
    flux, _, _ = sep.sum_circle(sub, [s[0] for s in STARS], [s[1] for s in STARS], 5.0)
    return objects, flux


def main():
    failures = []
    image = field()
    objects, flux = measured(image)
    if len(objects) < len(STARS):
        failures.append(f"sep sees {len(objects)} sources in the field, wanted {len(STARS)}")
    removed = cli_step.processed(CLI, TMP, image, "Remove stars: 50 1 2 " + SEARCH, 76)
    left, _ = measured(removed)
    near = [(o["x"], o["y"]) for o in left
            if min(np.hypot(o["x"] - sx, o["y"] - sy) for sx, sy, _ in STARS) < 6]
    if near:
        failures.append(f"sep still finds stars after removal: {near}")
    y, x = np.mgrid[0:220, 0:260]
    far = np.ones(image.shape, bool)
    for sx, sy, _ in STARS:
        far &= np.hypot(x - sx, y - sy) > 30
    if not np.array_equal(removed[far], image[far]):
        failures.append(f"{np.count_nonzero(removed[far] != image[far])} pixels far from the stars changed")
    compressed = cli_step.processed(CLI, TMP, image, "Compress stars: 75 1 0 0 " + SEARCH, 100)
    _, after = measured(compressed)
    for (sx, sy, _), a, b in zip(STARS, flux, after):
        if not b < 0.95 * a:
            failures.append(f"star at {sx},{sy}: sep's flux {b:.0f} after compression, {a:.0f} before")
    print(f"sep: {len(objects)} sources before, {len(left)} after removal; flux after "
          f"compression {np.round(after / flux, 3).tolist()} of before")
    shutil.rmtree(TMP, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

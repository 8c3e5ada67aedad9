#!/usr/bin/python3
"""Rank filter interop: a float image written by astropy is processed by `orlu-cli run`
(square and circular medians, dilation and erosion, square and circle) and read back by
astropy; the pixels must equal scipy.ndimage's filters exactly.

Medians mirror their edges as scipy's "mirror" does (-1 reads 1). Dilation and erosion cut
their window at the edges, which for a maximum or minimum is what "nearest" gives (the
repeated edge sample is in the window anyway). A second image of three levels only makes
ties in almost every window.

Usage: median_interop.py ORLU_CLI
Run with Debian's /usr/bin/python3 (python3-astropy, python3-numpy, python3-scipy).
"""
import os
import shutil
import sys
import tempfile
import warnings

import numpy as np
from astropy.io import fits
from scipy import ndimage

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import cli_step  # noqa: E402

warnings.simplefilter("ignore")

CLI = sys.argv[1] if len(sys.argv) > 1 else "orlu-cli"
TMP = tempfile.mkdtemp(prefix="orlu_median_interop_")
FAILURES = []


def processed(image, body, code):
    return cli_step.processed(CLI, TMP, image, body, code, np.float32)


def median_footprint(n, circle):
    h = n // 2
    f = np.ones((n, n), bool)
    if circle:
        for i in range(-h, h + 1):
            half = int(np.rint(h * np.sqrt(max(0.0, 1 - (abs(i) / (h + 0.25)) ** 2))))
            f[i + h, :] = [abs(dx) <= half for dx in range(-h, h + 1)]
    return f


def morph_footprint(n, circle):
    h = n // 2
    dy, dx = np.mgrid[-h:h + 1, -h:h + 1]
    return (dx * dx + dy * dy <= h * (h + 1) - 1) if circle else np.ones((2 * h + 1,) * 2, bool)


def check(name, got, want):
    bad = np.argwhere(got != want)
    if len(bad):
        y, x = bad[0]
        FAILURES.append(f"{name}: {len(bad)} pixels differ, first at x={x} y={y}: "
                        f"{got[y, x]} vs scipy {want[y, x]}")
    print(f"{name}: {'ok' if not len(bad) else 'DIFFERS'}")


def main():
    rng = np.random.default_rng(23)
    noisy = rng.uniform(0, 65535, (151, 203)).astype(np.float32)
    levels = rng.integers(0, 3, (61, 97)).astype(np.float32)
    for label, image in (("noise", noisy), ("three levels", levels)):
        for n in (3, 5, 7, 15, 31):
            want = ndimage.median_filter(image, footprint=median_footprint(n, False), mode="mirror")
            check(f"{label}: median square {n}", processed(image, f"Median square: {n}", 19), want)
        for n in (5, 9, 15, 31):
            want = ndimage.median_filter(image, footprint=median_footprint(n, True), mode="mirror")
            check(f"{label}: median circle {n}", processed(image, f"Median circle: {n}", 20), want)
        for code, name, op in ((21, "Dilation", ndimage.grey_dilation),
                               (22, "Erosion", ndimage.grey_erosion)):
            for n, circle in ((3, 0), (5, 1), (7, 0), (15, 1), (31, 0)):
                want = op(image, footprint=morph_footprint(n, circle), mode="nearest")
                check(f"{label}: {name} {n} circle {circle}",
                      processed(image, f"{name}: {n}  {circle}", code), want)
    shutil.rmtree(TMP, ignore_errors=True)
    if FAILURES:
        print("\n".join(FAILURES))
        sys.exit(1)


if __name__ == "__main__":
    main()

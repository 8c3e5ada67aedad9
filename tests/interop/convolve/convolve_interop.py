#!/usr/bin/python3
"""Smoothing interop: a float image written by astropy is processed by `orlu-cli run` (Gauss
on its three paths, the square average, low and high pass) and read back by astropy; the
pixels must equal scipy.ndimage's filters with mirrored edges ("mirror": -1 reads 1).

scipy's Gaussian is sized to ours (truncate so that its radius is our 10, 20 or 40 taps);
the pass filters are scipy's direct convolution with the kernels built here from their
formulas, against our tiled Fourier transforms. The 4x reduced path only approximates a
Gaussian, so it gets a looser bound on a smooth image.

Usage: convolve_interop.py ORLU_CLI
Run with Debian's /usr/bin/python3 (python3-astropy, python3-numpy, python3-scipy).
"""
import math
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
TMP = tempfile.mkdtemp(prefix="orlu_convolve_interop_")
FAILURES = []


def processed(image, body, code):
    return cli_step.processed(CLI, TMP, image, body, code, np.float64)


def check(name, got, want, tol):
    err = float(np.max(np.abs(got - want)))
    ok = got.shape == want.shape and err <= tol
    print(f"{'ok  ' if ok else 'FAIL'} {name}: max error {err:.3g} (bound {tol})")
    if not ok:
        FAILURES.append(name)


def low_pass_kernel(b):
    c = 0.35 / (b / 100)
    e = min(max(round(math.log(1000) / c), 3), 15)
    k = np.zeros((2 * e + 1, 2 * e + 1))
    for j in range(-e, e + 1):
        for i in range(-e, e + 1):
            d = math.hypot(i, j)
            v = 1000 * math.exp(-c * d)
            if v >= 1 and d <= e + 0.5:
                k[j + e, i + e] = v
    return k / k.sum()


def high_pass_kernel(b):
    k = np.zeros((7, 7))
    for j in range(-2, 3):
        for i in range(-2, 3):
            if i or j:
                d = (1.9 - math.hypot(i, j)) * 1000
                k[j + 3, i + 3] = -d if d >= 1 else 0
    k /= -k.sum()
    g = min(max((b - 100) / 100 * 0.13, 0), 0.13)
    k[3, 3] = 1.15 - g + 5 * math.exp(-0.05 * b)
    return k / k.sum()


def main():
    rng = np.random.default_rng(23)
    noisy = rng.uniform(0, 1000, (47, 61))  # odd sizes, smaller than one 64-pixel tile
    noisy[10:20, 30:40] += 3000
    wide = rng.uniform(0, 1000, (90, 140))  # several tiles
    for sigma, taps in ((2.0, 10), (4.0, 20), (7.5, 40), (14.0, None)):
        got = processed(noisy, f"Gauss: {sigma:g}  100", 18)
        if taps:
            want = ndimage.gaussian_filter(noisy, sigma, mode="mirror", truncate=taps / sigma)
            check(f"Gauss {sigma:g} ({taps} taps)", got, want, 2e-3)
        else:
            # Half resolution: a Gaussian again up to the resampling, within 0.1 % of the
            # bright block's step.
            want = ndimage.gaussian_filter(noisy, sigma, mode="mirror", truncate=4.0)
            check(f"Gauss {sigma:g} (half resolution)", got, want, 3.0)
    yy, xx = np.mgrid[0:150, 0:200]
    smooth = 500 + 300 * np.sin(xx / 23.0) * np.cos(yy / 31.0) + rng.normal(0, 5, xx.shape)
    got = processed(smooth, "Gauss: 30  100", 18)
    want = ndimage.gaussian_filter(smooth, 30, mode="mirror", truncate=4.0)
    check("Gauss 30 (4x reduced)", got, want, 0.02 * 600)  # 2 % of the pattern's range
    for n in (3, 5, 15):
        got = processed(wide, f"Average square: {n}", 28)
        check(f"Average square {n}", got, ndimage.uniform_filter(wide, n, mode="mirror"), 2e-3)
    got = processed(wide, "Low pass: 35  0  100", 25)
    check("Low pass 35", got, ndimage.convolve(wide, low_pass_kernel(35), mode="mirror"), 0.02)
    got = processed(wide, "Low pass: 20  0  100", 25)
    check("Low pass 20", got, ndimage.convolve(wide, low_pass_kernel(20), mode="mirror"), 0.02)
    got = processed(wide, "High pass: 100  0  100", 24)
    check("High pass 100", got, ndimage.convolve(wide, high_pass_kernel(100), mode="mirror"), 0.05)
    got = processed(wide, "High pass: 160  0  40", 24)
    want = ndimage.convolve(wide, high_pass_kernel(160), mode="mirror")
    check("High pass 160 at 40 %", got, 0.4 * want + 0.6 * wide, 0.05)


try:
    main()
finally:
    shutil.rmtree(TMP, ignore_errors=True)
if FAILURES:
    print("failed:", ", ".join(FAILURES))
    sys.exit(1)

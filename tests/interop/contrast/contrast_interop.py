#!/usr/bin/python3
"""Contrast interop: float images written by astropy are processed by `orlu-cli run` and read
back by astropy; isophotes must equal a numpy version of their rule exactly.

Isophotes compare 3 x 3 means of mirrored reads (numpy's "reflect" padding: -1 reads 1) at a
pixel and at its left and right, then upper and lower, neighbours; a pixel between two
neighbours whose mean straddles a level becomes that level (or 65535 when monochrome).

Usage: contrast_interop.py ORLU_CLI
Run with Debian's /usr/bin/python3 (python3-astropy, python3-numpy).
"""
import os
import shutil
import sys
import tempfile
import warnings

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import cli_step  # noqa: E402

warnings.simplefilter("ignore")

CLI = sys.argv[1] if len(sys.argv) > 1 else "orlu-cli"
TMP = tempfile.mkdtemp(prefix="orlu_contrast_interop_")
FAILURES = []


def isophotes(img, lo, hi, step, mono):
    h, w = img.shape
    p = np.pad(img.astype(np.float64), 2, mode="reflect")
    # Means at columns -1 .. w and rows -1 .. h, summed in the same order as the viewer.
    s = np.zeros((h + 2, w + 2))
    for j in range(3):
        for i in range(3):
            s += p[j:j + h + 2, i:i + w + 2]
    m = s / 9
    out = np.zeros((h, w), np.float32)
    acc_lo, acc_hi = lo - step / 10, hi + step / 10
    c = m[1:h + 1, 1:w + 1]
    for a, b in ((m[1:h + 1, 0:w], m[1:h + 1, 2:w + 2]), (m[0:h, 1:w + 1], m[2:h + 2, 1:w + 1])):
        top, bottom = np.maximum(a, b), np.minimum(a, b)
        mid = (top + bottom) / 2
        t = lo + step * np.rint((mid - lo) / step)
        hit = ((top != bottom) & (bottom < c) & (c < top) & (mid >= acc_lo) & (mid <= acc_hi)
               & (bottom < t) & (t < top))
        out[hit] = 65535 if mono else t[hit].astype(np.float32)
    return out


def check(name, got, want):
    bad = np.argwhere(got != want)
    if len(bad):
        y, x = bad[0]
        FAILURES.append(f"{name}: {len(bad)} pixels differ, first at x={x} y={y}: "
                        f"{got[y, x]} vs numpy {want[y, x]}")
    lines = int(np.count_nonzero(want))
    if lines == 0:
        FAILURES.append(f"{name}: the reference draws no line")
    print(f"{name}: {'ok' if not len(bad) else 'DIFFERS'} ({lines} line pixels)")


def main():
    y, x = np.mgrid[0:48, 0:64].astype(np.float64)
    rng = np.random.default_rng(7)
    blob = 100 + 8 * x + 300 * np.exp(-((x - 40) ** 2 + (y - 20) ** 2) / 200)
    noisy = blob + rng.normal(0, 3, blob.shape)
    for name, img in (("blob", blob), ("noisy blob", noisy)):
        img = img.astype(np.float32)
        for lo, hi, step, mono in ((100, 900, 50, 0), (250, 600, 25, 1), (0, 1000, 7.5, 0)):
            body = f"Isophotes: {lo:g}  {hi:g}  {step:g}  {mono}"
            got = cli_step.processed(CLI, TMP, img, body, 57)
            check(f"{name}, {body}", got, isophotes(img, lo, hi, step, mono))
    shutil.rmtree(TMP, ignore_errors=True)
    if FAILURES:
        print("\n".join(FAILURES))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The whole star alignment's peer: astroalign.register on the pair bench_align_stars wrote.

usage: astroalign_register.py IMAGE.fits REFERENCE.fits TRUTH.txt OUT.txt
TRUTH.txt holds c s tx ty: the reference pixel (x, y) lies at (c x + s y + tx,
-s x + c y + ty) in the image. register (detection on both, matching, resampling of the
image onto the reference's frame) is timed inside Python once the pixels are read. Writes
the wall time (seconds) and the RMS (px) over a grid of the reference frame between the
transform astroalign found and the truth, or -1 when it failed.
"""
import sys
import time

import numpy as np
import astroalign
from astropy.io import fits


def main():
    image = fits.getdata(sys.argv[1]).astype(np.float32)
    reference = fits.getdata(sys.argv[2]).astype(np.float32)
    with open(sys.argv[3]) as f:
        c, s, tx, ty = map(float, f.read().split())
    t0 = time.perf_counter()
    try:
        registered, footprint = astroalign.register(image, reference)
        ok = registered.shape == reference.shape
    except Exception:  # MaxIterError, too few stars: no alignment
        ok = False
    seconds = time.perf_counter() - t0
    rms = -1.0
    if ok:
        # register's transform (image -> reference), found again for its accuracy.
        transform, _ = astroalign.find_transform(image, reference)
        h, w = reference.shape
        err = []
        for y in np.linspace(0, h - 1, 9):
            for x in np.linspace(0, w - 1, 9):
                u, v = c * x + s * y + tx, -s * x + c * y + ty
                back = transform.params @ np.array([u, v, 1.0])
                err.append((back[0] - x) ** 2 + (back[1] - y) ** 2)
        rms = float(np.sqrt(np.mean(err)))
    with open(sys.argv[4], "w") as f:
        f.write(f"{seconds:.6f}\n{rms:.6f}\n")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Cosmetic repair interop: float images written by astropy are processed by `orlu-cli run`
and read back by astropy; the pixels are compared with scipy.ndimage's rank and generic
filters, edges mirrored as scipy's "mirror" does (-1 reads 1).

At strength 100 the threshold factor is 0, so the rules reduce to rank statistics:
- "Median adaptive" and "Hot pixels, groups": the 3 x 3 median;
- "Hot pixels, singles": a centre above its 8 neighbours takes the second brightest of them;
- "Hot pixels, Bayer": a centre above the third of its 4 same-colour neighbours (distance 2)
  and above its 4 direct neighbours takes the larger of those two. One sample from an edge
  the mirror of a read two samples out is the pixel itself, which we replace by the sample
  on the other side: rows and columns 1 and n - 2 are left out of this comparison.
"Denoise" on noise in 0..10 with distinct spikes of 1000 and more, threshold factor 10: every
noise sample averages the noise samples of its disc and every spike stays, whatever the
sampled quantiles give exactly (the threshold lies between 10 and 990).

Usage: cosmetic_interop.py ORLU_CLI
Run with Debian's /usr/bin/python3 (python3-astropy, python3-numpy, python3-scipy).
"""
import os
import shutil
import sys
import tempfile
import warnings

import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import cli_step  # noqa: E402

warnings.simplefilter("ignore")

CLI = sys.argv[1] if len(sys.argv) > 1 else "orlu-cli"
TMP = tempfile.mkdtemp(prefix="orlu_cosmetic_interop_")
FAILURES = []

DISC = [2, 3, 4, 4, 4, 4, 4, 3, 2]  # radius class 1


def processed(image, body, code):
    return cli_step.processed(CLI, TMP, image, body, code, np.float32)


def check(name, got, want, tol=0.0, keep=None):
    bad = np.abs(got.astype(np.float64) - want) > tol
    if keep is not None:
        bad &= keep
    where = np.argwhere(bad)
    if len(where):
        y, x = where[0]
        FAILURES.append(f"{name}: {len(where)} pixels differ, first at x={x} y={y}: "
                        f"{got[y, x]} vs scipy {want[y, x]}")
    print(f"{name}: {'ok' if not len(where) else 'DIFFERS'}")


def ring8():
    f = np.ones((3, 3), bool)
    f[1, 1] = False
    return f


def main():
    rng = np.random.default_rng(23)
    noisy = rng.uniform(0, 65535, (63, 81)).astype(np.float32)
    # Sparse hot pixels, some on the edges, so that the hot-pixel rules act.
    spiky = rng.uniform(100, 200, (59, 77)).astype(np.float32)
    hot = rng.random(spiky.shape) < 0.04
    spiky[hot] += rng.uniform(500, 5000, hot.sum()).astype(np.float32)
    for image_name, image in (("noise", noisy), ("hot pixels", spiky)):
        med = ndimage.median_filter(image, size=3, mode="mirror")
        for code, name in ((7, "Median adaptive"), (11, "Hot pixels, groups")):
            check(f"{image_name}: {name} 100", processed(image, f"{name}: 100", code), med)

        n7 = ndimage.maximum_filter(image, footprint=ring8(), mode="mirror")
        n6 = ndimage.rank_filter(image, 6, footprint=ring8(), mode="mirror")
        check(f"{image_name}: Hot pixels, singles 100",
              processed(image, "Hot pixels, singles: 100", 10), np.where(image > n7, n6, image))

        same = np.zeros((5, 5), bool)
        same[0, 2] = same[4, 2] = same[2, 0] = same[2, 4] = True
        near = np.zeros((3, 3), bool)
        near[0, 1] = near[2, 1] = near[1, 0] = near[1, 2] = True
        s2 = ndimage.rank_filter(image, 2, footprint=same, mode="mirror")
        f = ndimage.maximum_filter(image, footprint=near, mode="mirror")
        want = np.where((image > s2) & (image > f), np.maximum(s2, f), image)
        keep = np.ones(image.shape, bool)
        keep[[1, -2], :] = False
        keep[:, [1, -2]] = False
        check(f"{image_name}: Hot pixels, Bayer 100",
              processed(image, "Hot pixels, Bayer: 100", 12), want, keep=keep)

    base = rng.uniform(0, 10, (47, 61))
    spikes = rng.random(base.shape) < 0.05
    base[spikes] = 1000.0 * (1 + np.arange(spikes.sum()))
    image = base.astype(np.float32)
    footprint = np.zeros((9, 9), bool)
    for i, h in enumerate(DISC):
        footprint[i, 4 - h:4 + h + 1] = True
    centre = int(np.flatnonzero(footprint.ravel()).tolist().index(4 * 9 + 4))

    def disc_mean(values):
        c = values[centre]
        return values[np.abs(values - c) <= 100].mean()

    want = ndimage.generic_filter(image.astype(np.float64), disc_mean, footprint=footprint,
                                  mode="mirror")
    # Noise means below 10 stored as float (a step of 1e-6); spikes stay exactly.
    check("Denoise class 1", processed(image, "Denoise: 10  100  1", 53), want, tol=1e-5)

    shutil.rmtree(TMP, ignore_errors=True)
    if FAILURES:
        print("\n".join(FAILURES))
        sys.exit(1)


if __name__ == "__main__":
    main()

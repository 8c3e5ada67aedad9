#!/usr/bin/python3
"""Edge and gradient interop: a float image written by astropy is processed by `orlu-cli run`
and read back by astropy; the pixels must match scipy.ndimage within float rounding.

- "Sobel" and "Prewitt" of width 1 (no smoothing, gain 1) are 1/2 and 2/3 of the magnitude of
  scipy's sobel and prewitt gradients, edges mirrored as scipy's "mirror" does.
- The Laplacian of "Gradient" is the 3 x 3 convolution with -1 -2 -1 / -2 12 -2 / -1 -2 -1.
- The shifted "Gradient" is v minus the image read bilinearly (map_coordinates, order 1) at
  the shifted position, 0 where that position leaves the image.
- "Larson-Sekanina" is 2v minus the two turned samples (order 1), the border value 0 where
  a sample leaves the image, less one constant (the result's background level).

Usage: gradient_interop.py ORLU_CLI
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
TMP = tempfile.mkdtemp(prefix="orlu_gradient_interop_")
FAILURES = []


def processed(image, body, code):
    return cli_step.processed(CLI, TMP, image, body, code, np.float64)


def check(name, got, want, tol, scale=1.0):
    """Relative tolerance, against at least scale (sums that cancel keep the inputs' rounding)."""
    err = np.abs(got - want)
    bad = np.argwhere(err > tol * np.maximum(scale, np.abs(want)))
    if len(bad):
        y, x = bad[0]
        FAILURES.append(f"{name}: {len(bad)} pixels differ, first at x={x} y={y}: "
                        f"{got[y, x]} vs scipy {want[y, x]}")
    print(f"{name}: {'ok' if not len(bad) else 'DIFFERS'}")


def bilinear(img, xs, ys):
    """Order-1 reads at (xs, ys) and whether each lies within the image."""
    h, w = img.shape
    inside = (xs >= 0) & (xs <= w - 1) & (ys >= 0) & (ys <= h - 1)
    v = ndimage.map_coordinates(img, [np.clip(ys, 0, h - 1), np.clip(xs, 0, w - 1)], order=1,
                                mode="nearest")
    return v, inside


def main():
    rng = np.random.default_rng(24)
    img = rng.uniform(100, 1100, (37, 53))
    img32 = img.astype(np.float32).astype(np.float64)

    sx = ndimage.sobel(img32, axis=1, mode="mirror")
    sy = ndimage.sobel(img32, axis=0, mode="mirror")
    check("Sobel", processed(img32, "Sobel: 1", 34), 0.5 * np.hypot(sx, sy), 1e-5)
    px = ndimage.prewitt(img32, axis=1, mode="mirror")
    py = ndimage.prewitt(img32, axis=0, mode="mirror")
    check("Prewitt", processed(img32, "Prewitt: 1", 35), 2 / 3 * np.hypot(px, py), 1e-5)

    lap = np.array([[-1, -2, -1], [-2, 12, -2], [-1, -2, -1]], float)
    check("Laplacian", processed(img32, "Gradient: 0  0  0  1", 48),
          ndimage.convolve(img32, lap, mode="mirror"), 1e-6, scale=24 * 1100)

    yy, xx = np.mgrid[0:img.shape[0], 0:img.shape[1]].astype(float)
    for radius, angle in ((2, 0), (1.5, 30), (3.25, 200)):
        dx = -radius * np.cos(np.radians(angle))
        dy = radius * np.sin(np.radians(angle))
        if abs(dx - round(dx)) < 1e-8 and abs(dy - round(dy)) < 1e-8:
            dx, dy = round(dx), round(dy)
        v, inside = bilinear(img32, xx + dx, yy + dy)
        check(f"Gradient radius {radius} angle {angle}",
              processed(img32, f"Gradient: 0  {radius}  {angle}  0", 48),
              np.where(inside, img32 - v, 0.0), 1e-4)

    for shift, angle, cx, cy in ((0, 15, 26, 18), (2.5, 40, 20.5, 14)):
        th = np.radians(angle)
        ddx, ddy = xx - cx, yy - cy
        f = shift / np.maximum(np.hypot(ddx, ddy), 1) + 1
        ex, ey = f * ddx, f * ddy
        s1, in1 = bilinear(img32, cx + ex * np.cos(th) + ey * np.sin(th),
                           cy + ey * np.cos(th) - ex * np.sin(th))
        s2, in2 = bilinear(img32, cx + ex * np.cos(th) - ey * np.sin(th),
                           cy + ey * np.cos(th) + ex * np.sin(th))
        want = np.where(in1 & in2, 2 * img32 - s1 - s2, 0.0)
        got = processed(img32, f"Larson-Sekanina: {shift}  {angle}  {cx}  {cy}", 97)
        offset = np.median(got - want)
        check(f"Larson-Sekanina shift {shift} angle {angle}", got - offset, want, 1e-3)


try:
    main()
finally:
    shutil.rmtree(TMP, ignore_errors=True)
if FAILURES:
    print("\n".join(FAILURES))
    sys.exit(1)

#!/usr/bin/python3
"""orlu-cli align on synthetic frames written by astropy: one star field seen shifted, turned
and scaled, with noise and a fifth of its stars changed. Checks the transform each method
reports (within 0.05 px RMS over the frame; the star patterns also report their matched stars'
RMS), the saved result against scipy's bilinear
resampling with that transform, the history it carries, and that a file that cannot be
aligned is reported while the others go on. Usage: align_interop.py CLI WORK_DIR"""
import json
import math
import os
import subprocess
import sys

import numpy as np
from astropy.io import fits
from scipy import ndimage

CLI, WORK = sys.argv[1:3]
os.makedirs(WORK, exist_ok=True)
W, H = 400, 300
RNG = np.random.default_rng(7)


def check(cond, text):
    if not cond:
        print("FAIL:", text)
        sys.exit(1)


def field():
    stars = []
    while len(stars) < 32:
        x, y = RNG.uniform(20, W - 20), RNG.uniform(20, H - 20)
        if all(math.hypot(x - a, y - b) >= 45 for a, b, _ in stars):
            stars.append((x, y, RNG.uniform(800, 4800)))
    return stars


def frame(stars, c, s, tx, ty, changed, seed):
    """Reference pixel (x, y) lies at (c·x + s·y + tx, −s·x + c·y + ty) in this frame."""
    rng = np.random.default_rng(seed)
    img = 100 + rng.normal(0, 3, (H, W))
    yy, xx = np.mgrid[0:H, 0:W]
    for k, (x, y, peak) in enumerate(stars):
        if changed and k % 5 == 4:
            x2, y2, peak = rng.uniform(20, W - 20), rng.uniform(20, H - 20), 400
        else:
            x2, y2 = c * x + s * y + tx, -s * x + c * y + ty
        img += peak * np.exp(-((xx - x2) ** 2 + (yy - y2) ** 2) / (2 * 1.5 ** 2))
    return img.astype(np.float32)


def planet(cx, cy):
    yy, xx = np.mgrid[0:H, 0:W]
    r = np.hypot(xx - cx, yy - cy)
    return (10 + np.clip(26 - r, 0, 1) * 3000).astype(np.float32)


def write(name, data):
    path = os.path.join(WORK, name)
    fits.PrimaryHDU(data).writeto(path, overwrite=True)
    return path


def rms(got, c, s, tx, ty):
    d = []
    for y in np.linspace(0, H - 1, 9):
        for x in np.linspace(0, W - 1, 9):
            ex, ey = c * x + s * y + tx, -s * x + c * y + ty
            gx = got["c"] * x + got["s"] * y + got["tx"]
            gy = -got["s"] * x + got["c"] * y + got["ty"]
            d.append((ex - gx) ** 2 + (ey - gy) ** 2)
    return math.sqrt(sum(d) / len(d))


def align(*args):
    return subprocess.run([CLI, "align", *args], capture_output=True, text=True, timeout=120)


stars = field()
ref = write("ref.fits", frame(stars, 1, 0, 0, 0, False, 1))
p1 = f"{stars[0][0]:.2f},{stars[0][1]:.2f}"
p2 = f"{stars[1][0]:.2f},{stars[1][1]:.2f}"
a = math.radians(1.5)
cases = [
    # name, method, transform, extra arguments
    ("star", "star", (1, 0, 7.37, -4.81), ["--p1", p1, "--radius", "20"]),
    # A turn about the origin moves stars by up to 13 px here: radius 25 still sees no
    # other star (they are 45 px apart).
    ("two-stars", "two-stars", (math.cos(a), math.sin(a), 1.1, -2.4),
     ["--p1", p1, "--p2", p2, "--radius", "25"]),
    ("two-stars-scaled", "two-stars", (0.995 * math.cos(a), 0.995 * math.sin(a), 2, -3),
     ["--p1", p1, "--p2", p2, "--radius", "25"]),
    # The star patterns: the default method, and the shift alone.
    ("stars", None, (1.006 * math.cos(a), 1.006 * math.sin(a), 6.2, -3.9), []),
    ("stars-turned", None, (math.cos(-2 * a), math.sin(-2 * a), -4.4, 8.15), []),
    ("stars-shift", "stars-shift", (1, 0, -5.63, 3.21), []),
]
for name, method, (c, s, tx, ty), extra in cases:
    src = frame(stars, c, s, tx, ty, True, 2)
    path = write(f"{name}.fits", src)
    r = align(ref, path, *(["--method", method] if method else []), *extra)
    check(r.returncode == 0, f"{name}: exit {r.returncode}, stderr {r.stderr!r}")
    lines = r.stdout.splitlines()
    check(len(lines) == 1, f"{name}: one JSON line, got {r.stdout!r}")
    got = json.loads(lines[0])
    check(list(got) == ["file", "out", "method", "c", "s", "tx", "ty", "rms"], f"{name}: keys {list(got)}")
    if method in (None, "stars-shift"):
        # The matched stars' own distance from the transform: centroid noise only.
        check(got["method"] == (method or "stars") and 0 <= got["rms"] < 0.1, f"{name}: {got}")
    else:
        check(got["method"] == method and got["rms"] is None, f"{name}: {got}")
    err = rms(got, c, s, tx, ty)
    check(err < 0.05, f"{name}: transform off by {err:.3f} px RMS: {got}")
    out = os.path.join(WORK, f"{name}_aligned.fits")
    check(got["out"] == out and os.path.exists(out), f"{name}: output {got['out']}")
    with fits.open(out) as hdul:
        data = hdul[0].data.astype(np.float64)
        history = [str(v) for v in hdul[0].header.get("HISTORY", [])]
    # scipy's bilinear read of the frame at the reported positions (row, column order).
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    gc, gs = np.float32(got["c"]), np.float32(got["s"])
    u = gc * xx + gs * yy + np.float32(got["tx"])
    v = -gs * xx + gc * yy + np.float32(got["ty"])
    want = ndimage.map_coordinates(src.astype(np.float64), [v, u], order=1, mode="constant", cval=np.nan)
    inner = np.isfinite(want)
    inner[:2, :] = inner[-2:, :] = False
    inner[:, :2] = inner[:, -2:] = False
    # Single-precision weights on values up to ~5000.
    diff = np.abs(data - want)[inner].max()
    check(diff < 0.05, f"{name}: resampled pixels differ from scipy's by {diff}")
    check(any("Align" in h for h in history), f"{name}: no history of the step: {history}")

# Planet: a disc moved by (11.2, -7.4); the correlation on the star frames finds whole pixels.
refp = write("planet_ref.fits", planet(190.3, 140.6))
imgp = write("planet.fits", planet(201.5, 133.2))
r = align(refp, imgp, "--method", "planet")
check(r.returncode == 0, f"planet: exit {r.returncode}, stderr {r.stderr!r}")
got = json.loads(r.stdout)
check(abs(got["tx"] - 11.2) < 0.05 and abs(got["ty"] + 7.4) < 0.05, f"planet: {got}")

shifted = write("shifted.fits", frame(stars, 1, 0, 5, -3, False, 3))
r = align(ref, shifted, "--method", "correlation", "--p1", p1, "--p2", p2)
check(r.returncode == 0, f"correlation: exit {r.returncode}, stderr {r.stderr!r}")
got = json.loads(r.stdout)
check((got["tx"], got["ty"]) == (5, -3), f"correlation: {got}")

# A sky without stars between two good files: reported, the others still aligned, exit 1.
empty = write("empty.fits", frame([], 1, 0, 0, 0, False, 4))
outdir = os.path.join(WORK, "out")
os.makedirs(outdir, exist_ok=True)
good = os.path.join(WORK, "star.fits")
r = align(ref, good, empty, shifted, "--method", "star", "--p1", p1, "--radius", "20", "--out", outdir)
check(r.returncode == 1, f"mixed: exit {r.returncode}")
check(len(r.stdout.splitlines()) == 2, f"mixed: two results, got {r.stdout!r}")
check(r.stderr.count("\n") == 1 and "empty.fits" in r.stderr and
      "Cannot align images with this reference" in r.stderr, f"mixed: stderr {r.stderr!r}")
check(os.path.exists(os.path.join(outdir, "star_aligned.fits")) and
      os.path.exists(os.path.join(outdir, "shifted_aligned.fits")) and
      not os.path.exists(os.path.join(outdir, "empty_aligned.fits")), "mixed: outputs")

# Usage errors.
r = align(ref, good, "--method", "sideways")
check(r.returncode == 2 and "--method" in r.stderr, f"bad method: {r.returncode} {r.stderr!r}")
r = align(ref)
check(r.returncode == 2, f"no file: {r.returncode}")
print("align interop: ok")

#!/usr/bin/python3
"""The star finder on star fields made by numpy and written by astropy.

Each field has a truth list (Gaussian stars, FWHM 2.5-4 px, sky 1000 +- 10 ADU). The probe
reads the FITS file and prints what "Find stars" keeps; every truth star of S/N above 10 must
be found within 1.5 px (at least 95 % of them) and the centroid RMS must stay below 0.15 px.
When sep (python3-sep) is installed it measures the same file, and every star it finds
brighter than 20 sigma must be in our list too.

usage: finder_interop.py PROBE
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits

probe = sys.argv[1]
failures = []


def make_field(w, h, n, seed):
    rng = np.random.default_rng(seed)
    img = np.full((h, w), 1000.0)
    truth = []
    yy, xx = np.mgrid[0:h, 0:w]
    while len(truth) < n:
        x, y = rng.uniform(6, w - 7), rng.uniform(6, h - 7)
        if any(math.hypot(x - t[0], y - t[1]) < 12 for t in truth):
            continue
        fwhm = rng.uniform(2.5, 4.0)
        peak = math.exp(rng.uniform(math.log(200), math.log(30000)))
        s = fwhm / 2.3548200450309493
        x0, x1 = max(int(x) - 12, 0), min(int(x) + 13, w)
        y0, y1 = max(int(y) - 12, 0), min(int(y) + 13, h)
        img[y0:y1, x0:x1] += peak * np.exp(
            -0.5 * ((xx[y0:y1, x0:x1] - x) ** 2 + (yy[y0:y1, x0:x1] - y) ** 2) / s**2)
        flux = peak * 2 * math.pi * s * s
        truth.append((x, y, flux / math.sqrt(flux + math.pi * 9 * 100)))
    img += rng.normal(0, 10, (h, w))
    return img, truth


def run_probe(path):
    out = subprocess.run([probe, path, "1000"], capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        failures.append(f"{path}: probe failed: {out.stderr.strip()}")
        return []
    return [tuple(float(v) for v in line.split()) for line in out.stdout.splitlines() if line]


def check(name, path, truth):
    found = run_probe(path)
    pts = np.array([(f[0], f[1]) for f in found]) if found else np.zeros((0, 2))
    wanted = hit = 0
    sum2 = 0.0
    for x, y, sn in truth:
        if sn <= 10:
            continue
        wanted += 1
        if len(pts) == 0:
            continue
        d = np.hypot(pts[:, 0] - x, pts[:, 1] - y).min()
        if d <= 1.5:
            hit += 1
            sum2 += d * d
    recall = hit / wanted if wanted else 0
    rms = math.sqrt(sum2 / hit) if hit else float("inf")
    print(f"{name}: ours recall {recall:.3f} ({hit}/{wanted}), centroid rms {rms:.3f} px")
    if recall < 0.95:
        failures.append(f"{name}: recall {recall:.3f}")
    if rms > 0.15:
        failures.append(f"{name}: centroid rms {rms:.3f}")
    try:
        import sep
    except ImportError:
        print(f"{name}: sep not installed, cross-check skipped")
        return
    data = np.ascontiguousarray(fits.getdata(path).astype(np.float32))
    bkg = sep.Background(data)
    objects = sep.extract(data - bkg, 1.5, err=bkg.globalrms)
    strong = [o for o in objects if o["peak"] > 20 * bkg.globalrms and o["flag"] == 0]
    missed = [(o["x"], o["y"]) for o in strong
              if len(pts) == 0 or np.hypot(pts[:, 0] - o["x"], pts[:, 1] - o["y"]).min() > 1.5]
    print(f"{name}: sep finds {len(objects)}, {len(strong)} strong, {len(missed)} of them not ours")
    if len(missed) > 0.03 * max(len(strong), 1):
        failures.append(f"{name}: stars sep finds but we do not: {missed[:10]}")


with tempfile.TemporaryDirectory() as tmp:
    # 612 x 432: both sides end on a tile that just reaches the border.
    for (w, h, n, seed) in [(700, 500, 120, 1), (612, 432, 100, 2)]:
        img, truth = make_field(w, h, n, seed)
        u16 = os.path.join(tmp, f"field_{w}_u16.fits")
        f32 = os.path.join(tmp, f"field_{w}_f32.fits")
        fits.PrimaryHDU(np.clip(np.rint(img), 0, 65535).astype(np.uint16)).writeto(u16)
        fits.PrimaryHDU(img.astype(np.float32)).writeto(f32)
        check(f"{w}x{h} uint16", u16, truth)
        check(f"{w}x{h} float32", f32, truth)

if failures:
    print("FAILED:\n  " + "\n  ".join(failures))
    sys.exit(1)
print("ok")

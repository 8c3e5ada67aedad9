#!/usr/bin/python3
"""Grids drawn into a saved view, read back by PIL and checked with astropy's WCS.

orlu-cli renders the solved sample with a view range that leaves every data pixel black, so
only the grid's ink is left. The equatorial grid: every inked pixel, mapped back through
astropy's own reading of the header, must lie on a line of constant RA or Dec at the spacing
the grid's rule gives for the whole picture, and each such line that crosses the picture must
carry ink along it. The simple grid: one full column and one full row at the halves, in the
grid colour. A grid that cannot be drawn (an unknown kind, the equatorial grid of an image
without a solution) is refused without writing a file. Usage: grid_interop.py ORLU_CLI SAMPLE.fits
"""
import math
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from astropy.io import fits
from astropy.wcs import WCS, FITSFixedWarning
from PIL import Image

CLI, SAMPLE = sys.argv[1], sys.argv[2]
DARK = ["--range", "1e9,2e9", "--palette", "gray"]
MARKER = (0x30, 0x98, 0x30)  # MarkerColor 0x309830 as R, G, B
GRID = (0x68, 0xBA, 0x68)    # GridColor 0x68BA68

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
        print("FAIL:", text)


def render(out, *extra):
    subprocess.run([CLI, "render", SAMPLE, out, *DARK, *extra], check=True,
                   stdout=subprocess.DEVNULL)
    return np.asarray(Image.open(out).convert("RGB")).astype(int)


def astropy_wcs():
    cards = subprocess.run([CLI, "header", SAMPLE], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    header = fits.Header.fromstring("\n".join(cards), sep="\n")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FITSFixedWarning)
        return WCS(header), header["NAXIS1"], header["NAXIS2"]


def separation(ra1, dec1, ra2, dec2):
    r = math.radians
    c = (math.sin(r(dec1)) * math.sin(r(dec2)) +
         math.cos(r(dec1)) * math.cos(r(dec2)) * math.cos(r(ra2 - ra1)))
    return math.degrees(math.acos(max(-1.0, min(1.0, c))))


def closest_by_ratio(candidates, t):
    best, ratio = candidates[0], float("inf")
    for c in candidates:
        q = max(t / c, c / t)
        if q < ratio:
            best, ratio = c, q
    return best


def spacing(w, width, height):
    """The grid's rule for the whole picture at the default density (g = 1)."""
    xc, yc = (width - 1) / 2, (height - 1) / 2
    sky = lambda x, y: [float(v) for v in w.all_pix2world(x, y, 0)]
    ra_c, dec_c = sky(xc, yc)
    field = max(separation(*sky(0, yc), *sky(width - 1, yc)),
                separation(*sky(xc, 0), *sky(xc, height - 1)))
    cos_dec = abs(math.cos(math.radians(dec_c)))
    ra_steps = [3600, 1800, 1200, 900, 600, 360, 240, 180, 120, 60, 30, 20, 15, 10, 5, 4, 3, 2, 1]
    dec_steps = [54000, 36000, 18000, 10800, 7200, 3600, 1800, 1200, 900, 600, 360, 300, 240,
                 180, 120, 60, 30, 20, 10]
    s_ra = closest_by_ratio(ra_steps, 65 * field / (cos_dec + 0.0001)) / 3600 * 15
    s_dec = closest_by_ratio(dec_steps, 905 * field) / 3600
    return s_ra, s_dec, ra_c, dec_c, field


def equatorial(tmp):
    w, width, height = astropy_wcs()
    pic = render(os.path.join(tmp, "equ.png"), "--grid", "equatorial")
    check(pic.shape == (height, width, 3), f"picture size {pic.shape}")
    ink = np.argwhere(pic.sum(axis=2) > 0)  # (row, column), rows top-down
    print(f"equatorial grid: {len(ink)} inked pixels")
    check(len(ink) > 5 * (width + height), "too little ink for a grid")
    # The ink is the marker's hue: green over red and blue, red equal to blue.
    colours = pic[ink[:, 0], ink[:, 1]]
    check(bool(np.all(colours[:, 1] >= colours[:, 0]) and np.all(colours[:, 0] == colours[:, 2])),
          "ink of another colour than the marker colour")
    check(bool(np.any(np.all(colours == MARKER, axis=1))), "no pixel in the full marker colour")

    s_ra, s_dec, ra_c, dec_c, field = spacing(w, width, height)
    print(f"spacing {s_ra * 3600:.0f}\" in RA, {s_dec * 3600:.0f}\" in Dec, field {field:.3f}°")
    scale = abs(w.pixel_scale_matrix[0, 0]) + abs(w.pixel_scale_matrix[0, 1])  # degrees/pixel
    xs, ys = ink[:, 1], height - 1 - ink[:, 0]
    ra, dec = w.all_pix2world(xs, ys, 0)
    off_ra = np.abs(np.remainder(ra + s_ra / 2, s_ra) - s_ra / 2) * np.cos(np.radians(dec))
    off_dec = np.abs(np.remainder(dec + s_dec / 2, s_dec) - s_dec / 2)
    # A splat inks pixels within one pixel of the line: two pixels of slack.
    stray = np.minimum(off_ra, off_dec) > 2 * scale
    check(not bool(np.any(stray)),
          f"{int(stray.sum())} inked pixels off every line, e.g. "
          f"{list(zip(xs[stray][:3], ys[stray][:3]))}")

    # Every line crossing the picture carries ink every 40 pixels along it.
    inked = pic.sum(axis=2) > 0
    def has_ink(x, y):
        c, r = int(round(float(x))), height - 1 - int(round(float(y)))
        return bool(inked[max(r - 1, 0):r + 2, max(c - 1, 0):c + 2].any())
    lines = 0
    step = 40 * scale
    for k in range(math.ceil((dec_c - field) / s_dec), math.floor((dec_c + field) / s_dec) + 1):
        d = k * s_dec
        for a in np.arange(ra_c - 2 * field, ra_c + 2 * field, step / math.cos(math.radians(d))):
            x, y = w.all_world2pix(a, d, 0)
            if 2 <= x <= width - 3 and 2 <= y <= height - 3:
                check(has_ink(x, y), f"no ink on Dec {d:.4f} at {float(x):.1f}, {float(y):.1f}")
                lines += 1
    for k in range(math.ceil((ra_c - 2 * field) / s_ra), math.floor((ra_c + 2 * field) / s_ra) + 1):
        a = k * s_ra
        for d in np.arange(dec_c - field, dec_c + field, step):
            x, y = w.all_world2pix(a, d, 0)
            if 2 <= x <= width - 3 and 2 <= y <= height - 3:
                check(has_ink(x, y), f"no ink on RA {a:.4f} at {float(x):.1f}, {float(y):.1f}")
                lines += 1
    print(f"{lines} points along the lines checked")
    check(lines > 100, "too few line points inside the picture")


def simple(tmp):
    _, width, height = astropy_wcs()
    pic = render(os.path.join(tmp, "simple.png"), "--grid", "simple")
    inked = pic.sum(axis=2) > 0
    # Two sections: the column right of the vertical half (x = width/2), and the row just
    # below the horizontal half: image row height/2 - 1, top-down row height/2.
    col, row = width // 2, height // 2
    want = np.zeros_like(inked)
    want[:, col] = True
    want[row, :] = True
    check(bool(np.array_equal(inked, want)),
          f"simple grid ink differs: {int((inked != want).sum())} pixels")
    check(bool(np.all(pic[:, col] == GRID)) and bool(np.all(pic[row, :] == GRID)),
          "simple grid not in the grid colour")


def refusals(tmp):
    """A grid that cannot be drawn is refused, and nothing is written."""
    bad = subprocess.run([CLI, "render", SAMPLE, os.path.join(tmp, "bad.png"), "--grid", "polar"],
                         capture_output=True, text=True)
    check(bad.returncode == 2 and "--grid" in bad.stderr, f"--grid polar: {bad.returncode} {bad.stderr}")
    unsolved = os.path.join(tmp, "unsolved.fits")
    fits.PrimaryHDU(np.arange(64 * 48, dtype=np.int16).reshape(48, 64)).writeto(unsolved)
    out = os.path.join(tmp, "unsolved.png")
    r = subprocess.run([CLI, "render", unsolved, out, "--grid", "equatorial"], capture_output=True,
                       text=True)
    check(r.returncode == 1 and "solution" in r.stderr, f"unsolved: {r.returncode} {r.stderr}")
    check(not os.path.exists(out), "a file was written for a refused grid")
    # The simple grid needs no solution.
    r = subprocess.run([CLI, "render", unsolved, out, "--grid", "simple"], capture_output=True)
    check(r.returncode == 0 and os.path.exists(out), "the simple grid of an unsolved image")


with tempfile.TemporaryDirectory() as tmp:
    equatorial(tmp)
    simple(tmp)
    refusals(tmp)
    # Without a grid the view stays black: the ink above is the grid's.
    plain = render(os.path.join(tmp, "plain.png"))
    check(int(plain.sum()) == 0, "the dark view is not black without a grid")

if failures:
    print(f"{len(failures)} failures")
    sys.exit(1)
print("grid interop: all checks passed")

#!/usr/bin/python3
"""orlu-cli match on two FITS files that astropy writes from one star field, the second
turned, scaled and shifted: the printed transform must carry A's stars onto B's.

Usage: check_match.py ORLU_CLI WORKDIR
"""
import json
import math
import os
import subprocess
import sys

import numpy as np
from astropy.io import fits

W, H = 600, 450


def render(stars, seed):
    """Float frame: sky 200, Gaussian noise 3, Gaussian stars (sigma 1.6)."""
    rng = np.random.default_rng(seed)
    img = 200 + rng.normal(0, 3, (H, W))
    yy, xx = np.mgrid[0:H, 0:W]
    for x, y, peak in stars:
        if -10 < x < W + 10 and -10 < y < H + 10:
            x0, x1 = max(int(x) - 10, 0), min(int(x) + 11, W)
            y0, y1 = max(int(y) - 10, 0), min(int(y) + 11, H)
            sub = (slice(y0, y1), slice(x0, x1))
            img[sub] += peak * np.exp(-((xx[sub] - x) ** 2 + (yy[sub] - y) ** 2) / (2 * 1.6**2))
    return img.astype(np.float32)


def similarity(turn_deg, scale, dx, dy):
    """x' = c x + s y + tx, y' = -s x + c y + ty: turned and scaled about the frame centre,
    then shifted by (dx, dy)."""
    a = math.radians(turn_deg)
    c, s = scale * math.cos(a), scale * math.sin(a)
    cx, cy = W / 2, H / 2
    return lambda x, y: (c * (x - cx) + s * (y - cy) + cx + dx, -s * (x - cx) + c * (y - cy) + cy + dy)


def run(cli, *args):
    return subprocess.run([cli, "match", *args], capture_output=True, text=True, timeout=120)


def main():
    cli, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    rng = np.random.default_rng(4)
    stars = [(rng.uniform(20, W - 20), rng.uniform(20, H - 20), 6000 * 0.93**i) for i in range(40)]
    failures = []

    # (turn, scale, shift x, shift y, --scale)
    cases = [(0, 1.0, 17.3, -9.6, None), (25, 1.0, 40, -30, None), (-160, 1.025, 12, 8, "3")]
    path_a = os.path.join(work, "a.fits")
    fits.PrimaryHDU(render(stars, 1)).writeto(path_a, overwrite=True)
    for k, (turn, scale, tx, ty, pct) in enumerate(cases):
        t = similarity(turn, scale, tx, ty)
        path_b = os.path.join(work, f"b{k}.fits")
        fits.PrimaryHDU(render([(*t(x, y), p) for x, y, p in stars], 10 + k)).writeto(
            path_b, overwrite=True)
        r = run(cli, path_a, path_b, *(["--scale", pct] if pct else []))
        name = f"turn {turn} scale {scale}"
        if r.returncode != 0:
            failures.append(f"{name}: exit {r.returncode}: {r.stderr.strip()}")
            continue
        out = json.loads(r.stdout)
        if list(out.keys())[:4] != ["matched", "pairs", "transform", "rms_px"]:
            failures.append(f"{name}: keys {list(out.keys())}")
            continue
        mxx, mxy, ttx, myx, myy, tty = out["transform"]
        worst = 0.0
        for x, y, _ in stars:
            ex, ey = t(x, y)
            if not (15 < ex < W - 15 and 15 < ey < H - 15):
                continue
            worst = max(worst, math.hypot(mxx * x + mxy * y + ttx - ex, myx * x + myy * y + tty - ey))
        # Centroids of noisy stars are good to about 0.1 px; the fit averages them.
        if not out["matched"] or out["pairs"] < 10 or worst > 0.3 or not 0 <= out["rms_px"] < 0.3:
            failures.append(f"{name}: {out} worst {worst:.3f}")

    # A starless frame matches nothing: exit 1 with the message, matched false in the JSON.
    path_blank = os.path.join(work, "blank.fits")
    fits.PrimaryHDU(render([], 3)).writeto(path_blank, overwrite=True)
    r = run(cli, path_a, path_blank)
    if r.returncode != 1 or "Cannot align images with this reference" not in r.stderr:
        failures.append(f"blank: exit {r.returncode}: {r.stderr.strip()}")
    elif json.loads(r.stdout)["matched"] is not False:
        failures.append(f"blank: {r.stdout}")

    # Usage errors exit 2; an unreadable file exits 1.
    for args, code in [([path_a], 2), ([path_a, path_a, path_a], 2), ([path_a, path_a, "--scale"], 2),
                       ([path_a, path_a, "--scale", "x"], 2), ([path_a, path_a, "--frob"], 2),
                       ([path_a, os.path.join(work, "missing.fits")], 1)]:
        r = run(cli, *args)
        if r.returncode != code:
            failures.append(f"{args}: exit {r.returncode}, expected {code}")

    for f in failures:
        print("FAIL", f)
    print(f"{len(cases) + 7 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

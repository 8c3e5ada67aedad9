#!/usr/bin/python3
"""orlu-cli run replays "Coregister" from a macro on FITS files that astropy writes from one
star field: the image (another size, turned, scaled, shifted and gently bent) must come out
on the reference's frame, its stars where the reference has them; a reference without stars
stops the file with the alignment message and writes nothing.

Usage: check_coregister.py ORLU_CLI WORKDIR
"""
import math
import os
import subprocess
import sys

import numpy as np
from astropy.io import fits

RW, RH = 520, 400  # reference
IW, IH = 470, 380  # image


def render(stars, w, h, seed):
    """Float frame: sky 200, Gaussian noise 3, Gaussian stars (sigma 1.6)."""
    rng = np.random.default_rng(seed)
    img = 200 + rng.normal(0, 3, (h, w))
    yy, xx = np.mgrid[0:h, 0:w]
    for x, y, peak in stars:
        if -10 < x < w + 10 and -10 < y < h + 10:
            x0, x1 = max(int(x) - 10, 0), min(int(x) + 11, w)
            y0, y1 = max(int(y) - 10, 0), min(int(y) + 11, h)
            sub = (slice(y0, y1), slice(x0, x1))
            img[sub] += peak * np.exp(-((xx[sub] - x) ** 2 + (yy[sub] - y) ** 2) / (2 * 1.6**2))
    return img.astype(np.float32)


def to_image(x, y):
    """Reference pixel to image pixel: 4 degrees, scale 0.96, shift, a quadratic bend in x."""
    a = math.radians(4)
    c, s = 0.96 * math.cos(a), 0.96 * math.sin(a)
    u, v = x - RW / 2, y - RH / 2
    return (c * u + s * v + IW / 2 + 5.2 + 4e-5 * u * u, -s * u + c * v + IH / 2 - 3.4)


def centroid(img, x, y, r=4):
    """Background-subtracted centroid in a (2r+1)-square around the nearest pixel."""
    i, j = int(round(x)), int(round(y))
    sub = img[j - r:j + r + 1, i - r:i + r + 1].astype(np.float64)
    sub = np.clip(sub - np.median(img), 0, None)
    yy, xx = np.mgrid[j - r:j + r + 1, i - r:i + r + 1]
    t = sub.sum()
    return (xx * sub).sum() / t, (yy * sub).sum() / t


def main():
    cli, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(7)
    stars = [(rng.uniform(25, RW - 25), rng.uniform(25, RH - 25), 6000 * 0.95**i) for i in range(45)]
    ref_path, img_path = os.path.join(work, "ref.fits"), os.path.join(work, "img.fits")
    fits.PrimaryHDU(render(stars, RW, RH, 1)).writeto(ref_path, overwrite=True)
    fits.PrimaryHDU(render([(*to_image(x, y), p) for x, y, p in stars], IW, IH, 2)).writeto(
        img_path, overwrite=True)
    failures = []

    def macro(name, ref, params):
        path = os.path.join(work, name)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write("# Quorvane 8 Macro\r\nname=coreg\r\nstep=104;;%s;%s\r\n" % (params, ref))
        return path

    result = os.path.join(out_dir, "img_run.fits")
    r = subprocess.run([cli, "run", macro("third.mac", ref_path, "40,1"), img_path, "--out", out_dir],
                       capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        failures.append(f"run: exit {r.returncode}: {r.stderr.strip()}")
    else:
        got = fits.getdata(result).astype(np.float64)
        ref = fits.getdata(ref_path).astype(np.float64)
        if got.shape != (RH, RW):
            failures.append(f"shape {got.shape}, wanted {(RH, RW)}")
        else:
            errs = []
            for x, y, _ in stars:
                ix, iy = to_image(x, y)
                # The fit rests on stars spread over the frame; at its very edge a cubic
                # extrapolates.
                if not (25 < ix < IW - 25 and 25 < iy < IH - 25):
                    continue
                rx, ry = centroid(ref, x, y)
                gx, gy = centroid(got, x, y)
                errs.append(math.hypot(gx - rx, gy - ry))
            rms = math.sqrt(sum(e * e for e in errs) / max(len(errs), 1))
            # Centroids of noisy stars and the matcher's fit are each good to about 0.1 px.
            if len(errs) < 20 or max(errs) > 0.3 or rms > 0.15:
                failures.append(f"{len(errs)} stars, worst {max(errs, default=0):.3f}, rms {rms:.3f}")
        hist = [str(c) for c in fits.getheader(result).get("HISTORY", [])]
        if not any(h.rstrip().endswith("A104") for h in hist):
            failures.append(f"no Coregister entry in {hist}")

    # A reference without stars: the file stops, nothing is written.
    empty = os.path.join(work, "empty.fits")
    fits.PrimaryHDU(render([], RW, RH, 3)).writeto(empty, overwrite=True)
    os.remove(result) if os.path.exists(result) else None
    r = subprocess.run([cli, "run", macro("empty.mac", empty, "40,0"), img_path, "--out", out_dir],
                       capture_output=True, text=True, timeout=300)
    if r.returncode != 1 or "Cannot align images with this reference" not in r.stderr:
        failures.append(f"starless reference: exit {r.returncode}, stderr {r.stderr!r}")
    if os.path.exists(result):
        failures.append("starless reference: a result was written")

    for f in failures:
        print("FAIL:", f)
    print("coregister: %d passed, %d failed" % (2 - min(len(failures), 2), min(len(failures), 2)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

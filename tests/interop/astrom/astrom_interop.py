#!/usr/bin/python3
"""orlu-cli solve on star fields that astropy made from a known TAN-SIP solution.

astropy places Gaussian stars at the pixels of random sky positions (all_world2pix of the
true solution) and writes the image without any solution; a star file lists those stars
with their RA/Dec, flagged astrometric, at positions up to a pixel off (solve measures them
afresh). orlu-cli solve fits the plate and the SIP terms and writes the solved file; astropy
reads its solution back and every point of a 21 x 21 grid over the frame must lie within
0.05" of the truth. The printed JSON must agree with the truth too. Further cases: a
reference with a wrong catalogue position is rejected, two references give no solution.

usage: astrom_interop.py ORLU_CLI
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from astropy.io import fits
from astropy.wcs import WCS, FITSFixedWarning

warnings.simplefilter("ignore", FITSFixedWarning)

cli = sys.argv[1]
failures = []

TITLE = "Quorvane 9 star file"
COLUMNS = ("Xc      Yc      ADU      Ra \u00b0       Dec \u00b0      Mag    E_pos   E_mag FWHM "
           "Round  S/N     A P   X     Y     D1 R2 R3  PSNR B-V      Ra            Dec            Name")


def true_wcs(w, h, order):
    t = WCS(naxis=2)
    t.wcs.ctype = ["RA---TAN-SIP", "DEC--TAN-SIP"]
    t.wcs.crval = [210.5, 54.3]
    t.wcs.crpix = [w / 2 + 0.3, h / 2 - 0.7]
    s, rot = 1.0 / 3600, math.radians(25)
    t.wcs.cd = [[-s * math.cos(rot), s * math.sin(rot)], [s * math.sin(rot), s * math.cos(rot)]]
    a = np.zeros((order + 1, order + 1))
    b = np.zeros((order + 1, order + 1))
    a[2, 0], a[1, 1], a[0, 2] = 2e-6, -1.5e-6, 1e-6
    b[2, 0], b[1, 1], b[0, 2] = -1e-6, 2e-6, 1.2e-6
    if order >= 3:
        a[3, 0], a[1, 2] = 3e-10, -2e-10
        b[0, 3], b[2, 1] = 3e-10, 2e-10
    from astropy.wcs import Sip
    t.sip = Sip(a, b, None, None, t.wcs.crpix)
    return t


def make_field(truth, w, h, n, seed):
    """Image with Gaussian stars at the pixels of n random sky positions; their (ra, dec, x, y)."""
    rng = np.random.default_rng(seed)
    corners = truth.all_pix2world([[0, 0], [w - 1, 0], [0, h - 1], [w - 1, h - 1]], 0)
    stars = []
    while len(stars) < n:
        ra = rng.uniform(corners[:, 0].min(), corners[:, 0].max())
        dec = rng.uniform(corners[:, 1].min(), corners[:, 1].max())
        x, y = truth.all_world2pix([[ra, dec]], 0, tolerance=1e-10)[0]
        if not (20 <= x <= w - 21 and 20 <= y <= h - 21):
            continue
        if any(math.hypot(x - s[2], y - s[3]) < 25 for s in stars):
            continue
        stars.append((ra, dec, x, y))
    img = np.full((h, w), 1000.0)
    # FWHM 2.5 px: with the default 6-pixel aperture the centroids are then good to about
    # 0.02 px; wider stars carry a pixel-phase error that would hide the fit's own accuracy.
    sigma = 2.5 / 2.3548200450309493
    for _, _, x, y in stars:
        x0, x1 = int(x) - 12, int(x) + 13
        y0, y1 = int(y) - 12, int(y) + 13
        yy, xx = np.mgrid[y0:y1, x0:x1]
        img[y0:y1, x0:x1] += 40000 * np.exp(-0.5 * ((xx - x) ** 2 + (yy - y) ** 2) / sigma**2)
    img += rng.normal(0, 5, (h, w))
    return img.astype(np.float32), stars


def star_line(x, y, ra, dec, ref=True):
    nums = [f"{x:7.2f}", f"{y:7.2f}", "00010000", f"{ra:10.6f}", f"{dec:10.6f}", " 99.000",
            "  -1.00", "-1.00", " 3.00", " 1.00", " 100.00", "1" if ref else "0", "0",
            f"{round(x):05d}", f"{round(y):05d}", "08", "02", "05", "040", " 99.000"]
    return " ".join(nums)


def write_sta(path, rows):
    with open(path, "w", encoding="utf-8") as f:
        f.write(TITLE + "\n" + COLUMNS + "\n")
        for r in rows:
            f.write(star_line(*r) + "\n")


def solve(fits_path, sta_path, extra):
    out = subprocess.run([cli, "solve", fits_path, "--stars", sta_path] + extra,
                         capture_output=True, text=True, timeout=120)
    try:
        result = json.loads(out.stdout) if out.stdout.strip() else None
    except json.JSONDecodeError:
        result = None
    return out.returncode, result, out.stderr.strip()


def sep_arcsec(ra1, dec1, ra2, dec2):
    r1, d1, r2, d2 = map(np.radians, (ra1, dec1, ra2, dec2))
    c = np.sin(d1) * np.sin(d2) + np.cos(d1) * np.cos(d2) * np.cos(r1 - r2)
    return np.degrees(np.arccos(np.clip(c, -1, 1))) * 3600


def worst_error(truth, path, w, h):
    ours = WCS(fits.getheader(path))
    gx, gy = np.meshgrid(np.linspace(0, w - 1, 21), np.linspace(0, h - 1, 21))
    pix = np.column_stack([gx.ravel(), gy.ravel()])
    t = truth.all_pix2world(pix, 0)
    o = ours.all_pix2world(pix, 0)
    return sep_arcsec(t[:, 0], t[:, 1], o[:, 0], o[:, 1]).max()


def check_solution(name, truth, solved_path, result, w, h, n):
    if result is None or not result.get("solved"):
        failures.append(f"{name}: not solved: {result}")
        return
    hdr = fits.getheader(solved_path)
    if "SIP" not in hdr.get("CTYPE1", ""):
        failures.append(f"{name}: the written solution has no SIP terms ({hdr.get('CTYPE1')})")
    worst = worst_error(truth, solved_path, w, h)
    print(f"{name}: worst sky error over the frame {worst:.4f}\", rms {result['rms_arcsec']:.4f}\", "
          f"{result['stars_used']} stars used, {result['rejected']} rejected")
    if worst > 0.05:
        failures.append(f"{name}: worst sky error {worst:.4f}\" over the frame")
    if result["stars_used"] != n or result["rejected"] != 0:
        failures.append(f"{name}: used {result['stars_used']}, rejected {result['rejected']}")
    # The centre, scale and rotation as our JSON reports them, against the truth.
    cx, cy = (w - 1) / 2, (h - 1) / 2
    c = truth.all_pix2world([[cx, cy]], 0)[0]
    if sep_arcsec(c[0], c[1], result["centre"][0], result["centre"][1]) > 0.05:
        failures.append(f"{name}: centre {result['centre']} vs {c.tolist()}")
    left = truth.all_pix2world([[0, h / 2], [w - 1, h / 2]], 0)
    fov = sep_arcsec(left[0, 0], left[0, 1], left[1, 0], left[1, 1]) * (w + 1) / w
    if abs(result["scale_arcsec"] - fov / w) > 1e-4 * fov / w:
        failures.append(f"{name}: scale {result['scale_arcsec']} vs {fov / w}")
    # Rotation: the direction of north at the centre, as the viewer measures it.
    north = truth.all_world2pix([[c[0], c[1] + 1 / 180]], 0, tolerance=1e-10)[0]
    rot = -math.degrees(math.atan2(north[0] - cx, north[1] - cy))
    if abs(result["rotation_deg"] - rot) > 0.01:
        failures.append(f"{name}: rotation {result['rotation_deg']} vs {rot}")
    if result["rms_arcsec"] > 0.1:
        failures.append(f"{name}: rms {result['rms_arcsec']}")


def main():
    w, h = 2000, 1500
    with tempfile.TemporaryDirectory() as tmp:
        for order, n, seed in ((2, 150, 1), (3, 200, 2)):
            name = f"SIP order {order}"
            truth = true_wcs(w, h, order)
            img, stars = make_field(truth, w, h, n, seed)
            path = os.path.join(tmp, f"field{order}.fits")
            fits.PrimaryHDU(img).writeto(path, overwrite=True)
            rng = np.random.default_rng(seed + 100)
            # Positions up to a pixel off: solve measures each star afresh.
            rows = [(x + rng.uniform(-1, 1), y + rng.uniform(-1, 1), ra, dec)
                    for ra, dec, x, y in stars]
            sta = os.path.join(tmp, f"field{order}.sta")
            write_sta(sta, rows)
            out = os.path.join(tmp, f"solved{order}.fits")
            rc, result, err = solve(path, sta, ["--sip", str(order), "--oc", "1000", "--out", out])
            if rc != 0:
                failures.append(f"{name}: exit {rc}: {err}")
                continue
            check_solution(name, truth, out, result, w, h, n)

            # The same field without distortion terms is far off: the check above has teeth.
            linear = os.path.join(tmp, f"linear{order}.fits")
            rc, result, err = solve(path, sta, ["--oc", "1000", "--out", linear])
            if rc != 0 or worst_error(truth, linear, w, h) < 0.5:
                failures.append(f"{name}: the linear solution is as good as the SIP one ({err})")

            # One catalogue position 10" off: the window's loop drops exactly that star.
            bad = list(rows)
            x, y, ra, dec = bad[7]
            bad[7] = (x, y, ra, dec + 10 / 3600)
            sta_bad = os.path.join(tmp, f"bad{order}.sta")
            write_sta(sta_bad, bad)
            rc, result, err = solve(path, sta_bad, ["--sip", str(order), "--oc", "0.5"])
            if rc != 0 or not result or result["rejected"] != 1 or result["stars_used"] != n - 1:
                failures.append(f"{name}: outlier not rejected alone: exit {rc}, {result}, {err}")
            else:
                print(f"{name}: the outlier is rejected, rms {result['rms_arcsec']:.4f}\"")

        # Two references: no solution, exit 1, nothing written.
        sta2 = os.path.join(tmp, "two.sta")
        write_sta(sta2, rows[:2])
        out2 = os.path.join(tmp, "two.fits")
        rc, result, err = solve(path, sta2, ["--out", out2])
        if rc != 1 or not result or result["solved"] or os.path.exists(out2):
            failures.append(f"two references: exit {rc}, {result}, written {os.path.exists(out2)}")

    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

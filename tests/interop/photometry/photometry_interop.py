#!/usr/bin/python3
"""orlu-cli photometry against a field of known zero point made with numpy and astropy.

Stars of known total flux are drawn as Gaussians over a noisy sky; their catalogue
magnitudes follow Mag = ZP - 2.5 log10(flux) with a little scatter, and two references carry
wrong magnitudes. The star file gives positions up to a pixel off and no fluxes, so the
program has to measure the stars where the file puts them. The fit must give back the zero
point (less the light the aperture misses, computed here), k2 = -2.5, and reject exactly the
two wrong references; astropy then reads PPOLY0/PPOLY1 from the written file and finds the
pixels and the solution cards unchanged.
Usage: photometry_interop.py ORLU_CLI
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits
from astropy.wcs import WCS

CLI = sys.argv[1]
ZP = 23.7
SIGMA = 1.2
APERTURE = 6  # the star options' default diameter
KEYS = ["poly0", "poly1", "used", "rejected", "rms_mag"]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120)


def make_field(path, rng):
    h, w = 240, 320
    yy, xx = np.mgrid[0:h, 0:w]
    img = 800 + rng.normal(0, 4, (h, w))
    stars = []
    for i in range(14):
        x = 25 + (i % 5) * 65 + rng.uniform(-0.5, 0.5)
        y = 30 + (i // 5) * 80 + rng.uniform(-0.5, 0.5)
        flux = 2000 * 1.45 ** i
        img += flux / (2 * np.pi * SIGMA ** 2) * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * SIGMA ** 2))
        stars.append((x, y, flux))
    wcs = WCS(naxis=2)
    wcs.wcs.ctype = ["RA---TAN", "DEC--TAN"]
    wcs.wcs.crpix = [160.5, 120.5]
    wcs.wcs.crval = [150.1, 2.2]
    wcs.wcs.cdelt = [-1.2 / 3600, 1.2 / 3600]
    data = np.round(img).astype(np.int32)
    fits.PrimaryHDU(data.astype(np.uint16), header=wcs.to_header()).writeto(path, overwrite=True)
    return stars


def write_star_file(path, stars, rng, wrong):
    """A star file as another program writes it: title lines, then Xc Yc ADU RA Dec Mag E_pos
    E_mag FWHM Round S/N A P X Y D1 R2 R3 PSNR B-V and a quoted name. The positions are up to
    a pixel off and the fluxes are 0: the program must measure the stars itself."""
    with open(path, "w") as f:
        f.write("Quorvane 9 star file\n")
        f.write("Xc      Yc      ADU      Ra        Dec       Mag    ...\n")
        for i, (x, y, flux) in enumerate(stars):
            mag = ZP - 2.5 * math.log10(flux) + rng.normal(0, 0.01) + wrong.get(i, 0)
            xc, yc = x + rng.uniform(-1, 1), y + rng.uniform(-1, 1)
            f.write("%-7.2f %-7.2f %08d 999.000000 99.000000 %7.3f  -1.00   -1.00 2.50  0.90  "
                    "50.00   0 1   %05d %05d 00 00 00  040  99.000   \"ref %d\"\n"
                    % (xc, yc, 0, mag, round(xc), round(yc), i))
        # A star without a magnitude: not a reference, it only receives one.
        f.write("%-7.2f %-7.2f %08d 999.000000 99.000000  99.000  -1.00   -1.00 2.50  0.90  "
                "50.00   0 0   %05d %05d 00 00 00  040  99.000   \"target\"\n"
                % (stars[0][0], stars[0][1], 0, round(stars[0][0]), round(stars[0][1])))


def main():
    rng = np.random.default_rng(26)
    with tempfile.TemporaryDirectory() as tmp:
        field = os.path.join(tmp, "field.fits")
        stars = make_field(field, rng)
        sta = os.path.join(tmp, "refs.sta")
        write_star_file(sta, stars, rng, wrong={3: 1.8, 9: -2.4})
        # The aperture of diameter 6 holds this fraction of a Gaussian's light; the fit puts
        # the rest into the zero point.
        r = APERTURE / 2
        missing = 2.5 * math.log10(1 - math.exp(-r * r / (2 * SIGMA ** 2)))
        want_zp = ZP + missing
        for linear in (False, True):
            out = os.path.join(tmp, "cal%d.fits" % linear)
            args = ["photometry", field, "--stars", sta, "--out", out] + (["--linear"] if linear else [])
            res = run(*args)
            check(res.returncode == 0 and res.stderr == "", "%s: exit %d %r" % (args, res.returncode, res.stderr))
            if res.returncode != 0:
                continue
            pairs = json.loads(res.stdout, object_pairs_hook=lambda p: p)
            check([k for k, _ in pairs][:5] == KEYS, "keys %s" % pairs)
            got = dict(pairs)
            # The free slope's intercept lies far out at ln(ADU) = 0: compare the relation
            # where the stars are, at the middle flux.
            mid = math.sqrt(stars[0][2] * stars[-1][2])
            at_mid = got["poly0"] + got["poly1"] * math.log(mid)
            check(abs(at_mid - (want_zp - 2.5 * math.log10(mid))) < 0.02,
                  "linear=%s: Mag at %.0f ADU %.4f, want %.4f" % (linear, mid, at_mid, want_zp - 2.5 * math.log10(mid)))
            if linear:
                check(abs(got["poly0"] - want_zp) < 0.02, "poly0 %.4f, want %.4f" % (got["poly0"], want_zp))
            check(abs(got["poly1"] * math.log(10) + 2.5) < (1e-12 if linear else 0.02),
                  "linear=%s: k2 %.5f" % (linear, got["poly1"] * math.log(10)))
            check(got["used"] == 12 and got["rejected"] == 2, "linear=%s: used/rejected %s" % (linear, got))
            check(0 < got["rms_mag"] < 0.03, "linear=%s: rms %s" % (linear, got["rms_mag"]))
            with fits.open(field) as a, fits.open(out) as b:
                hb = b[0].header
                check(hb.get("PPOLY0") is not None and abs(hb["PPOLY0"] - got["poly0"]) < 1e-9 * abs(got["poly0"]),
                      "PPOLY0 %r vs %r" % (hb.get("PPOLY0"), got["poly0"]))
                check(hb.get("PPOLY1") is not None and abs(hb["PPOLY1"] - got["poly1"]) < 1e-9 * abs(got["poly1"]),
                      "PPOLY1 %r vs %r" % (hb.get("PPOLY1"), got["poly1"]))
                check(np.array_equal(a[0].data.astype(np.int64), b[0].data.astype(np.int64)), "pixels changed")
                wa, wb = WCS(a[0].header), WCS(b[0].header)
                check(np.allclose(wa.wcs.crval, wb.wcs.crval) and np.allclose(wa.wcs.crpix, wb.wcs.crpix),
                      "solution cards changed")
        # Without --out the file itself receives the cards.
        inplace = os.path.join(tmp, "inplace.fits")
        shutil.copy(field, inplace)
        res = run("photometry", inplace, "--stars", sta)
        check(res.returncode == 0, "in place: %r" % res.stderr)
        with fits.open(inplace) as b:
            check("PPOLY0" in b[0].header and "PPOLY1" in b[0].header, "in place: no PPOLY cards")
    if failures:
        for f in failures:
            print("FAIL:", f)
        return 1
    print("ok photometry interop")
    return 0


if __name__ == "__main__":
    sys.exit(main())

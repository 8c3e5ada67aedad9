#!/usr/bin/python3
"""Edits of files that another program wrote, checked by that program reading ours.

astropy writes each input; `orlu-cli run` replays processing steps on it; astropy reads the
result. Annotations must stay on the pixels they mark through flips, turns, rotations and
binning; world-coordinate cards that Orlu reads must follow the pixels, and those it cannot
use must not survive a geometric edit with their old values; the visualization cards are
written as the real values they are. Usage: edit_interop.py ORLU_CLI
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

CLI = sys.argv[1]
TMP = tempfile.mkdtemp(prefix="orlu-edit-")
os.makedirs(os.path.join(TMP, "out"))
W, H = 200, 100
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def record(body, code):
    return body.ljust(68) + "A%03d" % code


def steps_file(name, records):
    path = os.path.join(TMP, name + ".his")
    lines = ["# Quorvane 8 Processing history", "#"] + records
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    return path


def run(steps, src):
    r = subprocess.run([CLI, "run", steps, src, "--out", os.path.join(TMP, "out")],
                       capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, f"run {steps} {src}: {r.stderr}")
    stem = os.path.splitext(os.path.basename(src))[0]
    return os.path.join(TMP, "out", stem + "_run.fits")


def annotation_cards(header):
    """Annotation lines from the "COMMENT {ANNOTATE " cards, parsed as numbers."""
    out = []
    for card in header.cards:
        if card.keyword != "COMMENT":
            continue
        text = str(card.value)
        if text.startswith("{ANNOTATE ") and text.endswith("}"):
            out.append([int(v) for v in text[10:-1].split()])
    return out


# ------------------------------------------------------------------------- annotations
# Two bright pixels mark the ends of an arrow (kind 02) and the centre of a cross (kind 09).
BASE, TIP = (10, 20), (30, 40)


def annotated_input():
    data = np.zeros((H, W), dtype=np.int16)
    data[BASE[1], BASE[0]] = 1000
    data[TIP[1], TIP[0]] = 500
    hdu = fits.PrimaryHDU(data)
    for kind in (2, 9):
        line = "%02d %d %d %d %d 255 255 2 1 0" % (kind, *BASE, *TIP)
        hdu.header.add_comment("{ANNOTATE " + line.ljust(61) + "}")
    path = os.path.join(TMP, "annotated.fits")
    hdu.writeto(path, overwrite=True)
    return path


def peak(data, around=None, radius=3):
    """Position of the largest value (near `around` when given)."""
    d = data.astype(float)
    if around is not None:
        mask = np.full(d.shape, -np.inf)
        x, y = int(round(around[0])), int(round(around[1]))
        mask[max(0, y - radius):y + radius + 1, max(0, x - radius):x + radius + 1] = 0
        d = d + mask
    y, x = np.unravel_index(np.argmax(d), d.shape)
    return x, y


def annotations_follow_pixels():
    src = annotated_input()
    cases = [
        ("flip horizontal", [record("Flip horizontal", 31)]),
        ("flip vertical", [record("Flip vertical", 32)]),
        ("turn left", [record("Rotate: 90", 81)]),
        ("turn right", [record("Rotate: -90", 81)]),
        ("half turn", [record("Rotate: 180", 81)]),
        ("rotation by 30", [record("Rotate: 30", 81)]),
        ("binning 1.5", [record("Binning: 1 1", 74)]),
        ("binning 2", [record("Binning: 2 1", 74)]),
    ]
    for name, records in cases:
        out = run(steps_file(name.replace(" ", "_"), records), src)
        if not os.path.exists(out):
            continue
        with fits.open(out) as f:
            data, header = f[0].data, f[0].header
        lines = annotation_cards(header)
        check(len(lines) == 2, f"{name}: annotations {lines}")
        if len(lines) != 2:
            continue
        arrow, cross = lines
        base_px = peak(data)
        # The arrow's base is on the brightest pixel, its tip on the second bright one.
        check(abs(arrow[1] - base_px[0]) <= 1 and abs(arrow[2] - base_px[1]) <= 1,
              f"{name}: arrow base {arrow[1:3]}, bright pixel at {base_px}")
        tip_px = peak(data, (arrow[3], arrow[4]))
        check(abs(arrow[3] - tip_px[0]) <= 1 and abs(arrow[4] - tip_px[1]) <= 1 and
              data[tip_px[1], tip_px[0]] > 0,
              f"{name}: arrow tip {arrow[3:5]}, bright pixel near it at {tip_px}")
        # The cross keeps its centre on the middle of the two marks.
        cx, cy = (cross[1] + cross[3]) / 2, (cross[2] + cross[4]) / 2
        mx, my = (base_px[0] + tip_px[0]) / 2, (base_px[1] + tip_px[1]) / 2
        check(abs(cx - mx) <= 1.5 and abs(cy - my) <= 1.5,
              f"{name}: cross centre {(cx, cy)}, expected near {(mx, my)}")


# ------------------------------------------------------------------------- world coordinates
CRPIX = (80.5, 40.0)


def sky_header(cards):
    h = fits.Header()
    for k, v in cards:
        h[k] = v
    return h


def wcs_input(name, cards):
    data = np.arange(W * H, dtype=np.int16).reshape(H, W)
    hdu = fits.PrimaryHDU(data, header=sky_header(cards))
    path = os.path.join(TMP, name + ".fits")
    hdu.writeto(path, overwrite=True, output_verify="silentfix")
    return path


def world(header, x, y):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FITSFixedWarning)
        w = WCS(header)
    ra, dec = w.all_pix2world([[x, y]], 0)[0]
    return ra, dec


LINEAR = [("CRPIX1", CRPIX[0]), ("CRPIX2", CRPIX[1]), ("CRVAL1", 150.25), ("CRVAL2", 35.5),
          ("CD1_1", -3e-4), ("CD1_2", 1e-5), ("CD2_1", 1.2e-5), ("CD2_2", 3e-4)]
TAN = [("CTYPE1", "RA---TAN"), ("CTYPE2", "DEC--TAN")]


def world_coordinates_after_a_turn():
    turn = steps_file("turn", [record("Rotate: 90", 81)])
    # (name, input cards, the solution astropy should see in the original)
    readable = [
        ("no CTYPE: the gnomonic default", LINEAR, TAN + LINEAR),
        ("CUNIT in capitals", TAN + [("CUNIT1", "DEG"), ("CUNIT2", "DEG")] + LINEAR,
         TAN + LINEAR),
        ("SIP of order 5: the linear part", [("CTYPE1", "RA---TAN-SIP"),
                                             ("CTYPE2", "DEC--TAN-SIP")] + LINEAR
         + [("A_ORDER", 5), ("B_ORDER", 5), ("A_2_0", 1e-6), ("A_5_0", 1e-13),
            ("B_0_2", 2e-6), ("B_0_5", 1e-13)], TAN + LINEAR),
    ]
    for name, cards, meant in readable:
        out = run(turn, wcs_input("wcs_" + str(len(name)), cards))
        if not os.path.exists(out):
            continue
        with fits.open(out) as f:
            h = f[0].header
        check(h.get("CTYPE1") == "RA---TAN" and "A_ORDER" not in h, f"{name}: cards {h.get('CTYPE1')}")
        # Turn left: the new pixel (x', y') shows the old pixel (y', H - 1 - x').
        for x2, y2 in ((0, 0), (50, 120), (99, 199), (33.5, 7.25)):
            old = world(sky_header(meant), y2, H - 1 - x2)
            new = world(h, x2, y2)
            d = math.hypot((old[0] - new[0]) * math.cos(math.radians(old[1])), old[1] - new[1])
            check(d < 1e-7, f"{name}: pixel ({x2}, {y2}) moved {d * 3600:.4f} arcsec")
    # Solutions Orlu does not read lose their cards with the edit instead of lying.
    foreign = [
        ("sine projection", [("CTYPE1", "RA---SIN"), ("CTYPE2", "DEC--SIN")] + LINEAR),
        ("TPV distortion", [("CTYPE1", "RA---TPV"), ("CTYPE2", "DEC--TPV")] + LINEAR
         + [("PV1_1", 1.0), ("PV2_1", 1.0)]),
    ]
    for name, cards in foreign:
        out = run(turn, wcs_input("foreign_" + str(len(name)), cards))
        if not os.path.exists(out):
            continue
        with fits.open(out) as f:
            h = f[0].header
        left = [k for k in ("CTYPE1", "CTYPE2", "CRPIX1", "CRVAL1", "CD1_1", "PV1_1") if k in h]
        check(not left, f"{name}: stale cards after the turn: {left}")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", FITSFixedWarning)
            check(not WCS(h).has_celestial, f"{name}: astropy still finds a celestial solution")
    # A step that moves no pixel leaves a foreign solution alone.
    out = run(steps_file("add", [record("Add constant: 1", 0)]),
              wcs_input("foreign_add", [("CTYPE1", "RA---SIN"), ("CTYPE2", "DEC--SIN")] + LINEAR))
    if os.path.exists(out):
        with fits.open(out) as f:
            check(f[0].header.get("CTYPE1") == "RA---SIN", "a pixel step removed a foreign solution")


# ------------------------------------------------------------------------- visualization cards
def visualization_cards_are_reals():
    src = wcs_input("visu", TAN + LINEAR)
    out = os.path.join(TMP, "visu_out.fits")
    r = subprocess.run([CLI, "convert", src, out], capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, f"convert: {r.stderr}")
    with fits.open(out) as f:
        h = f[0].header
    for k in ("ORLUUMIN", "ORLUUMAX", "ORLUUTYP"):
        check(isinstance(h.get(k), float), f"{k} is {type(h.get(k)).__name__}: {h.get(k)!r}")


annotations_follow_pixels()
world_coordinates_after_a_turn()
visualization_cards_are_reals()
if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("edit interop: all checks passed")

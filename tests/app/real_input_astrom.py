#!/usr/bin/env python3
"""Real-input cases for the astrometry window: a star file with astrometric references of a
field near R.A. 10°, Dec +20° (with a small optical distortion) dropped on the main window,
Tools > Astrometry chosen with the keys, "Optical distortions" clicked, an O-C limit typed,
then OK clicked (the image holds the new solution and is modified) or Escape pressed (the
sample's own solution and the references as before).

Run inside `xvfb-run -a`: real_input_astrom.py ORLU_BINARY SAMPLE_FITS CASE.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import Failure, expect, run  # noqa: E402
from xdnd_drop import drop_files  # noqa: E402

W, H = 2400, 1600  # the sample's size
RA0, DEC0 = 10.0, 20.0
SCALE = 1.0 / 3600  # degrees per pixel
A20 = 2e-6  # pixel-unit distortion: about 3 pixels at the left and right edges
REFS = [(150 + 260 * i, 120 + (i * 389) % 1360) for i in range(9)] + [(1300, 900)]


def sky(x, y):
    """Gnomonic projection about the image centre with the distortion added to the column."""
    u, v = x - (W - 1) / 2, y - (H - 1) / 2
    u += A20 * u * u
    xi, eta = math.radians(-SCALE * u), math.radians(SCALE * v)
    d0 = math.radians(DEC0)
    f = math.cos(d0) - eta * math.sin(d0)
    ra = (RA0 + math.degrees(math.atan2(xi, f))) % 360
    dec = math.degrees(math.atan((math.sin(d0) + eta * math.cos(d0)) / math.hypot(xi, f)))
    return ra, dec


def write_star_file(path):
    """Xc Yc ADU RA Dec Mag E_pos E_mag FWHM Round S/N A P X Y D1 R2 R3 PSNR B-V per star."""
    with open(path, "w") as f:
        f.write("Quorvane 9 star file\n")
        f.write("Xc      Yc      ADU      Ra        Dec       Mag    ...\n")
        for x, y in REFS:
            ra, dec = sky(round(x + 0.25, 2), round(y - 0.5, 2))
            f.write("%-7.2f %-7.2f %08d %10.6f %10.6f  99.000  -1.00   -1.00 2.50  0.90  "
                    "50.00   1 0   %05d %05d 06 02 08  040  99.000\n"
                    % (x + 0.25, y - 0.5, 5000, ra, dec, x, y))


def focus_named(v, title):
    """Gives the X input focus to the visible window of that title (no window manager here)."""
    ids = v.x_out("search", "--sync", "--onlyvisible", "--name", title).split()
    if not ids:
        raise Failure("no window %r" % title)
    v.x("windowfocus", "--sync", ids[-1])


def open_astrometry(v):
    """The star file dropped on the image, then Tools > Astrometry by the keys."""
    s = v.settle()
    sta = os.path.join(os.path.dirname(v.path), "refs.sta")
    write_star_file(sta)
    mx, my, mw, mh = s["main"]
    v.main_point = (mx + 40, my + mh // 2)
    v.move(*v.main_point)
    if not drop_files(v.main_point[0], v.main_point[1], [sta], timeout=15):
        raise Failure("the viewer did not take the drop; state: %s" % v.state())
    s = v.wait(lambda s: s.get("stars") == len(REFS) and s.get("asrefs") == len(REFS),
               what="the references dropped")
    expect(s["aswcs"] == 1 and abs(float(s["asra"]) - 83.82) < 1, "the sample's own solution", s)
    v.move(*v.main_point)
    v.focus_window_under_pointer()
    v.menu_item("alt+t", "Astrometry")
    s = v.wait(lambda s: s.get("aswin") == 1, what="the astrometry window from Tools > Astrometry")
    expect(s["dlg"] == "FormAstrom", "the window is modal", s)
    # The linear solve ran on opening: the new field, no distortion terms.
    s = v.wait(lambda s: abs(float(s["asra"]) - RA0) < 0.01, what="the solve on opening")
    expect(s["assip"] == 0 and s["asdisten"] == 1, "linear first; distortions offered", s)
    return s


def case_astrometry_ok(v):
    s = open_astrometry(v)
    expect(s["asmod"] == 0, "not modified before OK", s)
    v.move(*s["asdist"])
    v.x("click", 1)
    s = v.wait(lambda s: s["assip"] == 1, what="a solve with distortions after the click")
    # An O-C limit typed into its field.
    focus_named(v, "^Astrometry$")
    v.move(*s["asocfield"])
    v.x("click", 1)
    v.key("ctrl+a", "2", "period", "5")
    s = v.wait(lambda s: s["asoc"] == "2.5", what="the typed limit")
    v.move(*s["asok"])
    v.x("click", 1)
    s = v.wait(lambda s: s["aswin"] == 0, what="OK closes the window")
    expect(s["aswcs"] == 1 and s["assip"] == 1 and s["asmod"] == 1 and s["asrefs"] == len(REFS),
           "OK keeps the solution with its distortion and marks the image modified", s)
    expect(abs(float(s["asra"]) - RA0) < 0.01 and abs(float(s["asdec"]) - DEC0) < 0.01,
           "the image centre lies where the references put it", s)


def case_astrometry_cancel(v):
    s = open_astrometry(v)
    v.move(*s["asdist"])
    v.x("click", 1)
    v.wait(lambda s: s["assip"] == 1, what="a solve with distortions after the click")
    focus_named(v, "^Astrometry$")
    v.key("Escape")
    s = v.wait(lambda s: s["aswin"] == 0, what="Escape closes the window")
    expect(s["aswcs"] == 1 and s["assip"] == 0 and abs(float(s["asra"]) - 83.82) < 1
           and s["asmod"] == 0 and s["asrefs"] == len(REFS),
           "Escape puts back the sample's solution and the references", s)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(run(CASES, script="real_input_astrom.py"))

#!/usr/bin/env python3
"""Real-input cases for the photometry window: a star file with photometric references
dropped on the main window, Tools > Photometry chosen with the keys, then OK clicked with the
mouse (the calibration stays and the image is modified) or Escape pressed (the stars and the
image's calibration as before).

Run inside `xvfb-run -a`: real_input_photom.py ORLU_BINARY SAMPLE_FITS CASE.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import Failure, expect, run  # noqa: E402
from xdnd_drop import drop_files  # noqa: E402

# Five references on zero point 21 (the third 2 magnitudes off) and one plain star.
FLUXES = [1000, 3000, 9000, 27000, 81000]


def write_star_file(path):
    """Xc Yc ADU RA Dec Mag E_pos E_mag FWHM Round S/N A P X Y D1 R2 R3 PSNR B-V per star."""
    with open(path, "w") as f:
        f.write("Quorvane 9 star file\n")
        f.write("Xc      Yc      ADU      Ra        Dec       Mag    ...\n")
        for i, flux in enumerate(FLUXES):
            mag = 21 - 2.5 * math.log10(flux) + (2.0 if i == 2 else 0.0)
            x, y = 100 + 50 * i, 200
            f.write("%-7.2f %-7.2f %08d 999.000000 99.000000 %7.3f  -1.00   -1.00 2.50  0.90  "
                    "50.00   0 1   %05d %05d 06 02 08  040  99.000\n" % (x, y, flux, mag, x, y))
        f.write("%-7.2f %-7.2f %08d 999.000000 99.000000  99.000  -1.00   -1.00 2.50  0.90  "
                "50.00   0 0   %05d %05d 06 02 08  040  99.000\n" % (400, 300, 10000, 400, 300))


def open_photometry(v):
    """The star file dropped on the image, then Tools > Photometry by the keys."""
    s = v.settle()
    sta = os.path.join(os.path.dirname(v.path), "refs.sta")
    write_star_file(sta)
    # A point of the main window left of where the star window opens.
    mx, my, mw, mh = s["main"]
    v.main_point = (mx + 40, my + mh // 2)
    v.move(*v.main_point)
    if not drop_files(v.main_point[0], v.main_point[1], [sta], timeout=15):
        raise Failure("the viewer did not take the drop; state: %s" % v.state())
    s = v.wait(lambda s: s.get("stars") == 6 and s.get("phrefs") == 5, what="the references dropped")
    expect(s["phpoly"] == 0, "the sample has no calibration", s)
    v.move(*v.main_point)
    v.focus_window_under_pointer()
    v.menu_item("alt+t", "Photometry")
    s = v.wait(lambda s: s.get("phwin") == 1, what="the photometry window from Tools > Photometry")
    expect(s["dlg"] == "FormPhotom", "the window is modal", s)
    # The fit ran on opening: the wrong reference is dropped and k1 = 21 (the file's
    # magnitudes have three decimals).
    s = v.wait(lambda s: s["phrefs"] == 4 and s["phpoly"] == 1, what="the fit on opening")
    expect(abs(float(s["phk1"]) - 21) < 0.002, "k1 shown", s)
    return s


def focus_named(v, title):
    """Gives the X input focus to the visible window of that title (no window manager here)."""
    ids = v.x_out("search", "--sync", "--onlyvisible", "--name", title).split()
    if not ids:
        raise Failure("no window %r" % title)
    v.x("windowfocus", "--sync", ids[-1])


def case_photometry_ok(v):
    s = open_photometry(v)
    expect(s["phmod"] == 0, "not modified before OK", s)
    v.move(*s["phok"])
    v.x("click", 1)
    s = v.wait(lambda s: s["phwin"] == 0, what="OK closes the window")
    expect(s["phpoly"] == 1 and s["phmod"] == 1 and s["phrefs"] == 4,
           "OK keeps the calibration and the rejection and marks the image modified", s)


def case_photometry_cancel(v):
    s = open_photometry(v)
    focus_named(v, "^Photometry$")
    v.key("Escape")
    s = v.wait(lambda s: s["phwin"] == 0, what="Escape closes the window")
    expect(s["phpoly"] == 0 and s["phrefs"] == 5, "Escape puts back the calibration and the stars", s)
    # Opened again, closed by a click on Cancel.
    v.move(*v.main_point)
    v.focus_window_under_pointer()
    v.menu_item("alt+t", "Photometry")
    s = v.wait(lambda s: s.get("phwin") == 1 and s["phpoly"] == 1, what="the window again")
    v.move(*s["phcancel"])
    v.x("click", 1)
    s = v.wait(lambda s: s["phwin"] == 0, what="Cancel closes the window")
    expect(s["phpoly"] == 0 and s["phrefs"] == 5 and s["phmod"] == 0, "Cancel restores", s)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(run(CASES, script="real_input_photom.py"))

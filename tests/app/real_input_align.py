#!/usr/bin/env python3
"""Real X input on "Align" of the Processing menu, with two windows of the sample open: the
"Align" dialog opens; clicks on its method buttons switch between the star and the point
options; Cancel changes nothing; "Planet" and OK, then the other image picked as the
reference, align the image on its copy (no shift) and record one history entry.
The star cases open two frames of one star field written here (the second shifted, and
turned for the rotation method), align the second on the first with a star pattern method,
save the result through "Save 16/32 bit" and check with astropy that its stars lie on the
reference's.
Run inside `xvfb-run -a`: real_input_align.py ORLU_BINARY SAMPLE_FITS CASE."""
import math
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import Failure, drive, expect, run  # noqa: E402


def click(v, point):
    v.move(*point)
    v.x("click", 1)


def open_dialog(v):
    v.move(*v.centre)
    v.focus_window_under_pointer()
    v.menu_item("alt+p", "Geometry/Align")
    return v.wait(lambda s: s["alwin"] == 1 and s["albutok"] != "-", what="the Align dialog")


def case_align_dialog(v):
    v.move(*v.centre)
    s = v.settle()
    h0, val0 = s["hist"], s["val"]

    s = open_dialog(v)
    click(v, s["alrbmet2"])
    v.wait(lambda s: s["algroup"] == 2, what="the star options after a star pattern method")
    s = v.settle()  # the dialog lays itself out again for the other group
    click(v, s["alrbmet6"])
    s = v.wait(lambda s: s["algroup"] == 1, what="the point options after the planet")
    click(v, s["albutca"])
    s = v.wait(lambda s: s["alwin"] == 0, what="the dialog closed by Cancel")
    expect(s["hist"] == h0, "nothing recorded after Cancel", s)

    s = open_dialog(v)
    click(v, s["alrbmet6"])
    s = v.wait(lambda s: s["algroup"] == 1, what="the planet chosen")
    click(v, s["albutok"])
    # Then the reference is picked: the other image, first in the list.
    box = v.x_out("search", "--sync", "--onlyvisible", "--name", "^Select an image").split()
    v.x("windowfocus", "--sync", box[0])
    v.key("Return")
    v.move(*v.centre)
    s = v.wait(lambda s: s["alwin"] == 0 and s["hist"] == h0 + 1, what="the aligned image")
    expect(s["val"] == val0, "the copy aligned on itself keeps its pixels", s)


# ---------------------------------------------------------------------------- star fields

W, H = 400, 300


def star_field():
    """40 stars at least 25 px apart and 12 px inside the frame: (x, y, peak above the sky)."""
    import numpy as np
    rng = np.random.default_rng(7)
    stars = []
    while len(stars) < 40:
        x, y = rng.uniform(12, W - 12), rng.uniform(12, H - 12)
        if all(math.hypot(x - a, y - b) >= 25 for a, b, _ in stars):
            stars.append((x, y, rng.uniform(400, 6000)))
    return stars


def render(stars, seed, w=W, h=H):
    """Sky 100 with noise of 3 units and Gaussian stars of FWHM 3.8 px, as 32-bit floats
    (FITS rows in numpy's row order)."""
    import numpy as np
    img = 100 + np.random.default_rng(seed).normal(0, 3, (h, w))
    yy, xx = np.mgrid[0:h, 0:w]
    for x, y, peak in stars:
        img += peak * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * 1.6 ** 2))
    return img.astype(np.float32)


def centroid(data, x, y, r=4):
    """Centroid of the pixels above the local median within r pixels of (x, y)."""
    import numpy as np
    x0, y0 = int(round(x)), int(round(y))
    box = data[y0 - r:y0 + r + 1, x0 - r:x0 + r + 1].astype(float)
    box = np.clip(box - np.median(data[y0 - 3 * r:y0 + 3 * r, x0 - 3 * r:x0 + 3 * r]), 0, None)
    yy, xx = np.mgrid[y0 - r:y0 + r + 1, x0 - r:x0 + r + 1]
    return float((box * xx).sum() / box.sum()), float((box * yy).sum() / box.sum())


def save_active(v, target):
    """File > "Save 16/32 bit", the name typed into the file dialog; waits for the file."""
    v.move(*v.centre)
    v.focus_window_under_pointer()
    v.key("alt+f")
    v.wait(lambda s: s["popup"] == 1, what="the File menu")
    v.walk_to("Save 16/32 bit", "alt+f", "Save 16/32 bit")
    v.key("Return")
    box = v.x_out("search", "--sync", "--onlyvisible", "--name", "^Save 16/32 bit").split()
    v.x("windowfocus", "--sync", box[0])
    time.sleep(0.3)
    v.key("ctrl+a")
    v.x("type", "--delay", 20, target)
    v.key("Return")
    end = time.monotonic() + 15
    while not os.path.exists(target):
        if time.monotonic() > end:
            raise Failure("no file %s after Save; state: %s" % (target, v.state()))
        time.sleep(0.05)
    # Saving goes through a temporary file and a rename: once there, it is whole.


def pick_reference(v):
    """In the "Select an image" list, the first image (the reference) with Return."""
    box = v.x_out("search", "--sync", "--onlyvisible", "--name", "^Select an image").split()
    v.x("windowfocus", "--sync", box[0])
    v.key("Return")
    v.move(*v.centre)


def expect_stars_on_reference(v, ref_path, pairs):
    """Saves the active image and checks that each star lies where the reference has it.
    pairs: (place in the reference, place in the image before) of every star."""
    import numpy as np
    from astropy.io import fits
    out = os.path.join(os.path.dirname(v.path), "aligned.fit")
    save_active(v, out)
    with fits.open(ref_path) as f:
        ref = f[0].data
    with fits.open(out) as f:
        got = next(h.data for h in f if h.data is not None)
    expect(got.shape == ref.shape, "the result has the reference's frame %s" % (ref.shape,),
           got.shape)
    rh, rw = ref.shape
    errors = []
    for (x, y), (mx, my) in pairs:
        # Stars whose both places lie well inside their frames.
        inside = 15 <= mx <= W - 15 and 15 <= my <= H - 15
        if not (inside and 15 <= x <= rw - 15 and 15 <= y <= rh - 15):
            continue
        rx, ry = centroid(ref, x, y)
        ax, ay = centroid(got, x, y)
        errors.append(math.hypot(ax - rx, ay - ry))
    expect(len(errors) >= 20, "enough stars to compare", len(errors))
    worst, median = max(errors), float(np.median(errors))
    # Unaligned, every star is at least 5 px from the reference's.
    expect(worst < 0.5 and median < 0.2,
           "the stars lie on the reference's (worst %.3f px, median %.3f px)" % (worst, median),
           errors)


def align_star_pattern(v, button, ref_path, pairs):
    """Align with the method of button, the reference picked from the list; the saved
    result's stars lie on the reference's."""
    s = v.settle()
    h0 = s["hist"]
    s = open_dialog(v)
    click(v, s[button])
    v.wait(lambda s: s["algroup"] == 2, what="the star options")
    s = v.settle()  # the dialog lays itself out again for the other group
    click(v, s["albutok"])
    pick_reference(v)
    v.wait(lambda s: s["alwin"] == 0 and s["dlg"] == "-" and s["hist"] == h0 + 1, timeout=30,
           what="the aligned image")
    expect_stars_on_reference(v, ref_path, pairs)


def make_pair(tmp, turn_deg, tx, ty, crop=(0, 0, W, H)):
    """The reference and the second frame of one field. The second (W x H) has the star at
    (x, y) of the field turned by turn_deg about the frame centre and shifted by (tx, ty);
    the reference is the part (left, bottom, width, height) of the field as it is. Returns
    both paths and, per star, (place in the reference, place in the second frame)."""
    from astropy.io import fits
    stars = star_field()
    c, s = math.cos(math.radians(turn_deg)), math.sin(math.radians(turn_deg))
    cx, cy = W / 2, H / 2
    moved = [(cx + c * (x - cx) - s * (y - cy) + tx, cy + s * (x - cx) + c * (y - cy) + ty)
             for x, y, _ in stars]
    left, bottom, rw, rh = crop
    ref_path = os.path.join(tmp, "reference.fits")
    img_path = os.path.join(tmp, "image.fits")
    in_ref = [(x - left, y - bottom, p) for x, y, p in stars]
    fits.PrimaryHDU(render(in_ref, 1, rw, rh)).writeto(ref_path)
    in_img = [(mx, my, p) for (mx, my), (_, _, p) in zip(moved, stars)]
    fits.PrimaryHDU(render(in_img, 2)).writeto(img_path)
    return ref_path, img_path, [((x - left, y - bottom), m) for (x, y, _), m in zip(stars, moved)]


# Star cases: (method button, turn in degrees, shift). The translation-only method on a
# shifted frame, the rotation method on a shifted and turned one.
STAR_CASES = {
    "align_star_translation": ("alrbmet1", 0.0, 7.3, -5.6),
    "align_star_rotation": ("alrbmet2", 1.5, 6.2, 5.4),
}


def run_star_case(binary, case):
    button, turn, tx, ty = STAR_CASES[case]
    with tempfile.TemporaryDirectory() as tmp:
        ref_path, img_path, pairs = make_pair(tmp, turn, tx, ty)
        return drive(binary, [ref_path, img_path], tmp, case,
                     lambda v: align_star_pattern(v, button, ref_path, pairs))


CASES_OF_THIS_FILE = {name[5:]: f for name, f in globals().items()
                      if name.startswith("case_") and f.__module__ == __name__}

if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[3] in STAR_CASES:
        sys.exit(run_star_case(sys.argv[1], sys.argv[3]))
    sys.exit(run(CASES_OF_THIS_FILE, set(CASES_OF_THIS_FILE), "real_input_align.py"))

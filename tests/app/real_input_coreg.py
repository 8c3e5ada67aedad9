#!/usr/bin/env python3
"""Real X input on "Coregister" of the Processing menu: three windows (a part of the sample
cut out by astropy as the reference, a copy of the sample, the sample itself); the values
dialog is accepted as it opens, the reference is picked from the image list, and the
active image comes out at the reference's size with one history entry. The star field case
coregisters a shifted and turned frame onto a smaller reference cut from the same field,
saves the result through "Save 16/32 bit" and checks with astropy that its stars lie on
the reference's.
Run inside `xvfb-run -a`: real_input_coreg.py ORLU_BINARY SAMPLE_FITS CASE."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import drive, expect  # noqa: E402

# The reference: columns 150 … 2249 and rows 100 … 1499 of the sample.
REF_W, REF_H = 2100, 1400


def case_coregister_dialog(v):
    v.move(*v.centre)
    s = v.settle()
    h0 = s["hist"]
    expect(s["size"] != (REF_W, REF_H), "the active image is the whole sample", s)
    v.focus_window_under_pointer()
    v.menu_item("alt+p", "Geometry/Coregister")
    v.wait(lambda s: s["dlg"] == "AskParams", what="the values dialog")
    v.key("Return")
    # Then the reference is picked: the cut-out, first in the list.
    box = v.x_out("search", "--sync", "--onlyvisible", "--name", "^Select an image").split()
    v.x("windowfocus", "--sync", box[0])
    v.key("Return")
    s = v.wait(lambda s: s["dlg"] == "-" and s["hist"] == h0 + 1, timeout=40,
               what="the image on the reference's frame")
    expect(s["size"] == (REF_W, REF_H), "the image takes the reference's size", s)


def coregister_star_field(v, ref_path, pairs):
    from real_input_align import expect_stars_on_reference, pick_reference
    v.move(*v.centre)
    s = v.settle()
    h0 = s["hist"]
    v.focus_window_under_pointer()
    v.menu_item("alt+p", "Geometry/Coregister")
    v.wait(lambda s: s["dlg"] == "AskParams", what="the values dialog")
    v.key("Return")
    pick_reference(v)
    v.wait(lambda s: s["dlg"] == "-" and s["hist"] == h0 + 1, timeout=40,
           what="the image on the reference's frame")
    expect_stars_on_reference(v, ref_path, pairs)


def run_star_field(binary):
    from real_input_align import make_pair
    with tempfile.TemporaryDirectory() as tmp:
        # The reference: columns 20 … 379 and rows 25 … 274 of the field.
        ref_path, img_path, pairs = make_pair(tmp, 1.5, -6.5, 4.8, crop=(20, 25, 360, 250))
        return drive(binary, [ref_path, img_path], tmp, "coregister_star_field",
                     lambda v: coregister_star_field(v, ref_path, pairs))


CASES = {"coregister_dialog": case_coregister_dialog}


def main():
    if len(sys.argv) == 4 and sys.argv[3] == "coregister_star_field":
        return run_star_field(sys.argv[1])
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        names = list(CASES) + ["coregister_star_field"]
        sys.exit("usage: real_input_coreg.py ORLU_BINARY SAMPLE_FITS CASE (%s)" % ", ".join(names))
    binary, sample, case = sys.argv[1:]
    from astropy.io import fits
    with tempfile.TemporaryDirectory() as tmp:
        ref = os.path.join(tmp, "reference.fits")
        with fits.open(sample) as f:
            data = next(h.data for h in f if h.data is not None)[100:100 + REF_H, 150:150 + REF_W]
            fits.PrimaryHDU(data).writeto(ref)
        copy = os.path.join(tmp, "copy.fits")
        shutil.copy(sample, copy)
        return drive(binary, [ref, copy, sample], tmp, case, CASES[case])


if __name__ == "__main__":
    sys.exit(main())

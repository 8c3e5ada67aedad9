#!/usr/bin/env python3
"""Real X input on "Align" of the Processing menu, with two windows of the sample open: the
"Align" dialog opens; clicks on its method buttons switch between the star and the point
options; Cancel changes nothing; "Planet" and OK, then the other image picked as the
reference, align the image on its copy (no shift) and record one history entry.
Run inside `xvfb-run -a`: real_input_align.py ORLU_BINARY SAMPLE_FITS CASE."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import Failure, expect, run  # noqa: E402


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


CASES_OF_THIS_FILE = {name[5:]: f for name, f in globals().items()
                      if name.startswith("case_") and f.__module__ == __name__}

if __name__ == "__main__":
    sys.exit(run(CASES_OF_THIS_FILE, set(CASES_OF_THIS_FILE), "real_input_align.py"))

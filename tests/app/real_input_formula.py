#!/usr/bin/env python3
"""Real X input on the formula windows. The "Mask - Formula" dialog of the mask window: the
Formula button opens it, a typed formula makes the mask on OK, a formula that does not compile
is refused with a message and keeps the dialog open, and Cancel after a preview gives the mask
back. The Formula window of the Processing menu: preview, Cancel, OK.
Run inside `xvfb-run -a`: real_input_formula.py ORLU_BINARY SAMPLE_FITS CASE."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import Failure, expect, run  # noqa: E402
from real_input_tools import block_image, enter_mode, park, restart  # noqa: E402


def click(v, point):
    v.move(*point)
    v.x("click", 1)


def type_formula(v, s, text):
    """Replaces the text box's text by typing, the dialog holding the keyboard focus."""
    click(v, s["mfformulatext"])
    v.focus_window_under_pointer()
    v.key("ctrl+a")
    v.x("type", "--delay", 15, text)


def open_dialog(v):
    s = v.wait(lambda s: s["mfbtn"] != "-", what="the mask window's Formula button")
    click(v, s["mfbtn"])
    return v.wait(lambda s: s["mfdlg"] == 1 and s["mfok"] != "-", what="the formula dialog")


def case_mask_formula_dialog(v):
    restart(v, [block_image(v)])  # 300 x 200
    enter_mode(v, "Mask", 3)
    s = open_dialog(v)
    type_formula(v, s, "x < 100")
    click(v, s["mfok"])
    s = v.wait(lambda s: s["mfdlg"] == 0 and s["mask"] == 100 * 200, what="the mask of x < 100")
    expect(s["maskbox"] == (0, 0, 99, 199), "the left 100 columns", s)

    # A formula that does not compile: a message, the mask as it was, the dialog open.
    s = open_dialog(v)
    type_formula(v, s, "x < (")
    click(v, s["mfok"])
    # The message box, titled "Formula": focused and closed with Return.
    box = v.x_out("search", "--sync", "--onlyvisible", "--name", "^Formula$").split()
    if not box:
        raise Failure("no message box for the syntax error; state: %s" % v.state())
    v.x("windowfocus", "--sync", box[0])
    v.key("Return")
    s = v.settle()
    expect(s["mfdlg"] == 1 and s["mask"] == 100 * 200, "refused, dialog still open", s)

    # Preview, then Cancel: the mask comes back.
    type_formula(v, s, "y >= 150")
    click(v, s["mfpreview"])
    s = v.wait(lambda s: s["mask"] == 300 * 50, what="the preview of y >= 150")
    expect(s["maskbox"] == (0, 150, 299, 199), "the top 50 rows", s)
    # "Show layer" shows the mask over the image while the dialog is open.
    click(v, s["mfshowlayer"])
    s = v.wait(lambda s: s["maskview"] == 1, what="the mask shown as a layer")
    click(v, s["mfcancel"])
    s = v.wait(lambda s: s["mfdlg"] == 0 and s["mask"] == 100 * 200, what="the mask given back")
    expect(s["maskbox"] == (0, 0, 99, 199), "as before the dialog", s)
    expect(s["maskview"] == 0, "the outline view again after the dialog", s)


def case_formula_window(v):
    """Processing, Formula: a typed formula previews on the image, Cancel gives it back, and
    OK keeps it."""
    restart(v, [block_image(v)])  # 1000, and 5000 in the block
    v.move(*v.centre)
    orig = v.settle()["val"]
    v.focus_window_under_pointer()
    v.menu_item("alt+p", "Arithmetic/Formula")
    s = v.wait(lambda s: s["ffwin"] == 1 and s["ffok"] != "-", what="the formula window")
    park(v, "Formula \\[")
    s = v.settle()
    click(v, s["ffformulatext"])
    v.focus_window_under_pointer()
    v.key("ctrl+a")
    v.x("type", "--delay", 15, "v * 2 + 1")
    click(v, s["ffpreview"])
    v.move(*v.centre)
    s = v.wait(lambda s: s["val"] == 2 * orig + 1, what="the preview under the pointer")
    click(v, s["ffcancel"])
    v.move(*v.centre)
    s = v.wait(lambda s: s["ffwin"] == 0 and s["val"] == orig, what="the image given back")

    v.focus_window_under_pointer()
    v.menu_item("alt+p", "Arithmetic/Formula")
    s = v.wait(lambda s: s["ffwin"] == 1 and s["ffok"] != "-", what="the formula window again")
    park(v, "Formula \\[")
    s = v.settle()
    click(v, s["ffformulatext"])
    v.focus_window_under_pointer()
    v.key("ctrl+a")
    v.x("type", "--delay", 15, "vmax - v + 7")
    click(v, s["ffok"])
    v.move(*v.centre)
    s = v.wait(lambda s: s["ffwin"] == 0 and s["val"] == 5000 - orig + 7, what="the kept result")


CASES_OF_THIS_FILE = {name[5:]: f for name, f in globals().items()
                      if name.startswith("case_") and f.__module__ == __name__}

if __name__ == "__main__":
    sys.exit(run(CASES_OF_THIS_FILE, (), "real_input_formula.py"))

#!/usr/bin/env python3
"""Real X input on the filter window of the plain operations: "Gauss" from the Processing
menu opens the window without touching the image; a typed sigma and Preview change the
pixel under the pointer, Compare shows the old value and back, OK keeps the previewed value
with one history entry. Cancel after a preview gives the image back.
Run inside `xvfb-run -a`: real_input_filter.py ORLU_BINARY SAMPLE_FITS CASE."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import expect, run  # noqa: E402
from real_input_tools import park  # noqa: E402

GAUSS = "Smoothing and sharpening/Gauss"


def click(v, point):
    v.move(*point)
    v.x("click", 1)


def value_at_centre(v):
    v.move(*v.centre)
    return float(v.settle()["val"])


def open_gauss(v):
    v.move(*v.centre)
    v.focus_window_under_pointer()
    v.menu_item("alt+p", GAUSS)
    v.wait(lambda s: s["flwin"] == 1 and s["flok"] != "-", what="the Gauss window")
    park(v, "Gauss")
    return v.settle()


def type_sigma(v, s, text):
    click(v, s["flfield1"])
    v.focus_window_under_pointer()
    v.key("ctrl+a")
    v.x("type", "--delay", 15, text)


def case_filter_window(v):
    orig = value_at_centre(v)
    h0 = v.settle()["hist"]
    s = open_gauss(v)
    expect(s["flcode"] == 18 and s["hist"] == h0, "the window of Gauss, nothing recorded", s)
    expect(value_at_centre(v) == orig, "no change before a preview", v.settle())

    type_sigma(v, s, "4")
    click(v, s["flpreview"])
    v.move(*v.centre)
    s = v.wait(lambda s: float(s["val"]) != orig, what="the preview")
    previewed = float(s["val"])

    click(v, s["flcompare"])
    v.move(*v.centre)
    v.wait(lambda s: s["flcmp"] == 1 and float(s["val"]) == orig, what="Compare: the old image")
    click(v, s["flcompare"])
    v.move(*v.centre)
    v.wait(lambda s: s["flcmp"] == 0 and float(s["val"]) == previewed, what="Compare: the preview")

    click(v, s["flok"])
    v.move(*v.centre)
    s = v.wait(lambda s: s["flwin"] == 0, what="the window closed by OK")
    expect(float(s["val"]) == previewed and s["hist"] == h0 + 1,
           "the preview kept with one history entry (%g from %g, %d before)" % (previewed, orig, h0), s)


def case_filter_window_cancel(v):
    orig = value_at_centre(v)
    h0 = v.settle()["hist"]
    s = open_gauss(v)
    type_sigma(v, s, "6")
    # Return in the field previews too.
    v.key("Return")
    v.move(*v.centre)
    v.wait(lambda s: float(s["val"]) != orig, what="the preview by Return")
    click(v, s["flcancel"])
    v.move(*v.centre)
    s = v.wait(lambda s: s["flwin"] == 0 and float(s["val"]) == orig, what="the image given back")
    expect(s["hist"] == h0, "nothing recorded", s)


CASES_OF_THIS_FILE = {name[5:]: f for name, f in globals().items()
                      if name.startswith("case_") and f.__module__ == __name__}

if __name__ == "__main__":
    sys.exit(run(CASES_OF_THIS_FILE, set(CASES_OF_THIS_FILE), "real_input_filter.py"))

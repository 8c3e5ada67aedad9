#!/usr/bin/env python3
"""Real X input on the two-image windows of the Processing menu, with two windows of the
sample open. "Merge": Preview shows the sum, Cancel gives the image back, a typed value and
OK keep (v + 100) + v. "Weighted average" (after a merge that doubles this image):
Preview shows the even blend, Cancel gives the image back, a typed 0 % previews the other
image at once and OK keeps it. "Mosaic": refused without marked points; with a point
marked on each image it opens on a new "Mosaic" document, the arrows nudge the second
image, Cancel drops the document and OK keeps it with its history entry.
Run inside `xvfb-run -a`: real_input_arith.py ORLU_BINARY SAMPLE_FITS CASE."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import Failure, expect, run  # noqa: E402
from real_input_tools import park  # noqa: E402


def click(v, point):
    v.move(*point)
    v.x("click", 1)


def open_window(v, item, prefix):
    v.move(*v.centre)
    v.focus_window_under_pointer()
    v.menu_item("alt+p", "Arithmetic/" + item)
    v.wait(lambda s: s[prefix + "win"] == 1 and s[prefix + "ok"] != "-", what="the %s window" % item)
    park(v, item)
    return v.settle()


def value_at_centre(v):
    v.move(*v.centre)
    return v.settle()["val"]


def case_merge_window(v):
    orig = value_at_centre(v)
    h0 = v.settle()["hist"]
    s = open_window(v, "Merge", "mg")
    click(v, s["mgpreview"])
    v.move(*v.centre)
    v.wait(lambda s: s["val"] == 2 * orig, what="the preview of the sum")
    click(v, s["mgcancel"])
    v.move(*v.centre)
    s = v.wait(lambda s: s["mgwin"] == 0 and s["val"] == orig, what="the image given back")
    expect(s["hist"] == h0, "nothing recorded", s)

    s = open_window(v, "Merge", "mg")
    click(v, s["mgvalue1"])
    v.focus_window_under_pointer()
    v.key("ctrl+a")
    v.x("type", "--delay", 15, "100")
    click(v, s["mgok"])
    v.move(*v.centre)
    s = v.wait(lambda s: s["mgwin"] == 0 and s["val"] == 2 * orig + 100, what="the kept merge")
    expect(s["hist"] == h0 + 1, "one history entry", s)


def case_weighted_average_window(v):
    orig = value_at_centre(v)
    h0 = v.settle()["hist"]
    # The merge with its defaults doubles this image, so that the two images differ.
    s = open_window(v, "Merge", "mg")
    click(v, s["mgok"])
    v.move(*v.centre)
    v.wait(lambda s: s["mgwin"] == 0 and s["val"] == 2 * orig, what="this image doubled")

    s = open_window(v, "Weighted average", "av")
    click(v, s["avpreview"])
    v.move(*v.centre)
    v.wait(lambda s: abs(float(s["val"]) - 1.5 * orig) <= 1, what="the even blend previewed")
    click(v, s["avcompare"])
    click(v, s["avcancel"])
    v.move(*v.centre)
    s = v.wait(lambda s: s["avwin"] == 0 and s["val"] == 2 * orig, what="the image given back")
    expect(s["hist"] == h0 + 1, "nothing recorded", s)

    # A typed weight of 0 % previews at once (realtime): the other image alone.
    s = open_window(v, "Weighted average", "av")
    click(v, s["avweight"])
    v.focus_window_under_pointer()
    v.key("ctrl+a")
    v.x("type", "--delay", 15, "0")
    v.move(*v.centre)
    v.wait(lambda s: s["val"] == orig, what="the typed weight previewed")
    click(v, s["avok"])
    v.move(*v.centre)
    s = v.wait(lambda s: s["avwin"] == 0, what="the window closed by OK")
    expect(s["val"] == orig and s["hist"] == h0 + 2, "the blend kept with one entry", s)


def mark_centre(v):
    time.sleep(0.8)  # past the double-click guard
    v.move(*v.centre)
    v.x("click", 1)


def case_mosaic_window(v):
    v.move(*v.centre)
    v.focus_window_under_pointer()
    v.menu_item("alt+p", "Arithmetic/Mosaic")
    box = v.x_out("search", "--sync", "--onlyvisible", "--name", "^Mosaic$").split()
    if not box:
        raise Failure("no message without marked points; state: %s" % v.state())
    v.x("windowfocus", "--sync", box[0])
    v.key("Return")
    s = v.settle()
    expect(s["mowin"] == 0 and s["windows"] == 2, "refused", s)

    # A point on each image, the same pixel: B lies exactly over A.
    mark_centre(v)
    first = v.wait(lambda s: s["points"] == 1, what="a point on the first image")["active"]
    v.focus_window_under_pointer()
    v.key("2")
    s = v.wait(lambda s: s["active"] != first, what="the other window")
    v.home(s)
    mark_centre(v)
    v.wait(lambda s: s["points"] == 1, what="a point on the second image")

    s = open_window(v, "Mosaic", "mo")
    expect(s["windows"] == 3 and "Mosaic" in s["title"], "the new document", s)
    click(v, s["monudgeright"])
    click(v, s["monudgeup"])
    click(v, s["monudgeup"])
    s = v.wait(lambda s: s["monudge"] == (1, 2), what="the nudges shown")
    click(v, s["mocancel"])
    s = v.wait(lambda s: s["mowin"] == 0 and s["windows"] == 2, what="the mosaic dropped")

    s = open_window(v, "Mosaic", "mo")
    click(v, s["mook"])
    s = v.wait(lambda s: s["mowin"] == 0 and s["windows"] == 3, what="the mosaic kept")
    expect("Mosaic" in s["title"] and s["hist"] == 1, "with its history entry", s)


CASES_OF_THIS_FILE = {name[5:]: f for name, f in globals().items()
                      if name.startswith("case_") and f.__module__ == __name__}

if __name__ == "__main__":
    sys.exit(run(CASES_OF_THIS_FILE, set(CASES_OF_THIS_FILE), "real_input_arith.py"))

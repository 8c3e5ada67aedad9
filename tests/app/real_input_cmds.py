#!/usr/bin/env python3
"""Real X input for the commands and keys of the command layer: Ctrl+arrows move the
selection, G fits filling the window, and an item of Edit > Select chosen with the keys.

Run inside `xvfb-run -a`: real_input_cmds.py ORLU_BINARY SAMPLE_FITS CASE.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import *  # noqa: E402,F401,F403


def select_by_drag(v):
    zoom_100(v)
    v.drag(1, 60, 40)
    return v.wait(lambda s: s["sel"] == 1 and s["tool"] == -1, what="rectangle selection")


def case_ctrl_arrows_move_selection(v):
    s0 = select_by_drag(v)
    l, b, r, t = s0["rect"]
    v.key("ctrl+Right")
    v.wait(lambda s: s["rect"] == (l + 1, b, r + 1, t), what="Ctrl+Right moves it 1 pixel right")
    v.key("ctrl+shift+Up")
    v.wait(lambda s: s["rect"] == (l + 1, b + 5, r + 1, t + 5),
           what="Ctrl+Shift+Up moves it 5 pixels up (rows count upward)")
    v.key("ctrl+KP_Left")
    s = v.wait(lambda s: s["rect"] == (l, b + 5, r, t + 5), what="Ctrl+keypad 4 moves it back left")
    expect(s["sel"] == 1 and s["scroll"] == s0["scroll"], "the view stays where it was", s)
    # Without a selection Ctrl+arrows scroll instead.
    v.key("ctrl+5")
    v.wait(lambda s: s["sel"] == 0, what="Ctrl+5 clears the selection")
    before = v.settle()
    v.key("ctrl+Down")
    s = v.wait(lambda s: s["scroll"] != before["scroll"], what="Ctrl+Down scrolls without a selection")
    expect(s["sel"] == 0, "nothing was selected by the scroll", s)


def case_g_fits_filling(v):
    zoom_100(v)
    v.key("f")
    fit = v.wait(lambda s: s["zoom"] < 0, what="F fits the window")
    v.key("g")
    s = v.wait(lambda s: s["zoom"] > fit["zoom"], what="G zooms in from the fit")
    s = v.settle()
    cw, ch = s["content"]
    vw, vh = s["vp"][2], s["vp"][3]
    # The image covers the whole panel: no background left on any side.
    expect(cw >= vw and ch >= vh, "G: the image fills the window", s)
    # Back to the fit and the fill again: G always gives the same zoom.
    filled = s["zoom"]
    v.key("f")
    v.wait(lambda s: s["zoom"] == fit["zoom"], what="F fits again")
    v.key("g")
    v.wait(lambda s: s["zoom"] == filled, what="G gives the same zoom again")


def case_select_rectangle_by_keys(v):
    s0 = select_by_drag(v)
    l, b, r, t = s0["rect"]
    v.focus_window_under_pointer()
    v.menu_item("alt+e", "Select")
    v.wait(lambda s: s["popup"] == 1 and s["item"] == "Point", what="the Select submenu open on Point")
    for _ in range(10):
        if v.settle().get("item") == "Rectangle":
            break
        v.key("Down")
    expect(v.settle().get("item") == "Rectangle", "Rectangle in the Select submenu", v.settle())
    v.key("Return")
    time.sleep(0.3)  # the dialog comes up with X1 selected
    # A new left edge typed over the proposed one; OK with Return.
    v.x("type", "--delay", 30, str(l - 10))
    v.key("Return")
    s = v.wait(lambda s: s["popup"] == 0 and s["rect"] == (l - 10, b, r, t),
               what="the rectangle of the dialog selected")
    expect(s["sel"] == 1, "a rectangle selection", s)


CASES_OF_THIS_FILE = {name[5:]: f for name, f in globals().items()
                      if name.startswith("case_") and f.__module__ == __name__}

if __name__ == "__main__":
    sys.exit(run(CASES_OF_THIS_FILE, set(), "real_input_cmds.py"))

#!/usr/bin/env python3
"""Grids and orientation marks under real X input: Ctrl+Enter, Ctrl+Shift+G, Ctrl+Shift+N
and the View menu's grid items, checked on the state line and on the screen's pixels.

Run inside `xvfb-run -a`: real_input_grid.py ORLU_BINARY SAMPLE_FITS CASE.
"""
import os
import subprocess
import sys
import tempfile
import time

from PIL import Image

from real_input import *


def green_in_viewport(v, s):
    """Pixels of the image window's viewport whose green clearly dominates, from a grab of
    the X screen: the sample is gray, the grids and marks green."""
    x, y, w, h = s["vp"]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "screen.png")
        subprocess.run(["import", "-window", "root", path], check=True)
        img = Image.open(path).convert("RGB").crop((x, y, x + w, y + h))
    return sum(1 for r, g, b in img.getdata() if g > r + 30 and g > b + 30)


def wait_green(v, pred, what, timeout=3):
    """Grabs the screen until the count of green pixels satisfies pred: the state line may
    change a moment before the window is painted."""
    end = time.monotonic() + timeout
    while True:
        s = v.settle()
        n = green_in_viewport(v, s)
        if pred(n):
            return n
        if time.monotonic() > end:
            raise Failure("%s (%d green pixels); state: %s" % (what, n, s))


def case_grid_keys(v):
    s = v.settle()
    expect(s["grid"] == 0 and s["equ"] == 0 and s["sun"] == 0, "no grid at start", s)
    wait_green(v, lambda n: n == 0, "green on the plain sample")
    _, _, w, h = s["vp"]
    v.key("ctrl+Return")
    v.wait(lambda s: s["grid"] == 1, what="Ctrl+Enter shows the simple grid")
    # Two lines across the shown part of the image (it may not fill the viewport).
    wait_green(v, lambda n: n > min(w, h) // 2, "the simple grid is not on the screen")
    v.key("ctrl+Return")
    v.wait(lambda s: s["grid"] == 0, what="Ctrl+Enter hides it")
    wait_green(v, lambda n: n == 0, "green left after the simple grid went")
    v.key("ctrl+shift+g")
    v.wait(lambda s: s["equ"] == 1, what="Ctrl+Shift+G brings the grid's second state")
    wait_green(v, lambda n: n > 2 * (w + h), "the equatorial grid is not on the screen")
    v.key("ctrl+shift+g")
    v.wait(lambda s: s["equ"] == 0, what="Ctrl+Shift+G turns it off")
    wait_green(v, lambda n: n == 0, "green left after the equatorial grid went")
    v.key("ctrl+shift+n")
    v.wait(lambda s: s["sun"] == 1, what="Ctrl+Shift+N shows the compass")
    wait_green(v, lambda n: n > 30, "the compass is not on the screen")
    v.key("ctrl+shift+n")
    v.wait(lambda s: s["sun"] == 0, what="Ctrl+Shift+N hides it")


def menu_item_from_end(v, opener, item):
    """Opens a menu with the keys and walks up from its last item (the grid items close the
    View menu), then chooses the item."""
    v.key(opener)
    v.wait(lambda s: s["popup"] == 1, what="menu opened by " + opener)
    for _ in range(20):
        v.key("Up")
        if v.settle().get("item") == item.replace(" ", "_"):
            v.key("Return")
            return
    raise Failure("no item %s near the end of the menu of %s" % (item, opener))


def case_grid_menu(v):
    v.focus_window_under_pointer()
    menu_item_from_end(v, "alt+v", "Grid, equatorial")
    v.wait(lambda s: s["equ"] == 1 and s["popup"] == 0, what="the View menu's equatorial grid")
    menu_item_from_end(v, "alt+v", "Grid, simple")
    v.wait(lambda s: s["grid"] == 1 and s["equ"] == 1, what="the View menu's simple grid")
    menu_item_from_end(v, "alt+v", "Grid, equatorial")
    v.wait(lambda s: s["equ"] == 0 and s["grid"] == 1, what="the equatorial grid off again")


CASES_OF_THIS_FILE = {name[5:]: f for name, f in globals().items() if name.startswith("case_grid")}

if __name__ == "__main__":
    sys.exit(run(CASES_OF_THIS_FILE, set(), "real_input_grid.py"))

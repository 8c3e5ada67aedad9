#!/usr/bin/env python3
"""Real X input on the shell: tool windows leave the menu bar reachable.

Run inside `xvfb-run -a`: real_input_shell.py ORLU_BINARY SAMPLE_FITS CASE.
"""
import sys

from real_input import *  # noqa: F401,F403 (Viewer, Failure, expect, run)


def window_geometry(v, name_pattern):
    ids = v.x_out("search", "--sync", "--onlyvisible", "--name", name_pattern).split()
    if not ids:
        raise Failure("no window named like %r" % name_pattern)
    geo = dict(l.split("=", 1) for l in v.x_out("getwindowgeometry", "--shell", ids[0]).split())
    return int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"]), int(geo["HEIGHT"])


def case_menus_reachable_with_mask_window(v):
    """The mask window opens at the workspace's corner, below the menu bar and the toolbar:
    a click on the first menu title opens the File menu while it is shown."""
    v.focus_window_under_pointer()
    v.menu_item("alt+v", "Mask")
    s = v.wait(lambda s: s["mode"] == 3, what="mask mode")
    mx, my, mw, mh = s["main"]
    wx, wy, ww, wh = window_geometry(v, "^Mask  - ")
    expect(wy >= my + 30, "the mask window (top %d) lies below the menu bar and toolbar" % wy, s)
    v.move(mx + 15, my + 10)
    v.x("click", 1)
    s = v.wait(lambda s: s["popup"] == 1, what="the File menu opened by a click on its title")
    v.key("Escape")
    v.wait(lambda s: s["popup"] == 0, what="the menu closed")


CASES = {name[5:]: f for name, f in globals().items()
         if name.startswith("case_") and f.__module__ == __name__}

if __name__ == "__main__":
    sys.exit(run(CASES, (), "real_input_shell.py"))

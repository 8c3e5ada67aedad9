#!/usr/bin/env python3
"""Real X input for the visualization: the image popup's submenus walked with the keys, the
function keys of the view range and transfer functions, Page Up/Down, and the side panel's
strip dragged with the mouse. Screenshots go to the build tree's screenshots/ folder.

Run inside `xvfb-run -a`: real_input_visu.py ORLU_BINARY SAMPLE_FITS CASE.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import *  # noqa: E402,F401,F403


def screenshot_dir():
    """<build tree>/screenshots: the folder holding CMakeCache.txt above the viewer binary."""
    d = os.path.dirname(os.path.abspath(sys.argv[1]))
    while d != os.path.dirname(d):
        if os.path.exists(os.path.join(d, "CMakeCache.txt")):
            out = os.path.join(d, "screenshots")
            os.makedirs(out, exist_ok=True)
            return out
        d = os.path.dirname(d)
    raise Failure("no build tree above %s" % sys.argv[1])


def screenshot(name):
    path = os.path.join(screenshot_dir(), name)
    subprocess.run(["import", "-window", "root", path], check=True)
    print("screenshot: %s" % path)
    return path


def walk_to(v, item, limit=40):
    """Moves the highlight of the open menu down to item, one Down at a time."""
    want = item.replace(" ", "_")
    current = v.wait(lambda s: s["popup"] == 1, what="an open menu")["item"]
    for _ in range(limit):
        if current == want:
            return
        v.key("Down")
        current = v.wait(lambda s: s["item"] != current, what="the highlight moving")["item"]
    raise Failure("no item %s in the open menu; state: %s" % (item, v.state()))


def popup_pick(v, submenu, item, shot=None):
    """Right click, down to the submenu, Right opens it, down to the item, Return."""
    v.move(*v.centre)
    v.x("click", 3)
    v.wait(lambda s: s["popup"] == 1, what="popup after a right click")
    walk_to(v, submenu)
    v.key("Right")
    # The submenu takes the highlight on its first item.
    v.wait(lambda s: s["item"] != submenu.replace(" ", "_") and s["item"] != "-",
           what="submenu %s opened" % submenu)
    walk_to(v, item)
    if shot:
        screenshot(shot)
    v.key("Return")
    return v.wait(lambda s: s["popup"] == 0, what="popup closed by choosing %s" % item)


# ---------------------------------------------------------------------------- cases

def case_visu_popup_submenus(v):
    s0 = v.settle()
    expect(s0["range"] == "auto" and s0["trf"] != 1000, "the sample opens with the automatic range", s0)
    s = popup_pick(v, "View range", "CCD Range", shot="orlu-popup-view-range.png")
    s = v.wait(lambda s: s["range"] == "ccd", what="CCD Range from the popup")
    expect(s["trf"] == 0 and s["vlow"] == 0 and s["vhigh"] == 65535,
           "CCD Range is linear 0..65535 for data beyond 255", s)
    time.sleep(0.3)  # past the guard after a popup closed
    popup_pick(v, "Transfer function", "Logarithmic")
    s = v.wait(lambda s: s["trf"] == -15, what="Logarithmic from the popup")
    expect(s["range"] == "ccd", "a transfer function keeps the range", s)
    time.sleep(0.3)
    popup_pick(v, "Palette", "Rainbow")
    v.wait(lambda s: s["pal"] == 4, what="Rainbow from the popup")
    time.sleep(0.3)
    popup_pick(v, "View range", "Min ->Max")
    s = v.wait(lambda s: s["range"] == "minmax", what="Min ->Max from the popup")
    expect(s["trf"] == -15, "Min ->Max keeps the transfer function", s)


def case_visu_function_keys(v):
    v.focus_window_under_pointer()
    v.key("F3")
    v.wait(lambda s: s["range"] == "minmax", what="F3: Min ->Max")
    v.key("F6")
    v.wait(lambda s: s["trf"] == -15, what="F6: Logarithmic")
    v.key("F5")
    v.wait(lambda s: s["trf"] == 1000, what="F5: Equalized")
    v.key("F8")
    v.wait(lambda s: s["trf"] == 0, what="F8: Linear")
    v.key("shift+F3")
    s = v.wait(lambda s: s["range"] == "ccd", what="Shift+F3: CCD Range")
    v.key("F6")
    v.wait(lambda s: s["trf"] == -15, what="F6 again")
    v.key("F7")
    s = v.wait(lambda s: s["trf"] != -15, what="F7: the automatic transfer")
    expect(-5 <= s["trf"] <= 0 and s["range"] == "ccd", "F7 proposes 0..-5 and keeps the range", s)
    v.key("F4")
    s = v.wait(lambda s: s["range"] == "auto", what="F4: Auto ->Auto")
    # Page Down lowers the high end by a fifth of the span, Page Up raises it back.
    low, high = float(s["vlow"]), float(s["vhigh"])
    v.key("Next")
    s = v.wait(lambda s: float(s["vhigh"]) < high, what="Page Down")
    expect(abs(float(s["vhigh"]) - round(low + (high - low) * 4 / 5)) <= 1 and float(s["vlow"]) == low,
           "Page Down: high = low + span·4/5", s)
    v.key("Prior")
    s = v.wait(lambda s: float(s["vhigh"]) > float(s["vlow"]) + (high - low) * 0.9, what="Page Up")
    expect(abs(float(s["vhigh"]) - high) <= 2, "Page Up undoes Page Down", s)


def case_visu_side_panel(v):
    """The strip shows the active image's range; dragging its high handle moves it, and the
    Window menu's "Side panel" hides and shows it."""
    s = v.settle()
    expect(s["side"] == 1, "the side panel shows at start", s)
    screenshot("orlu-main-window-visu-strip.png")
    sx, sy, sw, sh = s["strip"]
    expect(s["hlow"] > s["hhigh"] > sy, "both handles on the strip, the high one above", s)
    # Grab the high handle from just above it (the nearer one is taken) and drag it up.
    v.centre = (sx + sw // 2, s["hhigh"] - 2)
    v.drag(1, 0, -30, steps=6)
    s2 = v.wait(lambda t: float(t["vhigh"]) > float(s["vhigh"]), what="the high handle dragged up")
    s2 = v.settle()
    expect(float(s2["vlow"]) == float(s["vlow"]) and s2["trf"] == s["trf"],
           "dragging the high handle moves only the high end", s2)
    expect(abs(s2["hhigh"] - (s["hhigh"] - 30)) <= 3, "the handle follows the mouse", s2)
    v.home(s2)
    v.move(*v.centre)
    v.focus_window_under_pointer()
    v.menu_item("alt+w", "Side panel")
    v.wait(lambda s: s["side"] == 0 and s["popup"] == 0, what="Side panel hides it")
    v.menu_item("alt+w", "Side panel")
    v.wait(lambda s: s["side"] == 1, what="Side panel shows it again")


CASES_OF_THIS_FILE = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(run(CASES_OF_THIS_FILE, set(), "real_input_visu.py"))

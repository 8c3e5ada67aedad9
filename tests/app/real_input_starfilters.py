#!/usr/bin/env python3
"""Real-input cases for the star steps of the Processing menu on a star field: "Compress
stars" asks the "Find stars" dialog, then its own values, and changes the stars.

Run inside `xvfb-run -a`: real_input_starfilters.py ORLU_BINARY SAMPLE_FITS CASE.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import Failure, expect, run  # noqa: E402,F401
from real_input_stars import STARS, open_field  # noqa: E402
from real_input_tools import screen_of  # noqa: E402


def case_compress_stars_dialogs(v):
    """Processing, Compress stars: the "Find stars" dialog (S/N min 10), then strength 100
    in the values dialog; the stars are found, the step is recorded and a star's wing
    is darker."""
    open_field(v)
    # Two pixels off the brightest star: well inside the compressed ring.
    x, y, _ = STARS[0]
    v.move(*screen_of(v, x + 2, y))
    before = v.wait(lambda s: s["at"] == (x + 2, y), what="the pointer on the star's wing")
    expect(before["hist"] == 0 and before["dlg"] == "-", "nothing done yet", before)
    v.focus_window_under_pointer()
    v.menu_item("alt+p", "Stars/Compress stars")
    v.wait(lambda s: s["dlg"] == "FormFindStars", what="the Find stars dialog first")
    # S/N min (the second field) from 1.5 to 10: the sky's noise bumps stay out.
    v.key("Tab")
    v.x("type", "--delay", 30, "10")
    v.key("Return")
    v.wait(lambda s: s["dlg"] == "AskParams", what="then the values dialog")
    v.key("ctrl+a")
    v.x("type", "--delay", 30, "100")
    v.key("Return")
    s = v.wait(lambda s: s["dlg"] == "-" and s["hist"] == 1, what="the step applied", timeout=10)
    expect(s["stars"] == len(STARS), "the search found every star of the field", s)
    v.move(*screen_of(v, x + 3, y))
    v.move(*screen_of(v, x + 2, y))
    s = v.wait(lambda s: s["at"] == (x + 2, y), what="the pointer back on the wing")
    expect(float(s["val"]) < float(before["val"]), "the wing is darker", (before["val"], s["val"]))

    # Cancel in the first dialog: nothing more happens.
    v.focus_window_under_pointer()
    v.menu_item("alt+p", "Stars/Compress stars")
    v.wait(lambda s: s["dlg"] == "FormFindStars", what="the Find stars dialog again")
    v.key("Escape")
    s = v.wait(lambda s: s["dlg"] == "-", what="the dialog closed")
    expect(s["hist"] == 1, "a cancelled command records nothing", s)


CASES_OF_THIS_FILE = {name[5:]: f for name, f in globals().items()
                      if name.startswith("case_") and f.__module__ == __name__}

if __name__ == "__main__":
    sys.exit(run(CASES_OF_THIS_FILE, set(), "real_input_starfilters.py"))

#!/usr/bin/env python3
"""Real-input cases for the stars of an image window on a star field made here with numpy
and astropy: a click marks a measured point, Enter makes it a star, the star cursor and the
star readout over it, End deletes it, "Find stars" through the Tools menu, the arrows and B
walk the list, a rectangle drag picks stars as points, "Flip ..." mirrors the stars with the pixels, and Shift+S puts an annotation
on a star.

Run inside `xvfb-run -a`: real_input_stars.py ORLU_BINARY SAMPLE_FITS CASE.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import *  # noqa: E402,F401,F403
from real_input import Failure, expect, run, zoom_100  # noqa: E402
from real_input_tools import PYTHON, enter_mode, pointer_pixel, restart, screen_of  # noqa: E402

STAR_CURSOR = 24  # Qt::BitmapCursor: the star cursor is a picture
# (x, y, peak) on a sky of 1000 ± 10; Gaussian stars of sigma 1.6 pixels, brightest first.
STARS = [(60, 50, 20000), (200, 150, 12000), (330, 240, 8000), (100, 220, 6000),
         (300, 70, 4000), (180, 260, 3000)]

FIELD = """
import sys
import numpy as np
from astropy.io import fits
stars = %r
rng = np.random.default_rng(7)
y, x = np.mgrid[0:300, 0:400]
img = 1000 + rng.normal(0, 10, (300, 400))
for sx, sy, peak in stars:
    img += peak * np.exp(-((x - sx) ** 2 + (y - sy) ** 2) / (2 * 1.6 ** 2))
fits.PrimaryHDU(img.astype(np.float32)).writeto(sys.argv[1], overwrite=True)
""" % (STARS,)


def open_field(v):
    """Restarts the viewer on a 400 x 300 star field, at 100 % without scroll bars."""
    path = os.path.join(os.path.dirname(v.path), "field.fits")
    subprocess.run([PYTHON, "-c", FIELD, path], check=True)
    restart(v, [path])
    s = zoom_100(v)
    cw, ch = s["content"]
    expect(cw <= s["vp"][2] and ch <= s["vp"][3], "the whole field shows, no scroll bars", s)
    expect(s["stars"] == 0 and s["points"] == 0, "no stars at first", s)
    # The start-up hint holds the status line for a while: the readout follows the pointer
    # once it has gone.
    end = time.monotonic() + 10
    while not v.state()["st2"].startswith("X_="):
        if time.monotonic() > end:
            raise Failure("the pixel readout never reached the status line; state: %s" % v.state())
        x, y = v.centre
        v.move(x + int(time.monotonic() * 10) % 7, y)
        time.sleep(0.3)
    v.move(*v.centre)
    return v.settle()


def centroid(s):
    x, y = s["pt"].split(",")
    return float(x), float(y)


def text(s, field):
    return s[field].replace("_", " ")


def click_at(v, x, y, mods=()):
    """Clicks image pixel (x, y); waits past the double-click guard first."""
    time.sleep(0.8)
    sx, sy = screen_of(v, x, y)
    v.move(sx, sy)
    for m in mods:
        v.x("keydown", m)
    v.x("click", 1)
    for m in mods:
        v.x("keyup", m)


def case_click_marks_point(v):
    """A click beside a star marks a point measured on the star; a click on it takes it
    back; Shift+click elsewhere clears the points."""
    open_field(v)
    click_at(v, 201, 149)
    s = v.wait(lambda s: s["points"] == 1, what="a point marked by the click")
    cx, cy = centroid(s)
    expect(abs(cx - 200) < 0.3 and abs(cy - 150) < 0.3, "the point is the star's centroid", s)
    expect(text(s, "st1").startswith("Point:  X = 201"), "the point selection in the status line", s)
    expect("ADU = " in text(s, "st2"), "the point's readout in the status line", s)
    click_at(v, 200, 150)
    v.wait(lambda s: s["points"] == 0, what="a click on the point removes it")
    click_at(v, 60, 50)
    click_at(v, 330, 240)
    v.wait(lambda s: s["points"] == 2, what="two points")
    click_at(v, 120, 120, mods=("shift",))
    s = v.wait(lambda s: s["points"] == 0, what="Shift+click clears the points")
    expect(s["stars"] == 0, "points are no stars", s)


def case_enter_hover_end(v):
    """Enter makes the marked point a star; over it the star cursor and the star readout;
    End deletes it again."""
    open_field(v)
    click_at(v, 99, 221)
    v.wait(lambda s: s["points"] == 1, what="a point")
    v.key("Return")
    s = v.wait(lambda s: s["stars"] == 1 and s["points"] == 0, what="Enter: the point became a star")
    expect(s["cur"] == 0, "the new star is current", s)
    # Away and back onto the star: the cursor and the readout follow.
    sx, sy = screen_of(v, 150, 100)
    v.move(sx, sy)
    v.wait(lambda s: s["cursor"] != STAR_CURSOR and "ADU" not in s["st2"], what="no star here")
    sx, sy = screen_of(v, 100, 220)
    v.move(sx, sy)
    s = v.wait(lambda s: s["cursor"] == STAR_CURSOR, what="the star cursor over the star")
    s = v.wait(lambda s: text(s, "st2").startswith("ADU = "), what="the star readout")
    expect("FWHM = " in text(s, "st2") and "X = 100" in text(s, "st2"), "flux, FWHM, then the pixel", s)
    expect(text(s, "st1").startswith("Star  cx,cy = 100.0") or text(s, "st1").startswith("Star  cx,cy = 99.9"),
           "field 1: the star's centroid", s)
    # Enter without points: the star under the mouse is already there, nothing doubles.
    v.key("Return")
    time.sleep(0.3)
    expect(v.settle()["stars"] == 1, "Enter on a listed star adds nothing", v.settle())
    v.key("End")
    v.wait(lambda s: s["stars"] == 0, what="End deletes the last star")
    # Enter without points measures the star under the mouse.
    v.key("Return")
    v.wait(lambda s: s["stars"] == 1, what="Enter measures the star under the mouse")


def case_find_stars_and_walk(v):
    """Tools > Find stars with S/N min 10: every star of the field; the arrows walk the list
    around, B goes to the brightest."""
    s = open_field(v)
    v.focus_window_under_pointer()
    v.menu_item("alt+t", "Find stars ...")
    time.sleep(0.4)  # the dialog comes up with the star count selected
    # S/N min (the next field) from 1.5 to 10: the sky's noise bumps stay out.
    v.key("Tab")
    v.x("type", "--delay", 30, "10")
    v.key("Return")
    s = v.wait(lambda s: s["stars"] > 0 and s["popup"] == 0, what="stars found", timeout=10)
    s = v.settle()
    expect(s["stars"] == len(STARS), "every star of the field, nothing of the sky", s)
    expect(s["cur"] == -1, "none current yet", s)
    v.home(s)
    v.key("Right")
    v.wait(lambda s: s["cur"] == 0, what="Right: the first star")
    v.key("Down")
    v.wait(lambda s: s["cur"] == 1, what="Down: the next")
    v.key("Up")
    v.wait(lambda s: s["cur"] == 0, what="Up: back")
    v.key("Left")
    s = v.wait(lambda s: s["cur"] == len(STARS) - 1, what="Left from the first wraps to the last")
    expect(text(s, "st2").startswith("ADU = "), "the current star's readout", s)
    expect(s["scroll"] == (0, 0), "no scroll bars: the arrows never scroll", s)
    v.key("b")
    s = v.wait(lambda s: s["cur"] == 0, what="B: the brightest, first of the list")
    # Clear stars from the menu.
    v.focus_window_under_pointer()
    v.menu_item("alt+t", "Clear stars")
    v.wait(lambda s: s["stars"] == 0, what="Clear stars")


def find_stars(v):
    """Tools > Find stars ... with S/N min 10: the six stars of the field."""
    v.focus_window_under_pointer()
    v.menu_item("alt+t", "Find stars ...")
    time.sleep(0.4)
    v.key("Tab")
    v.x("type", "--delay", 30, "10")
    v.key("Return")
    return v.wait(lambda s: s["stars"] == len(STARS), what="the stars of the field", timeout=10)


def drag_image(v, a, b):
    """A left drag between image pixels a and b in 8 steps."""
    time.sleep(0.8)
    sa, sb = screen_of(v, *a), screen_of(v, *b)
    v.move(*sa)
    v.x("mousedown", 1)
    for i in range(1, 9):
        v.move(sa[0] + (sb[0] - sa[0]) * i // 8, sa[1] + (sb[1] - sa[1]) * i // 8)
        time.sleep(0.01)
    v.x("mouseup", 1)
    return v.wait(lambda s: s["tool"] == -1, what="the drag ended")


def case_rectangle_picks_stars(v):
    """While points are marked a rectangle drag makes the stars inside it the points; a
    drag over empty sky clears them; no rectangle is selected either way."""
    open_field(v)
    find_stars(v)
    click_at(v, 60, 50)
    v.wait(lambda s: s["points"] == 1, what="a point")
    drag_image(v, (40, 275), (220, 130))  # around (100, 220), (200, 150), (180, 260)
    s = v.wait(lambda s: s["points"] == 3, what="the three stars inside became the points")
    expect(s["sel"] == 0 and s["stars"] == len(STARS), "no rectangle; the stars stay", s)
    drag_image(v, (350, 140), (390, 100))
    s = v.wait(lambda s: s["points"] == 0, what="a drag over empty sky clears the points")
    expect(s["sel"] == 0, "and selects nothing", s)
    # Without points a drag selects as always.
    drag_image(v, (350, 140), (390, 100))
    v.wait(lambda s: s["sel"] == 1, what="a rectangle without points")


def case_flip_mirrors_stars(v):
    """Image > Flip ...: the stars checked as the image has them; a horizontal flip takes the
    current star to the mirrored column, on its star in the pixels."""
    open_field(v)
    find_stars(v)
    v.key("b")
    s = v.wait(lambda s: s["cur"] == 0, what="the brightest star current")
    x, y = (float(n) for n in s["cs"].split(","))
    expect(abs(x - 60) < 0.3 and abs(y - 50) < 0.3, "the brightest at (60, 50)", s)
    v.focus_window_under_pointer()
    v.menu_item("alt+i", "Flip ...")
    time.sleep(0.4)
    v.key("Return")  # horizontal, image and stars: the choice offered first
    s = v.wait(lambda s: s["cs"] != "60.00,50.00" and s["cs"] != "-", what="the star list flipped")
    x, y = (float(n) for n in s["cs"].split(","))
    expect(abs(x - 339) < 0.3 and abs(y - 50) < 0.3, "mirrored in a 400 pixel wide image", s)
    expect(s["stars"] == len(STARS), "every star kept", s)
    # The pixels moved with it: the brightest pixel is under the mirrored star.
    sx, sy = screen_of(v, 339, 50)
    v.move(sx, sy)
    s = v.wait(lambda s: s["at"] == (339, 50), what="the pointer on the mirrored star")
    expect(float(s["val"]) > 15000, "the star's peak is there", s)


def case_shift_s_snaps_annotation(v):
    """In annotate mode Shift+S centres the current annotation on the nearest star."""
    open_field(v)
    # A star measured with Enter at the mouse.
    sx, sy = screen_of(v, 330, 240)
    v.move(sx, sy)
    v.key("Return")
    v.wait(lambda s: s["stars"] == 1, what="a star at (330, 240)")
    enter_mode(v, "Annotations", 2)
    # An ellipse drawn near the star, not on it.
    time.sleep(0.8)
    a = screen_of(v, 300, 200)
    v.move(*a)
    v.x("mousedown", 1)
    for i in range(1, 9):
        v.move(a[0] + 20 * i // 8, a[1] - 20 * i // 8)
        time.sleep(0.01)
    v.x("mouseup", 1)
    s = v.wait(lambda s: s["ann"] == 1 and s["tool"] == -1, what="an annotation")
    x1, y1, x2, y2 = s["annrect"]
    v.move(*screen_of(v, 200, 100))
    v.key("shift+s")
    s = v.wait(lambda s: s["annrect"] != (x1, y1, x2, y2), what="Shift+S moved the annotation")
    x1, y1, x2, y2 = s["annrect"]
    expect((x1 + x2) // 2 == 330 and (y1 + y2) // 2 == 240, "centred on the star", s)


CASES_OF_THIS_FILE = {name[5:]: f for name, f in globals().items()
                      if name.startswith("case_") and f.__module__ == __name__}

if __name__ == "__main__":
    sys.exit(run(CASES_OF_THIS_FILE, set(), "real_input_stars.py"))

#!/usr/bin/env python3
"""Real X input on the colour windows of the Processing menu. "White balance": the measured
values show, typing a red coefficient switches the algorithm to "User defined" and previews,
"Compare" shows the image as it was and back, OK keeps the result. "Color curves": dragging the
green curve's point up brightens the preview, OK keeps it with the view made linear from 0 to
the data maximum.
Run inside `xvfb-run -a`: real_input_colour.py ORLU_BINARY SAMPLE_FITS CASE."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import expect, run  # noqa: E402
from real_input_tools import BLOCK, block_image, drag_between, park, restart  # noqa: E402


def click(v, point):
    v.move(*point)
    v.x("click", 1)


def floats(field):
    """A comma list of the state line as numbers (whole ones come parsed already)."""
    if isinstance(field, tuple):
        return [float(n) for n in field]
    return [float(n) for n in field.split(",")]


def colour_block_image(v):
    """A 300 x 200 16-bit colour cube: red 1000, green 1200, blue 600, and in the block
    3000, 2500, 1400."""
    f = os.path.join(os.path.dirname(v.path), "colour.fits")
    l, b, r, t = BLOCK
    cards = ["SIMPLE  =                    T", "BITPIX  =                   16",
             "NAXIS   =                    3", "NAXIS1  =                  300",
             "NAXIS2  =                  200", "NAXIS3  =                    3", "END"]
    head = "".join(c.ljust(80) for c in cards).ljust(2880).encode("ascii")
    data = b""
    for outside, inside in ((1000, 3000), (1200, 2500), (600, 1400)):
        data += b"".join(struct.pack(">h", inside if b <= y <= t and l <= x <= r else outside)
                         for y in range(200) for x in range(300))
    with open(f, "wb") as h:
        h.write(head + data + bytes(-len(data) % 2880))
    return f


def case_white_balance_window(v):
    restart(v, [colour_block_image(v)])
    v.move(*v.centre)
    r0 = floats(v.settle()["rgb"])[0]
    v.focus_window_under_pointer()
    v.menu_item("alt+p", "Colour/White balance")
    s = v.wait(lambda s: s["wbwin"] == 1 and s["wbok"] != "-", what="the white balance window")
    park(v, "White balance")
    s = v.settle()
    # "Average" and "RGB": the black points are the background levels.
    expect(s["wbalgo"] == 1 and s["wbbias"] == 1, "the default methods", s)
    expect(floats(s["wbbiases"]) == [1000, 1200, 600], "the measured biases", s)
    click(v, s["wbredgain"])
    v.focus_window_under_pointer()
    v.key("ctrl+a")
    v.x("type", "--delay", 15, "2")
    want = (r0 - 1000) * 2 + 1200
    v.move(*v.centre)
    s = v.wait(lambda s: s["wbalgo"] == 6 and abs(floats(s["rgb"])[0] - want) < 0.5,
               what="the typed gain previewed as user defined")
    expect(s["wbbias"] == 1 and floats(s["wbgains"])[0] == 2, "only the algorithm switched", s)
    # "Compare": the image as it was, then the result again.
    click(v, s["wbcompare"])
    v.move(*v.centre)
    v.wait(lambda s: s["wbcomparing"] == 1 and floats(s["rgb"])[0] == r0, what="the image as it was")
    click(v, s["wbcompare"])
    v.move(*v.centre)
    v.wait(lambda s: s["wbcomparing"] == 0 and abs(floats(s["rgb"])[0] - want) < 0.5,
           what="the result again")
    click(v, s["wbok"])
    v.move(*v.centre)
    v.wait(lambda s: s["wbwin"] == 0 and abs(floats(s["rgb"])[0] - want) < 0.5,
           what="the result kept")


def case_colour_curves_window(v):
    restart(v, [block_image(v)])  # 1000, and 5000 in the block
    # A background pixel: the data maximum (the block) maps to the top of every curve.
    x0, y0 = v.settle()["vp"][:2]
    at = (x0 + 20, y0 + 20)
    v.move(*at)
    orig = v.settle()["val"]
    expect(orig == 1000, "the background under the pointer", v.state())
    v.focus_window_under_pointer()
    v.menu_item("alt+p", "Colour/Color curves")
    s = v.wait(lambda s: s["ccwin"] == 1 and s["ccok"] != "-", what="the colour curves window")
    park(v, "Color curves")
    s = v.settle()
    x, y = s["ccgreen"]
    drag_between(v, (x, y), (x, y - 25))
    v.move(*at)
    s = v.wait(lambda s: float(s["val"]) != orig, what="the preview of the moved point")
    first = float(s["val"])
    x, y = s["ccgreen"]
    drag_between(v, (x, y), (x, y - 25))
    v.move(*at)
    s = v.wait(lambda s: float(s["val"]) > first + 1, what="a higher point brightens")
    kept = float(s["val"])
    click(v, s["ccok"])
    v.move(*at)
    s = v.wait(lambda s: s["ccwin"] == 0, what="the window closed")
    # The kept step rounds the integer image's samples.
    expect(abs(float(s["val"]) - kept) <= 0.5, "the preview kept", s)
    expect(s["trf"] == 0 and s["vlow"] == 0 and s["vhigh"] == 5000, "linear 0 .. 5000", s)


CASES_OF_THIS_FILE = {name[5:]: f for name, f in globals().items()
                      if name.startswith("case_") and f.__module__ == __name__}

if __name__ == "__main__":
    sys.exit(run(CASES_OF_THIS_FILE, (), "real_input_colour.py"))

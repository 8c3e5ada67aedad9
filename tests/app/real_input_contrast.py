#!/usr/bin/env python3
"""Real X input on the local contrast windows of the Processing menu. "DDP": the first preview
stretches a ramp and shows 1000 .. 64000, a typed gamma previews at once, "Default values"
brings the first result back, "Compare" shows the image as it was, OK keeps the result.
"Isophotes": typed levels and "Area ..." keep the block alone and count it, "Calculate"
proposes levels from the image, OK keeps the lines.
Run inside `xvfb-run -a`: real_input_contrast.py ORLU_BINARY SAMPLE_FITS CASE."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import expect, run  # noqa: E402
from real_input_tools import BLOCK, block_image, park, restart  # noqa: E402

BLOCK_PIXELS = (BLOCK[2] - BLOCK[0] + 1) * (BLOCK[3] - BLOCK[1] + 1)


def click(v, point):
    v.move(*point)
    v.x("click", 1)


def type_into(v, point, text):
    click(v, point)
    v.focus_window_under_pointer()
    v.key("ctrl+a")
    v.x("type", "--delay", 15, text)


def values(field):
    if isinstance(field, tuple):
        return [float(n) for n in field]
    return [float(n) for n in str(field).split(",")]


def ramp_image(v):
    """A 300 x 200 16-bit image rising along the rows: 1000 + 10·x."""
    f = os.path.join(os.path.dirname(v.path), "ramp.fits")
    cards = ["SIMPLE  =                    T", "BITPIX  =                   16",
             "NAXIS   =                    2", "NAXIS1  =                  300",
             "NAXIS2  =                  200", "END"]
    head = "".join(c.ljust(80) for c in cards).ljust(2880).encode("ascii")
    row = b"".join(struct.pack(">h", 1000 + 10 * x) for x in range(300))
    data = row * 200
    with open(f, "wb") as h:
        h.write(head + data + bytes(-len(data) % 2880))
    return f


def case_ddp_window(v):
    restart(v, [ramp_image(v)])
    v.move(*v.centre)
    s = v.settle()
    orig = float(s["val"])
    expect(1500 < orig < 3500, "the middle of the ramp under the pointer", s)
    v.focus_window_under_pointer()
    v.menu_item("alt+p", "Local contrast/DDP")
    s = v.wait(lambda s: s["ddpwin"] == 1 and s["ddpok"] != "-", what="the DDP window")
    park(v, "DDP")
    v.settle()  # the window's controls at their new place
    v.move(*v.centre)
    s = v.wait(lambda s: float(s["val"]) != orig, what="the first preview")
    first = float(s["val"])
    expect(values(s["ddpvals"])[:3] == [80, 30, 20], "the options' values", s)
    expect(s["trf"] == 0 and s["vlow"] == 1000 and s["vhigh"] == 64000, "linear 1000 .. 64000", s)
    type_into(v, s["ddpgamma"], "50")
    v.move(*v.centre)
    s = v.wait(lambda s: values(s["ddpvals"])[0] == 50 and float(s["val"]) != first,
               what="the typed gamma previewed")
    click(v, s["ddpdefaults"])
    v.move(*v.centre)
    s = v.wait(lambda s: values(s["ddpvals"])[0] == 80 and float(s["val"]) == first,
               what="the default values previewed")
    click(v, s["ddpcompare"])
    v.move(*v.centre)
    v.wait(lambda s: s["ddpcomparing"] == 1 and float(s["val"]) == orig, what="the image as it was")
    click(v, s["ddpcompare"])
    v.move(*v.centre)
    s = v.wait(lambda s: s["ddpcomparing"] == 0 and float(s["val"]) == first, what="the result again")
    click(v, s["ddpok"])
    v.move(*v.centre)
    s = v.wait(lambda s: s["ddpwin"] == 0, what="the window closed")
    # The kept step rounds the integer image's samples.
    expect(abs(float(s["val"]) - first) <= 0.5, "the result kept", s)


def case_isophotes_window(v):
    restart(v, [block_image(v)])
    v.move(*v.centre)
    v.settle()
    v.focus_window_under_pointer()
    v.menu_item("alt+p", "Local contrast/Isophotes")
    s = v.wait(lambda s: s["isowin"] == 1 and s["isook"] != "-", what="the isophotes window")
    park(v, "Isophotes")
    s = v.settle()
    expect(values(s["isovals"]) == [0, 65535, 100, 0], "the first values of the run", s)
    # Min 4000, then Tab to Max 6000: the area keeps the block alone.
    type_into(v, s["isomin"], "4000")
    v.key("Tab")
    v.key("ctrl+a")
    v.x("type", "--delay", 15, "6000")
    s = v.wait(lambda s: values(s["isovals"])[:2] == [4000, 6000], what="the typed levels")
    click(v, s["isoarea"])
    v.move(*v.centre)
    s = v.wait(lambda s: s["isopixels"] != "-" and int(s["isopixels"]) == BLOCK_PIXELS,
               what="the block counted")
    expect(float(s["val"]) == 5000, "the block kept", s)
    click(v, s["isoarea"])
    # Calculate proposes rounded levels and a positive step from the image's quantiles.
    click(v, s["isocalc"])
    s = v.wait(lambda s: values(s["isovals"])[:2] != [4000, 6000], what="the calculated levels")
    vals = values(s["isovals"])
    expect(vals[0] in (1000, 5000) and vals[1] in (1000, 5000) and vals[2] > 0,
           "a usable proposal", s)
    # Levels every 2000 from 0 to 10000: lines along the block's edge only.
    type_into(v, s["isomin"], "0")
    v.key("Tab")
    v.key("ctrl+a")
    v.x("type", "--delay", 15, "10000")
    v.key("Tab")
    v.key("ctrl+a")
    v.x("type", "--delay", 15, "2000")
    s = v.wait(lambda s: values(s["isovals"])[:3] == [0, 10000, 2000], what="levels every 2000")
    click(v, s["isook"])
    v.move(*v.centre)
    s = v.wait(lambda s: s["isowin"] == 0, what="the window closed")
    # Inside the flat block the means do not change: no line there.
    expect(float(s["val"]) == 0, "the block cleared", s)


CASES_OF_THIS_FILE = {name[5:]: f for name, f in globals().items()
                      if name.startswith("case_") and f.__module__ == __name__}

if __name__ == "__main__":
    sys.exit(run(CASES_OF_THIS_FILE, (), "real_input_contrast.py"))

#!/usr/bin/env python3
"""Real-input cases for the mouse tools beyond selecting and panning: annotations drawn and
moved, the mask tools (brush, fill, move, rectangle, ellipse), automatic scrolling, the
navigator and its popup, the guards of the left button, and tile-compressed files without
an image index opened in the viewer.

Run inside `xvfb-run -a`: real_input_tools.py ORLU_BINARY SAMPLE_FITS CASE.
"""
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import *  # noqa: E402,F401,F403
from real_input import Failure, Viewer, expect, run, zoom_100  # noqa: E402

PYTHON = "/usr/bin/python3"  # Debian's: it sees astropy and numpy
CROSS, MOVE_CURSOR, HAND = 2, 9, 13  # Qt::CrossCursor, Qt::SizeAllCursor, Qt::PointingHandCursor


def restart(v, files, options=""):
    """Ends the viewer of the case and starts one on these files, in a fresh configuration
    folder holding `options` (lines of the settings file)."""
    v.close()
    tmp = os.path.join(os.path.dirname(v.path), "run%d" % time.monotonic_ns())
    os.makedirs(os.path.join(tmp, "config", "orlu"))
    if options:
        with open(os.path.join(tmp, "config", "orlu", "Orlu40CfgU.ini"), "w") as f:
            f.write(options)
    binary = sys.argv[1]
    n = Viewer(binary, files, tmp)
    # The runner closes the viewer it started: hand it this one.
    v.__dict__.update(n.__dict__)
    return v


def pointer_pixel(v, sx, sy):
    """Moves the pointer to a screen point and returns the image pixel under it."""
    v.move(sx, sy)
    v.wait(lambda s: s["at"] != "-", what="the pointer over the image")
    # The readout follows the pointer: wait until it stops changing.
    return v.settle()["at"]


def screen_of(v, x, y):
    """The screen point of image pixel (x, y) at 100 %, from the pixel under the centre."""
    px, py = pointer_pixel(v, *v.centre)
    return v.centre[0] + (x - px), v.centre[1] - (y - py)


def park(v, name):
    """Moves the top-level window whose title begins with `name` to the bottom right of the
    screen, right of the image viewport: without a window manager it comes up at the top
    left, over the images."""
    ids = v.x_out("search", "--sync", "--onlyvisible", "--name", "^" + name).split()
    geo = dict(l.split("=", 1) for l in v.x_out("getwindowgeometry", "--shell", ids[0]).split())
    w, h = int(geo["WIDTH"]), int(geo["HEIGHT"])
    x, y = max(1040, 1600 - w), 1000 - h
    v.x("windowmove", "--sync", ids[0], x, y)


def next_item(v, key):
    """Presses a key in an open menu and returns the item highlighted then."""
    before = v.state().get("item")
    v.key(key)
    end = time.monotonic() + 0.3
    while time.monotonic() < end:
        item = v.state().get("item")
        if item != before:
            return item
        time.sleep(0.01)
    return v.state().get("item")


def enter_mode(v, item, mode):
    """View menu: an item, or the first item of a submenu of that name; the window that the
    mode opens is parked out of the way."""
    v.focus_window_under_pointer()
    v.key("alt+v")
    v.wait(lambda s: s["popup"] == 1, what="the View menu")
    want = item.replace(" ", "_")
    for _ in range(80):
        if v.state().get("item") == want or next_item(v, "Down") == want:
            break
    else:
        raise Failure("no item %s in the View menu" % item)
    v.key("Return")
    end = time.monotonic() + 2
    while v.state().get("mode") != mode and time.monotonic() < end:
        s = v.state()
        if s.get("popup") == 1 and s.get("item") == want:
            v.key("Return")  # the submenu opened on its first item, of the same name
        time.sleep(0.05)
    s = v.wait(lambda s: s["mode"] == mode and s["popup"] == 0, what="mouse mode %d" % mode)
    park(v, "Mask  - " if mode == 3 else "Annotation")
    v.home(s)
    return v.settle()


MASK_TOOLS = ("Rectangle", "Ellipse", "Path", "Brush", "Fill", "Value", "Move")
MASK_TOOL_IDS = {"Rectangle": 0, "Ellipse": 1, "Path": 2, "Brush": 6, "Fill": 3, "Value": 4, "Move": 5}


def choose_mask_tool(v, name):
    """Clicks the tool's button in the mask window: the tools stand in three columns at the
    top; walks down the tool's column until it is chosen."""
    ids = v.x_out("search", "--sync", "--onlyvisible", "--name", "^Mask  - ").split()
    geo = dict(l.split("=", 1) for l in v.x_out("getwindowgeometry", "--shell", ids[0]).split())
    wx, wy, ww = int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"])
    col = MASK_TOOLS.index(name) % 3
    want = MASK_TOOL_IDS[name]
    row = MASK_TOOLS.index(name) // 3
    for y in range(6 + 20 * row, 160, 8):  # buttons are taller than the step
        v.move(wx + ww * (2 * col + 1) // 6, wy + y)
        v.x("click", 1)
        end = time.monotonic() + 0.1
        while time.monotonic() < end and v.state().get("masktool") != want:
            time.sleep(0.02)
        if v.state().get("masktool") == want:
            break
    v.wait(lambda s: s["masktool"] == want, what="the mask tool " + name)
    v.move(*v.centre)


def drag_between(v, a, b, steps=8, button=1):
    """Press at screen point a, move in steps to b, release there."""
    v.move(*a)
    v.x("mousedown", button)
    for i in range(1, steps + 1):
        v.move(a[0] + (b[0] - a[0]) * i // steps, a[1] + (b[1] - a[1]) * i // steps)
        time.sleep(0.01)
    mid = v.settle()
    v.x("mouseup", button)
    return mid


# ---------------------------------------------------------------------------- annotations

def case_annotate_draws_and_moves(v):
    """A drag on empty ground draws a figure of the annotate window's kind (the default, an
    ellipse) with ordered corners; a drag on its body moves it; a click on empty ground
    draws nothing."""
    zoom_100(v)
    enter_mode(v, "Annotations", 2)
    px, py = pointer_pixel(v, *v.centre)
    v.x("click", 1)
    s = v.settle()
    expect(s["ann"] == 0, "a click on empty ground draws nothing", s)
    time.sleep(0.8)
    # Up and to the left: the corners come out ordered.
    mid = v.drag(1, -60, -40)
    expect(mid["tool"] == 9 and mid["ann"] == 1, "the drag works the annotate tool on a new annotation", mid)
    s = v.wait(lambda s: s["tool"] == -1, what="the drag ended")
    s = v.settle()
    expect(s["ann"] == 1 and s["annkind"] == 0, "one ellipse", s)
    expect(s["annrect"] == (px - 60, py, px, py + 40), "spans the drag, corners ordered", s)
    # The hand over it, the cross beside it.
    v.move(v.centre[0] - 20, v.centre[1] - 10)
    v.wait(lambda s: s["cursor"] == HAND, what="the hand over the annotation")
    v.move(v.centre[0] + 40, v.centre[1] + 40)
    v.wait(lambda s: s["cursor"] == CROSS, what="the cross beside it")
    time.sleep(0.8)
    # Its body, 20 pixels inside from the press corner, dragged by (25, 15) on the screen.
    v.centre = (v.centre[0] - 20, v.centre[1] - 10)
    v.drag(1, 25, 15)
    s = v.wait(lambda s: s["tool"] == -1, what="the move ended")
    s = v.settle()
    expect(s["ann"] == 1, "moving makes no new annotation", s)
    expect(s["annrect"] == (px - 35, py - 15, px + 25, py + 25), "moved by the drag (rows count upwards)", s)


def case_annotate_arrow(v):
    """An arrow (the kind the annotate window last chose, from the settings) keeps its base at
    the press and its tip at the release, whichever way the drag goes; a corner dragged
    moves the tip alone."""
    restart(v, [v.sample], "\n[MiscOptions]\nDefaultAnnotation=2\n")
    zoom_100(v)
    enter_mode(v, "Annotations", 2)
    px, py = pointer_pixel(v, *v.centre)
    time.sleep(0.8)
    v.drag(1, -60, -40)
    s = v.wait(lambda s: s["tool"] == -1 and s["ann"] == 1, what="an arrow drawn")
    s = v.settle()
    expect(s["annkind"] == 2, "the kind of the settings: an arrow", s)
    expect(s["annrect"] == (px, py, px - 60, py + 40), "base at the press, tip at the release", s)
    time.sleep(0.8)
    # The tip (corner 2), dragged 30 pixels to the right.
    v.centre = (v.centre[0] - 60, v.centre[1] - 40)
    v.drag(1, 30, 0)
    s = v.wait(lambda s: s["tool"] == -1, what="the tip dragged")
    s = v.settle()
    expect(s["annrect"] == (px, py, px - 30, py + 40), "only the tip moved", s)


# ---------------------------------------------------------------------------- masks

def case_mask_brush(v):
    """A brush drag paints mask weight along its path: a band as long as the drag and as
    wide as the brush (20 pixels)."""
    zoom_100(v)
    enter_mode(v, "Mask", 3)
    choose_mask_tool(v, "Brush")
    px, py = pointer_pixel(v, *v.centre)
    mid = v.drag(1, 100, 0, steps=10)
    expect(mid["tool"] == 7, "the brush at work", mid)
    s = v.wait(lambda s: s["tool"] == -1 and s["mask"] > 0, what="the painted mask")
    s = v.settle()
    l, b, r, t = s["maskbox"]
    expect(abs(l - (px - 10)) <= 1 and abs(r - (px + 110)) <= 1, "from the press to the release, plus the brush radius", s)
    expect(abs(b - (py - 10)) <= 1 and abs(t - (py + 10)) <= 1, "as wide as the brush", s)
    expect(s["mask"] > 0.8 * (r - l + 1) * (t - b + 1), "the band filled", s)
    # A double click of the brush clears the mask.
    v.move(*v.centre)
    v.x("click", "--repeat", 2, "--delay", 60, 1)
    v.wait(lambda s: s["tool"] == -1 and s["mask"] == 0, what="the mask cleared by a double click")


BLOCK = (100, 50, 179, 109)  # left, bottom, right, top of the bright block


def block_image(v):
    """A 300 x 200 16-bit image of 1000 with a block of 5000 (rows from the first one)."""
    f = os.path.join(os.path.dirname(v.path), "block.fits")
    l, b, r, t = BLOCK
    cards = ["SIMPLE  =                    T", "BITPIX  =                   16",
             "NAXIS   =                    2", "NAXIS1  =                  300",
             "NAXIS2  =                  200", "END"]
    head = "".join(c.ljust(80) for c in cards).ljust(2880).encode("ascii")
    rows = []
    for y in range(200):
        rows.append(b"".join(struct.pack(">h", 5000 if b <= y <= t and l <= x <= r else 1000)
                             for x in range(300)))
    data = b"".join(rows)
    with open(f, "wb") as h:
        h.write(head + data + bytes(-len(data) % 2880))
    return f


def case_mask_fill(v):
    """A fill click masks the flat region under it, exactly; a double click of the fill tool
    (the first click fills) clears the mask."""
    restart(v, [block_image(v)])
    zoom_100(v)
    enter_mode(v, "Mask", 3)
    choose_mask_tool(v, "Fill")
    l, b, r, t = BLOCK
    v.move(*screen_of(v, 140, 80))
    v.x("click", 1)
    s = v.wait(lambda s: s["mask"] > 0, what="the filled region")
    s = v.settle()
    expect(s["maskbox"] == BLOCK and s["mask"] == (r - l + 1) * (t - b + 1), "the block, no more", s)
    v.x("click", "--repeat", 2, "--delay", 60, 1)
    v.wait(lambda s: s["tool"] == -1 and s["mask"] == 0, what="the mask cleared by the double click")


def case_mask_move(v):
    """The move tool shifts the mask by the drag; a drag that begins outside the mask leaves
    it."""
    zoom_100(v)
    enter_mode(v, "Mask", 3)
    expect(v.state()["masktool"] == 0, "the rectangle tool at first", v.state())
    v.drag(1, 80, 60)
    s = v.wait(lambda s: s["tool"] == -1 and s["mask"] > 0, what="a rectangle masked")
    box, count = s["maskbox"], s["mask"]
    choose_mask_tool(v, "Move")
    cx, cy = v.centre
    # The move shape over the mask, the cross beside it.
    v.move(cx + 40, cy + 30)
    v.wait(lambda s: s["cursor"] == MOVE_CURSOR, what="the move cursor over the mask")
    v.move(cx - 40, cy + 30)
    v.wait(lambda s: s["cursor"] == CROSS, what="the cross beside the mask")
    mid = drag_between(v, (cx + 40, cy + 30), (cx + 70, cy + 10))
    expect(mid["tool"] == 6 and mid["cursor"] == MOVE_CURSOR, "the mask move tool, the move cursor", mid)
    l, b, r, t = box
    s = v.wait(lambda s: s["tool"] == -1 and s["maskbox"] == (l + 30, b + 20, r + 30, t + 20),
               what="the mask moved by the drag (rows count upwards)")
    expect(s["mask"] == count, "nothing lost inside the image", s)
    drag_between(v, (cx - 100, cy), (cx - 50, cy + 50))
    s = v.settle()
    expect(s["maskbox"] == (l + 30, b + 20, r + 30, t + 20) and s["tool"] == -1,
           "a drag outside the mask leaves it", s)


def case_mask_path_double_click(v):
    """A double click of the path tool on its first vertex closes the path by clearing the
    mask instead of filling it."""
    zoom_100(v)
    enter_mode(v, "Mask", 3)
    v.drag(1, 80, 60)
    v.wait(lambda s: s["tool"] == -1 and s["mask"] > 0, what="a rectangle masked")
    choose_mask_tool(v, "Path")
    v.move(v.centre[0] - 100, v.centre[1])
    v.x("click", "--repeat", 2, "--delay", 60, 1)
    s = v.wait(lambda s: s["tool"] == -1 and s["mask"] == 0, what="the mask cleared, the path closed")
    expect(s["popup"] == 0, "no popup", s)


def case_mask_rectangle_ellipse(v):
    """The rectangle tool masks the dragged rectangle; the ellipse tool (mode Replace) the
    ellipse inside the same drag, in place of the rectangle."""
    zoom_100(v)
    enter_mode(v, "Mask", 3)
    choose_mask_tool(v, "Rectangle")
    px, py = pointer_pixel(v, *v.centre)
    v.drag(1, 80, 60)
    s = v.wait(lambda s: s["tool"] == -1 and s["mask"] > 0, what="the rectangle masked")
    s = v.settle()
    box = s["maskbox"]
    expect(box == (px, py - 60, px + 80, py), "the dragged rectangle", s)
    area = (box[2] - box[0] + 1) * (box[3] - box[1] + 1)
    expect(s["mask"] == area, "filled", s)
    expect(s["sel"] == 0, "the rectangle went into the mask, not into a selection", s)
    choose_mask_tool(v, "Ellipse")
    v.drag(1, 80, 60)
    s = v.wait(lambda s: s["tool"] == -1 and s["mask"] != area, what="the ellipse masked")
    s = v.settle()
    l, b, r, t = s["maskbox"]
    expect(l >= box[0] and r <= box[2] and b >= box[1] and t <= box[3], "inside the dragged rectangle", s)
    expect(0.72 * area < s["mask"] < 0.85 * area, "an ellipse's share of the rectangle (pi/4)", s)


# ---------------------------------------------------------------------------- scrolling

def case_autoscroll(v):
    """A selection dragged past the right and bottom edges of the viewport scrolls the view
    while the pointer stays there; the selection reaches into the part scrolled in."""
    s0 = zoom_100(v)
    x, y, w, h = s0["vp"]
    px, py = pointer_pixel(v, *v.centre)
    time.sleep(0.8)
    v.x("mousedown", 1)
    v.move(x + w - 40, y + h - 40)
    v.move(x + w + 10, y + h + 10)  # past both edges, by less than 41 pixels: line steps
    s = v.wait(lambda s: s["scroll"][0] >= s0["scroll"][0] + 100 and s["scroll"][1] >= s0["scroll"][1] + 100,
               timeout=5, what="the view scrolled right and down")
    expect(s["tool"] == 2, "still the rectangle tool", s)
    v.move(x + w - 100, y + h - 100)  # back inside: scrolling stops
    s1 = v.settle()
    time.sleep(0.3)
    s2 = v.settle()
    expect(s2["scroll"] == s1["scroll"], "no scrolling with the pointer inside", s2)
    v.x("mouseup", 1)
    s = v.wait(lambda s: s["tool"] == -1 and s["sel"] == 1, what="the selection")
    l, b, r, t = s["rect"]
    dx, dy = s2["scroll"][0] - s0["scroll"][0], s2["scroll"][1] - s0["scroll"][1]
    release = (v.centre[0], v.centre[1])
    expect((l, t) == (px, py), "begins at the press", s)
    expect(r == px + (x + w - 100 - release[0]) + dx and b == py - (y + h - 100 - release[1]) - dy,
           "ends at the release, in the scrolled view", s)


# ---------------------------------------------------------------------------- navigator

def case_navigator_drag(v):
    """Pressing and dragging in the navigator pans the view to the point under the mouse;
    it makes no selection."""
    s = zoom_100(v)
    v.key("z")
    s = v.wait(lambda s: s["nav"] == 1 and s["navrect"] != "-", what="the navigator")
    nx, ny, nw, nh = s["navrect"]
    time.sleep(0.8)
    v.move(nx + nw // 2, ny + nh // 2)
    v.x("mousedown", 1)
    centre = v.settle()
    # The image centre (2400 x 1600 at 100 %) in the middle of the viewport.
    _, _, w, h = centre["vp"]
    expect(abs(centre["scroll"][0] - (1200 - w // 2)) <= 2400 // nw + 1
           and abs(centre["scroll"][1] - (800 - h // 2)) <= 1600 // nh + 1,
           "a press in the navigator's middle centres the view", centre)
    v.move(nx + 2, ny + 2)
    corner = v.wait(lambda s: s["scroll"] == (0, 0), what="dragged to the top-left corner")
    v.move(nx + nw - 1, ny + nh - 1)
    far = v.wait(lambda s: s["scroll"][0] > centre["scroll"][0] and s["scroll"][1] > centre["scroll"][1],
                 what="dragged to the bottom-right corner")
    v.x("mouseup", 1)
    s = v.settle()
    expect(s["sel"] == 0 and s["tool"] == -1, "the navigator makes no selection", s)
    expect(s["scroll"] == far["scroll"] and corner["nav"] == 1, "the view stays where the drag left it", s)


def case_navigator_popup(v):
    """A right click on the navigator opens its own popup: "Move" puts it in the other
    corner, "Close" hides it."""
    zoom_100(v)
    v.key("z")
    s = v.wait(lambda s: s["nav"] == 1 and s["navrect"] != "-", what="the navigator")
    nx, ny, nw, nh = s["navrect"]
    top = ny

    def choose(item):
        v.move(nx + nw // 2, ny + nh // 2)
        v.x("click", 3)
        v.wait(lambda s: s["popup"] == 1, what="the navigator's popup")
        for _ in range(12):
            if v.settle()["item"] == item:
                v.key("Return")
                return v.wait(lambda s: s["popup"] == 0, what="popup closed")
            v.key("Down")
        raise Failure("no item %s in the navigator's popup; state: %s" % (item, v.state()))

    s = choose("Move")
    s = v.wait(lambda s: s["navrect"] != "-" and s["navrect"][1] > top + 100, what="the navigator moved down")
    nx, ny, nw, nh = s["navrect"]
    expect(s["scroll"] == v.settle()["scroll"], "steady", s)
    time.sleep(0.3)
    choose("Close")
    s = v.wait(lambda s: s["nav"] == 0, what="the navigator closed")


# ---------------------------------------------------------------------------- guards

def case_double_click_guard(v):
    """A double click that makes a window active: its second press starts no tool, so the
    drag it begins selects nothing. Later the same gesture selects."""
    v.key("1")
    s0 = v.wait(lambda s: s["active"] == 0, what="the first window")
    v.key("2")
    s1 = v.wait(lambda s: s["active"] == 1, what="the second window")
    # New windows open over the workspace: shrink the second to uncover some of the first.
    v.key("minus", "minus", "d")
    s1 = v.wait(lambda s: s["active"] == 1 and s["vp"][2] < s0["vp"][2] * 3 // 4,
                what="the second window fitted to its zoomed-out image")
    s1 = v.settle()

    def inside(p, r):
        return r[0] <= p[0] < r[0] + r[2] and r[1] <= p[1] < r[1] + r[3]

    # A point of the first window's viewport that the second one leaves uncovered.
    x, y, w, h = s0["vp"]
    spots = [(x + w * i // 8, y + h * j // 8) for j in (4, 3, 5, 2, 6) for i in (4, 3, 2, 1, 5, 6)]
    spots = [p for p in spots if not inside(p, s1["vp"]) and inside(p, s1["main"])]
    expect(spots, "some of the first window in view", s1)
    cx, cy = spots[0]
    v.move(cx, cy)
    # The click activates the first window; the press after it is its double click.
    v.x("click", "1", "mousedown", "1")
    for i in range(1, 7):
        v.move(cx + 10 * i, cy + 7 * i)
    s = v.settle()
    v.x("mouseup", 1)
    s = v.settle()
    expect(s["active"] == 0, "the first window active", s)
    expect(s["sel"] == 0 and s["tool"] == -1, "the second press of the double click made no selection", s)
    time.sleep(0.8)
    # Away from an activation the second press of a double click works the tool: a click
    # and a drag begun at once select. The click is Shift's, which marks no point: with
    # points marked, a drag picks stars instead of selecting.
    v.move(cx, cy)
    v.x("keydown", "shift", "click", "1", "keyup", "shift", "mousedown", "1")
    for i in range(1, 7):
        v.move(cx + 10 * i, cy + 7 * i)
    v.x("mouseup", 1)
    s = v.wait(lambda s: s["sel"] == 1 and s["tool"] == -1, what="a double click and drag selects")
    l, b, r, t = s["rect"]
    expect(r - l >= 50 and t - b >= 30, "the rectangle of the drag", s)


def case_popup_guard(v):
    """A left press right after the popup closed (by Escape) starts no tool."""
    zoom_100(v)
    v.x("click", 3)
    v.wait(lambda s: s["popup"] == 1, what="popup after a right click")
    cx, cy = v.centre
    v.x("key", "Escape", "mousedown", "1")
    for i in range(1, 7):
        v.move(cx + 10 * i, cy + 7 * i)
    v.x("mouseup", 1)
    s = v.settle()
    expect(s["popup"] == 0, "popup closed", s)
    expect(s["sel"] == 0 and s["tool"] == -1, "the press just after the popup made no selection", s)
    time.sleep(0.5)
    v.drag(1, 60, 42)
    v.wait(lambda s: s["sel"] == 1 and s["tool"] == -1, what="a later drag selects")


# ---------------------------------------------------------------------------- compressed

def case_compressed_without_index(v):
    """Tile-compressed files written by astropy and by fpack carry no image index: each opens
    as one image, with the pixels astropy reads."""
    tmp = os.path.dirname(v.path)
    plain = os.path.join(tmp, "gradient.fits")
    comp = os.path.join(tmp, "astropy_comp.fits")
    # One run of astropy writes both files and prints the pixels it reads back from the
    # compressed one, row after row.
    code = ("import numpy as np\nfrom astropy.io import fits\n"
            "y, x = np.mgrid[0:48, 0:64]\na = ((x * 7 + y * 13) %% 3000 - 1000).astype(np.int16)\n"
            "fits.PrimaryHDU(a).writeto(%r, overwrite=True)\n"
            "fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(a, compression_type='RICE_1')])"
            ".writeto(%r, overwrite=True)\n"
            "print(' '.join(str(int(v)) for v in fits.getdata(%r).ravel()))" % (plain, comp, comp))
    want = [int(n) for n in subprocess.run([PYTHON, "-c", code], check=True, capture_output=True,
                                          text=True).stdout.split()]
    files = [comp]
    if shutil.which("fpack"):
        subprocess.run(["fpack", plain], check=True, capture_output=True)
        files.append(plain + ".fz")
    for f in files:
        with open(f, "rb") as h:
            expect(b"QVIM_IDX" not in h.read(), "no image index in " + f, {})
    restart(v, files)
    s = v.settle()
    expect(s["windows"] == len(files), "one window per file", s)
    for k in range(len(files)):
        if k:
            v.key("2")
            s = v.wait(lambda s: s["active"] != last, what="the next window")
        last = s["active"]
        v.home(s)
        v.key("r")
        s = v.wait(lambda s: s["zoom"] == 0, what="100 %")
        v.home(s)
        for dx, dy in ((0, 0), (-17, 9), (13, -11), (-30, -22)):
            x, y = pointer_pixel(v, v.centre[0] + dx, v.centre[1] + dy)
            got = float(v.settle()["val"])
            expect(got == want[y * 64 + x], "pixel %d,%d of window %d: astropy reads %d" % (x, y, k, want[y * 64 + x]),
                   v.state())


CASES_OF_THIS_FILE = {name[5:]: f for name, f in globals().items()
                      if name.startswith("case_") and f.__module__ == __name__}
TWO_WINDOWS_OF_THIS_FILE = {"double_click_guard"}

if __name__ == "__main__":
    sys.exit(run(CASES_OF_THIS_FILE, TWO_WINDOWS_OF_THIS_FILE, "real_input_tools.py"))

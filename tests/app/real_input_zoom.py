#!/usr/bin/env python3
"""Real-input cases for the inspection windows: the local zoom following the mouse, its
keys and the "Lock 3D/Zoom" item of the image window's popup, its popup's "Create new image"
and "User defined" range; the 3-D view turning on keys and mouse drags; a line drawn in line
mode opening its profile chart.

Run inside `xvfb-run -a`: real_input_zoom.py ORLU_BINARY SAMPLE_FITS CASE. With
ORLU_SHOTS=FOLDER set, each case also leaves a picture of the screen there.
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import Failure, expect, run, zoom_100  # noqa: E402


def shot(v, name):
    folder = os.environ.get("ORLU_SHOTS")
    if folder:
        time.sleep(0.3)
        subprocess.run(["import", "-window", "root", os.path.join(folder, name + ".png")], check=True)


def open_view_item(v, item, field):
    v.focus_window_under_pointer()
    v.menu_item("alt+v", item)
    return v.wait(lambda s: s.get(field) not in (None, "-"), what=item + " open")


def place(v, wid, y):
    """Moves a tool window to the right edge of the screen, out of the image viewport's
    middle (no window manager here); returns its left edge."""
    geo = dict(l.split("=", 1) for l in v.x_out("getwindowgeometry", "--shell", wid).split())
    x = 1600 - int(geo["WIDTH"])
    v.x("windowmove", "--sync", wid, x, y)
    return x


def at_pixel(v, sx, sy):
    v.move(sx, sy)
    v.wait(lambda s: s["at"] != "-", what="the pointer over the image")
    return v.settle()


def case_local_zoom_follows(v):
    """The zoom centres on the pixel under the mouse wherever it moves over the image; its
    own keys move the cursor and change the magnification; once "Lock 3D/Zoom" is checked
    in the image's popup the zoom stays where it was."""
    zoom_100(v)
    s = open_view_item(v, "Local zoom", "zwin")
    left = place(v, s["zwid"], 40)
    s = v.wait(lambda s: s["zpc"][0] > left, what="the zoom window moved")
    cx, cy = v.centre
    for dx, dy in ((37, -23), (-51, 40), (0, 0)):
        s = at_pixel(v, cx + dx, cy + dy)
        at = s["at"]
        s = v.wait(lambda s: s["zwin"][:2] == at, what="the zoom on pixel %s" % (at,))
        expect(s["zwin"][2] == 4, "magnification 4 at first", s)
    # The region is centred on the cursor (or held inside the image).
    x, y, m, col, row = s["zwin"]
    expect(col <= x and row <= y, "the cursor inside the region", s)
    # The zoom's keys: focus its panel with a click, then + and Left (and Shift+Up: 4 rows).
    v.move(*s["zpc"])
    v.x("click", 1)
    v.key("plus")
    s = v.wait(lambda s: s["zwin"][2] == 6, what="zoom in to 6")
    v.key("Left")
    s = v.wait(lambda s: s["zwin"][0] == x - 1, what="cursor one pixel left")
    v.key("shift+Up")
    s = v.wait(lambda s: s["zwin"][1] == y + 4, what="cursor four rows up")
    # Space: the cursor's pixel becomes the marked point.
    v.key("space")
    s = v.wait(lambda s: s["points"] == 1, what="one marked point")
    expect(s["sel"] == 0, "no selection beside the point", s)
    shot(v, "local_zoom")
    # Lock: the zoom no longer follows.
    s = at_pixel(v, cx, cy)
    at = s["at"]
    v.wait(lambda s: s["zwin"][:2] == at, what="following again")
    v.x("click", 3)
    v.wait(lambda s: s["popup"] == 1, what="the image's popup")
    v.walk_to("Lock 3D/Zoom", "right button", "Lock 3D/Zoom")
    v.key("Return")
    v.wait(lambda s: s["popup"] == 0, what="the popup closed")
    s = at_pixel(v, cx + 45, cy + 30)
    expect(s["at"] != at, "the pointer moved to another pixel", s)
    time.sleep(0.3)
    s = v.settle()
    expect(s["zwin"][:2] == at, "the locked zoom stays on the lock's point", s)


def case_view3d_turns(v):
    """The 3-D view centres on the pixel under the mouse, turns by 5° on Left and Right (10°
    with Shift), by 2° per 3 pixels dragged to the left, and the middle button dragged up
    raises the scale."""
    zoom_100(v)
    s = open_view_item(v, "3D", "w3d")
    expect(s["w3d"][0] == 100, "10° at first", s)
    left = place(v, s["w3did"], 420)
    s = v.wait(lambda s: s["w3dc"][0] > left, what="the 3-D window moved")
    cx, cy = v.centre
    s = at_pixel(v, cx - 40, cy - 20)
    at = s["at"]
    s = v.wait(lambda s: s["w3d"][1:3] == at, what="the view centred on %s" % (at,))
    px, py = s["w3dc"]
    v.move(px, py)
    v.x("click", 1)
    for keys, tenths in (("Left", 150), ("shift+Left", 250), ("Right", 200), ("Right", 150)):
        v.key(keys)
        s = v.wait(lambda s: s["w3d"][0] == tenths, what="angle %s after %s" % (tenths / 10, keys))
    # Drag 30 pixels left: +20°.
    v.centre = (px, py)
    v.drag(1, -30, 0)
    s = v.wait(lambda s: s["w3d"][0] == 350, what="angle 35° after the drag")
    # Middle button 25 pixels up: scale 5 + 5.
    v.drag(2, 0, -25)
    s = v.wait(lambda s: s["w3d"][3] == 10, what="scale 10")
    expect(s["w3d"][1:3] == at, "turning kept the centre", s)
    shot(v, "view3d")


def case_profile_line_chart(v):
    """In line mode (View > "Profile") a drag draws a line and opens its profile: the chart
    window shows the line from the press to the release pixel and one sample per pixel of
    its length."""
    zoom_100(v)
    v.focus_window_under_pointer()
    v.menu_item("alt+v", "Profile")
    v.wait(lambda s: s["mode"] == 1, what="line mode")
    s = at_pixel(v, *v.centre)
    x, y = s["at"]
    v.drag(1, 60, -40)
    s = v.wait(lambda s: s["pwin"] == 1, what="the profile window")
    # Rows count upwards: 40 pixels up the screen is 40 rows up.
    expect(s["pline"] == (x, y, x + 60, y + 40), "the line of the drag", s)
    expect(s["pcount"] == 73, "Round(√(60² + 40²)) + 1 samples", s)
    expect(s["sel"] == 2, "the line stays selected", s)
    v.move(s["pchart"][0] + 40, s["pchart"][1])
    shot(v, "profile")
    # A click (no drag) opens no second chart.
    v.move(*v.centre)
    v.x("click", 1)
    time.sleep(0.4)
    s = v.settle()
    expect(s["pwin"] == 1, "a click opens no profile", s)


def case_profile_change(v):
    """"Change profile" asks the line again: the dialog's first field (X1, selected) takes a
    typed value, Enter draws the new line and samples it; Escape keeps the line."""
    zoom_100(v)
    v.focus_window_under_pointer()
    v.menu_item("alt+v", "Profile")
    v.wait(lambda s: s["mode"] == 1, what="line mode")
    s = at_pixel(v, *v.centre)
    x, y = s["at"]
    v.drag(1, 60, -40)
    s = v.wait(lambda s: s["pwin"] == 1, what="the profile window")
    expect(s["pline"] == (x, y, x + 60, y + 40), "the line of the drag", s)
    v.move(*s["pchange"])
    v.x("click", 1)
    v.wait(lambda s: s["dlg"] == "FormRect", what="the line dialog")
    v.x("type", str(x + 30))
    v.x("key", "Return")
    s = v.wait(lambda s: s["dlg"] == "-" and s["pline"] != (x, y, x + 60, y + 40),
               what="the new line")
    expect(s["pline"] == (x + 30, y, x + 60, y + 40), "X1 as typed, the rest kept", s)
    expect(s["pcount"] == 51, "Round(√(30² + 40²)) + 1 samples", s)
    v.move(*s["pchange"])
    v.x("click", 1)
    v.wait(lambda s: s["dlg"] == "FormRect", what="the line dialog again")
    v.x("type", "0")
    v.x("key", "Escape")
    s = v.wait(lambda s: s["dlg"] == "-", what="the dialog closed")
    expect(s["pline"] == (x + 30, y, x + 60, y + 40), "Escape keeps the line", s)


def readout(s):
    """The image pixel of the readout in status field 2 ("X = 41    Y = 26 ...")."""
    m = re.match(r"X_=_(\d+)_+Y_=_(\d+)_", str(s.get("st2", "")))
    return (int(m.group(1)), int(m.group(2))) if m else None


def case_image_keys_steer_zoom(v):
    """Keys pressed in the image window reach the local zoom as its own keys (and the 3-D
    view with Ctrl held, so Shift gives no larger step there): the arrows move both cursors, and the image's readout shows the
    zoom's cursor."""
    zoom_100(v)
    s = open_view_item(v, "Local zoom", "zwin")
    left = place(v, s["zwid"], 40)
    v.wait(lambda s: s["zpc"][0] > left, what="the zoom window moved")
    v.home(v.settle())
    s = open_view_item(v, "3D", "w3d")
    left = place(v, s["w3did"], 420)
    v.wait(lambda s: s["w3dc"][0] > left, what="the 3-D window moved")
    # Another pixel than the one under the pointer before the windows opened.
    s = at_pixel(v, v.centre[0] - 30, v.centre[1] + 20)
    x, y = s["at"]
    v.wait(lambda s: s["zwin"][:2] == (x, y) and s["w3d"][1:3] == (x, y), what="both on %d,%d" % (x, y))
    v.focus_window_under_pointer()
    angle = v.settle()["w3d"][0]
    for keys, zx, zy, cx, cy in (("Right", x + 1, y, x + 1, y), ("shift+Down", x + 1, y - 4, x + 1, y - 1),
                                 ("Left", x, y - 4, x, y - 1)):
        v.key(keys)
        s = v.wait(lambda s: s["zwin"][:2] == (zx, zy), what="zoom cursor %d,%d after %s" % (zx, zy, keys))
        s = v.wait(lambda s: s["w3d"][1:3] == (cx, cy), what="3-D centre %d,%d after %s" % (cx, cy, keys))
        expect(s["w3d"][0] == angle, "the image's arrows never turn the 3-D view", s)
        s = v.wait(lambda s: readout(s) == (zx, zy), what="the readout on the zoom's cursor")
    shot(v, "image_keys_zoom")


def case_zoom_create_new_image(v):
    """The zoom's popup (right click on its picture) "Create new image" opens a new image
    window with the zoom's region, the source image unchanged."""
    zoom_100(v)
    s = open_view_item(v, "Local zoom", "zwin")
    left = place(v, s["zwid"], 40)
    s = v.wait(lambda s: s["zpc"][0] > left, what="the zoom window moved")
    before = s["windows"]
    content = s["content"]
    v.move(*s["zpc"])
    v.x("click", 3)
    v.wait(lambda s: s["popup"] == 1, what="the zoom's popup")
    v.walk_to("Create new image", "right button", "Create new image")
    v.key("Return")
    s = v.wait(lambda s: s["windows"] == before + 1, what="a new image window")
    expect(s["content"] != content and s["content"][0] <= content[0], "the new image is the region", s)


def case_zoom_user_defined_range(v):
    """The zoom's popup (right click on its picture) "Visualization" > "User defined" opens
    the range dialog; the two numbers typed in and Return make them the zoom's own range."""
    zoom_100(v)
    s = open_view_item(v, "Local zoom", "zwin")
    left = place(v, s["zwid"], 40)
    s = v.wait(lambda s: s["zpc"][0] > left, what="the zoom window moved")
    expect(s["zvisu"][0] == 0, "the zoom shows the image's range at first", s)
    v.move(*s["zpc"])
    v.x("click", 3)
    v.wait(lambda s: s["popup"] == 1, what="the zoom's popup")
    v.walk_to("Visualization", "right button", "Visualization")
    v.key("Right")
    v.wait(lambda s: s.get("item") != "Visualization", what="the Visualization submenu")
    v.walk_to("User defined", "right button", "User defined")
    v.key("Return")
    v.wait(lambda s: s["dlg"] == "FormVisuRange", what="the range dialog")
    time.sleep(0.3)  # the dialog comes up with the low value selected
    v.x("type", "--delay", 30, "100")
    v.key("Tab")
    v.x("type", "--delay", 30, "900")
    v.key("Return")
    s = v.wait(lambda s: s["dlg"] == "-" and s["zvisu"][0] == 2, what="the user range taken")
    expect(s["zvisu"][1] == 1 and s["zvisu"][3:] == (100, 900), "ADU from 100 to 900", s)
    shot(v, "zoom_user_range")


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    sys.exit(run(CASES, script="real_input_zoom.py"))

#!/usr/bin/env python3
"""Real-input cases for the star list window: opened from the View menu with the keys, star
files dropped on the main window by an X drag-and-drop source, the grid's keys (selection,
Delete, Space with its dialog cancelled, font size), and the context menu's Save writing a
star file that this script then reads.

Run inside `xvfb-run -a`: real_input_starwin.py ORLU_BINARY SAMPLE_FITS CASE.
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_input import *  # noqa: E402,F401,F403
from real_input import Failure, expect, run  # noqa: E402
from xdnd_drop import drop_files  # noqa: E402

# Three stars of a star file: Xc, Yc, flux and name.
STARS = [(20.25, 30.50, 5000, "first"), (40.75, 60.25, 300, "second"), (70.00, 15.00, 12000, "third")]


def write_star_file(path):
    """A star file as another program would write it: the two title lines, then one line of
    20 numbers per star (Xc Yc ADU RA Dec Mag E_pos E_mag FWHM Round S/N A P X Y D1 R2 R3
    PSNR B-V) and its quoted name."""
    with open(path, "w") as f:
        f.write("Quorvane 9 star file\n")
        f.write("Xc      Yc      ADU      Ra        Dec       Mag    ...\n")
        for xc, yc, flux, name in STARS:
            f.write("%-7.2f %-7.2f %08d 999.000000 99.000000  99.000  -1.00   -1.00 2.50  0.90  "
                    "50.00   0 0   %05d %05d 06 02 08  040  99.000   \"%s\"\n"
                    % (xc, yc, flux, round(xc), round(yc), name))


def drop_at_main(v, s, paths):
    """Drops the files on a point of the main window left of the star window, with the
    pointer there: the drop source finds its target window under the pointer."""
    mx, my, mw, mh = s["main"]
    x, y = mx + 40, my + mh // 2
    v.move(x, y)
    # A loaded machine may take a while to answer the drop.
    if not drop_files(x, y, paths, timeout=15):
        raise Failure("the viewer did not take the drop; state: %s" % v.state())


def focus_named(v, title):
    """Gives the X input focus to the visible window of that title (no window manager here)."""
    ids = v.x_out("search", "--sync", "--onlyvisible", "--name", title).split()
    if not ids:
        raise Failure("no window %r" % title)
    v.x("windowfocus", "--sync", ids[-1])


def click_row(v, row):
    """Clicks the first column of a grid row."""
    s = v.settle()
    gx, gy, gw, gh = s["swgrid"]
    h = s["swrowh"]
    v.move(gx + 12, gy + row * h + h // 2)
    v.focus_window_under_pointer()
    v.x("click", 1)
    return v.wait(lambda s: s["swcur"] == row, what="row %d current after a click" % row)


def open_with_stars(v):
    """View > Stars by the keys, then a star file dropped on the main window."""
    v.focus_window_under_pointer()
    v.menu_item("alt+v", "Stars")
    s = v.wait(lambda s: s.get("swin") == 1, what="the star window from View > Stars")
    expect(s["swrows"] == 0, "a fresh image has no stars", s)
    sta = os.path.join(os.path.dirname(v.path), "three.sta")
    write_star_file(sta)
    drop_at_main(v, s, [sta])
    s = v.wait(lambda s: s["swrows"] == 3, what="the dropped star file in the grid")
    expect(s["windows"] == 1, "a star file does not open as an image", s)
    return s


# ---------------------------------------------------------------------------- cases

def case_star_window_keys(v):
    open_with_stars(v)
    click_row(v, 0)
    v.key("1")
    v.wait(lambda s: s["swsel"] == 0, what="1 selects the row")
    v.key("Down")
    v.wait(lambda s: s["swcur"] == 1, what="Down moves to the next row")
    v.key("1")
    v.wait(lambda s: s["swsel"] == (0, 1), what="1 adds the second row")
    v.key("Delete")
    s = v.wait(lambda s: s["swrows"] == 1, what="Delete takes the two selected rows")
    expect(s["swsel"] == "-", "the selection is gone with its rows", s)
    # Space opens "Edit star"; Escape cancels it and the list stays.
    click_row(v, 0)
    v.key("space")
    v.wait(lambda s: s["swdlg"] == 1, what="Space opens Edit star")
    focus_named(v, "^Edit star$")
    v.key("Escape")
    s = v.wait(lambda s: s["swdlg"] == 0, what="Escape cancels Edit star")
    expect(s["swrows"] == 1, "the list stays after the cancel", s)
    # The grid font grows and shrinks with + and -.
    click_row(v, 0)
    h0 = v.settle()["swrowh"]
    v.key("plus")
    s = v.wait(lambda s: s["swfont"] == 1, what="+ grows the grid font")
    v.wait(lambda s: s["swrowh"] > h0, what="taller rows with the larger font")
    v.key("minus")
    v.wait(lambda s: s["swfont"] == 0 and s["swrowh"] == h0, what="- shrinks it back")


def case_star_window_header_sort(v):
    """Clicks on the ADU header: brightest first, then faintest first, then brightest again
    (the dropped fluxes are 5000, 300 and 12000 for ids 1, 2, 3)."""
    open_with_stars(v)
    click_row(v, 0)
    for want in [(3, 1, 2), (2, 1, 3), (3, 1, 2)]:
        s = v.settle()
        v.move(*s["swadu"])
        v.x("click", 1)
        v.wait(lambda s: s["swids"] == want, what="ids %s after an ADU header click" % (want,))


def case_star_window_save(v):
    """Context menu > Save: the file dialog takes a typed name; the file holds the stars."""
    open_with_stars(v)
    click_row(v, 0)
    v.x("click", 3)
    v.wait(lambda s: s["popup"] == 1, what="the context menu on the grid")
    for _ in range(40):
        if v.settle().get("item") == "Save":
            break
        v.key("Down")
    else:
        raise Failure("no Save in the context menu; state: %s" % v.state())
    v.key("Return")
    target = os.path.join(os.path.dirname(v.path), "saved")
    focus_named(v, "^Save$")
    time.sleep(0.3)
    v.x("type", "--delay", 20, target)
    v.key("Return")
    path = target + ".sta"  # the dialog's default extension
    end = time.monotonic() + 10
    while not os.path.exists(path):
        if time.monotonic() > end:
            raise Failure("no file %s after Save; state: %s" % (path, v.state()))
        time.sleep(0.05)
    time.sleep(0.2)
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    expect(lines[0] == "Quorvane 9 star file", "the title line", lines[0])
    got = []
    for line in lines[2:]:
        cols = line.split('"')[0].split()
        got.append((float(cols[0]), float(cols[1]), float(cols[2]), line.split('"')[1]))
    want = [(x, y, float(f), n) for x, y, f, n in STARS]
    expect(got == want, "the saved stars %s are the dropped ones %s" % (got, want), v.state())
    # Context menu > Open reads the saved file back: the three stars once more.
    popup_choose(v, "Open")
    focus_named(v, "^Open$")
    time.sleep(0.3)
    v.x("type", "--delay", 20, path)
    v.key("Return")
    v.wait(lambda s: s["swrows"] == 6, what="Open appends the saved file's stars")


def popup_choose(v, *path):
    """Right click on the current row, then walks the context menu (and its submenus) to the
    item path and chooses it."""
    v.x("click", 3)
    v.wait(lambda s: s["popup"] == 1, what="the context menu on the grid")
    for i, name in enumerate(path):
        for _ in range(40):
            if v.settle().get("item") == name.replace(" ", "_"):
                break
            v.key("Down")
        else:
            raise Failure("no item %s in the context menu; state: %s" % (name, v.state()))
        v.key("Right" if i + 1 < len(path) else "Return")
    v.wait(lambda s: s["popup"] == 0, what="the menu closed after " + path[-1])


def case_star_window_commands(v):
    """Enter highlights and again takes the highlight away; Shift+Enter reads the dropped
    file again; the menu's Mark stars, Fields, Statistics and Delete > To the last."""
    open_with_stars(v)
    click_row(v, 1)
    v.key("Return")
    v.wait(lambda s: s["swhl"] == 1, what="Enter highlights the star of row 1")
    v.key("Return")
    v.wait(lambda s: s["swhl"] == -1, what="Enter again within 3 s takes the highlight away")
    v.key("shift+Return")
    v.wait(lambda s: s["swrows"] == 6, what="Shift+Enter reads the star file again")
    v.key("a")
    time.sleep(0.2)
    expect(v.state()["swrows"] == 6, "A on a star without a sky position changes nothing", v.state())
    popup_choose(v, "Mark stars")
    v.wait(lambda s: s["swmarks"] == 0, what="Mark stars hides the marks")
    popup_choose(v, "Mark stars")
    v.wait(lambda s: s["swmarks"] == 1, what="Mark stars shows them again")
    cols = v.settle()["swcols"]
    popup_choose(v, "Fields", "Xc Yc")
    v.wait(lambda s: s["swcols"] == cols - 2, what="Fields > Xc Yc takes two columns away")
    popup_choose(v, "Statistics")
    focus_named(v, "^Statistics: 6 stars$")
    v.key("Return")
    end = time.monotonic() + 5
    # xdotool search fails (status 1) once no window of that title is left.
    while subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Statistics: 6 stars$"],
                         capture_output=True).returncode == 0:
        if time.monotonic() > end:
            raise Failure("the Statistics box stayed open")
        time.sleep(0.05)
    click_row(v, 2)
    popup_choose(v, "Delete", "To the last")
    v.wait(lambda s: s["swrows"] == 2, what="Delete > To the last keeps the rows above")


def case_star_window_follows_image_keys(v):
    """The image window's arrow keys make the next star current: the grid's current row
    follows it."""
    s = open_with_stars(v)
    mx, my, mw, mh = s["main"]
    v.move(mx + 60, my + mh // 2)  # over the image, left of the star window
    v.focus_window_under_pointer()
    v.key("Right")
    s = v.wait(lambda s: s["swhl"] >= 0 and s["swcur"] == s["swhl"], what="the grid on the star made current")
    first = s["swhl"]
    v.key("Right")
    v.wait(lambda s: s["swhl"] not in (-1, first) and s["swcur"] == s["swhl"],
           what="the grid on the next star")


def case_star_file_drop(v):
    """An image and a star file dropped together: the image opens, then the stars go into
    it (the active image by then) and the star window shows them."""
    s = v.settle()
    tmp = os.path.dirname(v.path)
    image = os.path.join(tmp, "dropped.fits")
    shutil.copy(v.sample, image)
    sta = os.path.join(tmp, "drop.sta")
    write_star_file(sta)
    drop_at_main(v, s, [image, sta])
    s = v.wait(lambda s: s["windows"] == 2 and s.get("swin") == 1 and s.get("swrows") == 3,
               what="the image opened and the stars in the star window")
    expect(s["active"] == 1, "the dropped image is the active one", s)


CASES = {name[5:]: f for name, f in globals().items()
         if name.startswith("case_") and f.__module__ == __name__}

if __name__ == "__main__":
    sys.exit(run(CASES, (), "real_input_starwin.py"))

#!/usr/bin/env python3
"""Drives the real viewer with real X input (xdotool) under a virtual X server.

Run inside `xvfb-run -a`: real_input.py ORLU_BINARY SAMPLE_FITS CASE. The program writes its
state line to ORLU_STATE_FILE whenever it changes; each case presses keys and buttons and
waits for the state it expects. Exit status 0 when the case holds.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

BLANK_CURSOR = 10  # Qt::BlankCursor


class Failure(Exception):
    pass


class Viewer:
    def __init__(self, binary, files, tmp):
        self.path = os.path.join(tmp, "state")
        env = dict(os.environ)
        env.update({
            "ORLU_STATE_FILE": self.path,
            "ORLU_INSTANCE_NAME": "orlu-real-input-%d" % os.getpid(),
            "XDG_CONFIG_HOME": os.path.join(tmp, "config"),
            "XDG_DOCUMENTS_DIR": os.path.join(tmp, "documents"),
            "QT_QPA_PLATFORM": "xcb",
        })
        self.sample = files[0]
        self.proc = subprocess.Popen([binary] + files, env=env)
        s = self.wait(lambda s: s.get("windows") == len(files) and "vp" in s, 20, "image windows shown")
        self.home(s)

    def home(self, s):
        """Puts the pointer on the middle of the active image's viewport, or of the part
        of it inside the main window (a window behind may reach beyond it)."""
        x, y, w, h = s["vp"]
        mx, my, mw, mh = s["main"]
        l, t = max(x, mx), max(y, my)
        r, b = min(x + w, mx + mw), min(y + h, my + mh)
        self.centre = ((l + r) // 2, (t + b) // 2)
        self.move(*self.centre)

    def focus_window_under_pointer(self):
        """Gives the X input focus to the top-level window under the pointer: the virtual
        server has no window manager to do it, and Qt takes shortcuts only in an active
        window."""
        loc = dict(l.split("=", 1) for l in self.x_out("getmouselocation", "--shell").split())
        self.x("windowfocus", "--sync", loc["WINDOW"])

    def menu_item(self, opener, item):
        """Opens a menu with the keys, walks down to an item and chooses it. A path
        ("Colour/White balance") walks to each submenu in turn and opens it with Right."""
        self.key(opener)
        self.wait(lambda s: s["popup"] == 1, what="menu opened by " + opener)
        *submenus, last = item.split("/")
        for name in submenus:
            self.walk_to(name, opener, item)
            self.key("Right")
            self.wait(lambda s: s.get("item") != name.replace(" ", "_"), what="submenu " + name)
        self.walk_to(last, opener, item)
        self.key("Return")

    def walk_to(self, name, opener, item):
        """Walks Down through the open menu until name is highlighted."""
        for _ in range(200):
            if self.settle().get("item") == name.replace(" ", "_"):
                return
            self.key("Down")
        raise Failure("no item %s in the menu of %s" % (item, opener))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def state(self):
        try:
            with open(self.path) as f:
                line = f.read().strip()
        except FileNotFoundError:
            return {}
        s = {}
        for item in line.split():
            k, _, v = item.partition("=")
            s[k] = self.value(v)
        return s

    @staticmethod
    def value(v):
        """Numbers and comma lists of numbers as such; other texts (a menu item such as
        "Grid,_simple") as they are."""
        if "," in v:
            try:
                return tuple(int(n) for n in v.split(","))
            except ValueError:
                return v
        return int(v) if v.lstrip("-").isdigit() else v

    def wait(self, pred, timeout=15, what="state"):
        end = time.monotonic() + timeout
        while True:
            s = self.state()
            if self.proc.poll() is not None:
                raise Failure("the viewer ended (%d) waiting for %s" % (self.proc.returncode, what))
            if s and pred(s):
                return s
            if time.monotonic() > end:
                raise Failure("timed out waiting for %s; last state: %s" % (what, s))
            time.sleep(0.02)

    def settle(self):
        """The state once it stopped changing for 150 ms."""
        last, since = self.state(), time.monotonic()
        while time.monotonic() - since < 0.15:
            time.sleep(0.03)
            s = self.state()
            if s != last:
                last, since = s, time.monotonic()
        return last

    @staticmethod
    def x(*args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True)

    def move(self, x, y):
        # --sync waits for the pointer to move: never ask it for the place it is at.
        if self.x_out("getmouselocation", "--shell").startswith("X=%d\nY=%d\n" % (x, y)):
            return
        self.x("mousemove", "--sync", x, y)

    @staticmethod
    def x_out(*args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], check=True,
                              capture_output=True, text=True).stdout

    def key(self, *keys):
        self.x("key", "--delay", 30, *keys)

    def drag(self, button, dx, dy, steps=8, mods=()):
        """Press at the centre, move in steps by (dx, dy), release there."""
        cx, cy = self.centre
        self.move(cx, cy)
        for m in mods:
            self.x("keydown", m)
        self.x("mousedown", button)
        for i in range(1, steps + 1):
            self.move(cx + dx * i // steps, cy + dy * i // steps)
            time.sleep(0.01)
        mid = self.settle()
        self.x("mouseup", button)
        for m in mods:
            self.x("keyup", m)
        return mid


def expect(cond, text, s):
    if not cond:
        raise Failure("%s; state: %s" % (text, s))


def zoom_100(v):
    v.key("r")
    s = v.wait(lambda s: s["zoom"] == 0, what="zoom 100 % (key R)")
    v.home(s)
    return v.settle()


# ---------------------------------------------------------------------------- cases

def case_right_drag_pans(v):
    s0 = zoom_100(v)
    mid = v.drag(3, -20, -10)
    expect(mid["tool"] == 0 and mid["cursor"] == BLANK_CURSOR, "a right drag works the pan tool, cursor hidden", mid)
    s = v.wait(lambda s: s["tool"] == -1, what="pan ended at the release")
    s = v.settle()
    expect(s["scroll"] == (s0["scroll"][0] + 40, s0["scroll"][1] + 20), "the view follows at twice the mouse", s)
    expect(s["popup"] == 0, "no popup after a drag", s)
    expect(s["cursor"] != BLANK_CURSOR, "cursor shown again", s)
    # The mouse moving on afterwards leaves the view where it is.
    v.move(v.centre[0] + 30, v.centre[1] + 30)
    s2 = v.settle()
    expect(s2["scroll"] == s["scroll"], "the view stays after the release", s2)


def case_right_click_popup(v):
    s0 = zoom_100(v)
    v.x("click", 3)
    s = v.wait(lambda s: s["popup"] == 1, what="popup after a right click")
    expect(s["tool"] == -1 and s["scroll"] == s0["scroll"], "a click does not pan", s)
    v.key("Escape")
    v.wait(lambda s: s["popup"] == 0, what="popup closed by Escape")
    time.sleep(0.3)  # as a hand would: the menu gives back its grab of the pointer
    # And a right drag still pans after the popup.
    mid = v.drag(3, 10, 10)
    expect(mid["tool"] == 0, "pan after the popup", mid)
    s = v.wait(lambda s: s["tool"] == -1 and s["scroll"] == (s0["scroll"][0] - 20, s0["scroll"][1] - 20),
               what="pan by the drag after the popup")
    expect(s["popup"] == 0, "no popup after the drag", s)


def case_click_closing_popup(v):
    """The left press that closes the popup starts no tool: dragging on selects nothing."""
    zoom_100(v)
    v.x("click", 3)
    v.wait(lambda s: s["popup"] == 1, what="popup after a right click")
    cx, cy = v.centre
    v.centre = (cx - 200, cy - 100)  # beside the menu
    v.drag(1, 60, 40)
    s = v.wait(lambda s: s["popup"] == 0, what="popup closed by the left press")
    s = v.settle()
    expect(s["sel"] == 0 and s["tool"] == -1, "no selection from the press that closed the popup", s)


def case_context_key_popup(v):
    v.key("Menu")
    v.wait(lambda s: s["popup"] == 1, what="popup from the context-menu key")
    v.key("Escape")
    v.wait(lambda s: s["popup"] == 0, what="popup closed")


def case_middle_drag_zooms(v):
    zoom_100(v)
    v.drag(2, 0, -10, steps=5)
    s = v.wait(lambda s: s["tool"] == -1, what="drag zoom ended")
    expect(s["zoom"] == 1, "10 pixels up from 100 % is 200 % (code 1)", s)
    expect(s["nav"] == 0, "a drag does not toggle the navigator", s)
    v.x("click", 2)
    s = v.wait(lambda s: s["nav"] == 1, what="navigator shown by a middle click")
    expect(s["zoom"] == 1, "a click does not zoom", s)


def case_left_drag_selects(v):
    zoom_100(v)
    v.drag(1, 60, 40)
    s = v.wait(lambda s: s["sel"] == 1 and s["tool"] == -1, what="rectangle selection")
    l, b, r, t = s["rect"]
    expect(abs((r - l) - 60) <= 1 and abs((t - b) - 40) <= 1, "a 60 x 40 drag at 100 % selects 60 x 40 pixels", s)
    # A left click on a rectangle selection only clears it.
    v.move(*v.centre)
    v.x("click", 1)
    s = v.wait(lambda s: s["sel"] == 0, what="selection cleared by a click")
    # A 3-pixel drag is a click: no selection.
    time.sleep(0.8)  # past the double-click guard
    v.drag(1, 3, 0, steps=3)
    s = v.wait(lambda s: s["tool"] == -1, what="click ended")
    expect(s["sel"] == 0, "a 3-pixel drag makes no selection", v.settle())


def case_ctrl_drag_moves_selection(v):
    zoom_100(v)
    v.drag(1, 60, 40)
    s0 = v.wait(lambda s: s["sel"] == 1 and s["tool"] == -1, what="rectangle selection")
    time.sleep(0.8)
    cx, cy = v.centre
    v.centre = (cx + 20, cy + 20)  # inside the rectangle
    mid = v.drag(1, 15, -5, mods=("ctrl",))
    expect(mid["tool"] == 3, "Ctrl+drag in a selection moves it", mid)
    s = v.wait(lambda s: s["tool"] == -1, what="move ended")
    s = v.settle()
    l, b, r, t = s0["rect"]
    expect(s["rect"] == (l + 15, b + 5, r + 15, t + 5), "moved by the drag (rows count upwards)", s)


def case_wheel(v):
    s0 = zoom_100(v)
    if s0["zoommode"]:
        raise Failure("the wheel's zoom mode is on by default here; the case expects it off")
    v.x("click", 5)
    high = float(s0["vhigh"])
    s = v.wait(lambda s: float(s["vhigh"]) < high, what="wheel down steps the contrast (Page Down)")
    expect(s["zoom"] == 0 and s["scroll"] == s0["scroll"], "the plain wheel neither zooms nor scrolls", s)
    v.x("click", 4)
    v.wait(lambda s: abs(float(s["vhigh"]) - high) <= 2, what="wheel up steps it back (Page Up)")
    v.x("keydown", "shift")
    v.x("click", 5)
    v.x("keyup", "shift")
    s = v.wait(lambda s: s["scroll"][1] > s0["scroll"][1], what="Shift+wheel down scrolls")
    expect(s["zoom"] == 0, "Shift+wheel does not zoom", s)
    v.x("keydown", "ctrl")
    v.x("click", 4)
    v.x("keyup", "ctrl")
    s = v.wait(lambda s: s["zoom"] > 0, what="Ctrl+wheel up zooms in")
    v.x("keydown", "ctrl")
    v.x("click", 5)
    v.x("click", 5)
    v.x("keyup", "ctrl")
    v.wait(lambda s: s["zoom"] < 0, what="Ctrl+wheel down zooms out")


def case_wheel_zoom_mode(v):
    s0 = zoom_100(v)
    v.focus_window_under_pointer()
    v.menu_item("alt+v", "Zoom mode")
    s0 = v.wait(lambda s: s["zoommode"] == 1 and s["popup"] == 0, what="zoom mode on")
    v.home(s0)
    v.x("keydown", "ctrl")
    v.x("click", 5)
    v.x("keyup", "ctrl")
    s = v.wait(lambda s: s["scroll"] != s0["scroll"], what="Ctrl+wheel scrolls in zoom mode")
    expect(s["zoom"] == 0, "Ctrl+wheel does not zoom in zoom mode", s)
    v.x("click", 4)
    v.wait(lambda s: s["zoom"] > 0, what="the plain wheel zooms in, in zoom mode")


def case_keys(v):
    s = zoom_100(v)
    v.key("plus")
    v.wait(lambda s: s["zoom"] == 1, what="+ zooms in")
    v.key("minus")
    v.wait(lambda s: s["zoom"] == 0, what="- zooms out")
    v.key("f")
    v.wait(lambda s: s["zoom"] < 0, what="F fits the window")
    v.key("z")
    v.wait(lambda s: s["nav"] == 1, what="Z shows the navigator")
    v.key("z")
    v.wait(lambda s: s["nav"] == 0, what="Z hides it")
    v.key("0")
    v.wait(lambda s: s["max"] == 1, what="0 maximizes")
    v.key("0")
    v.wait(lambda s: s["max"] == 0, what="0 restores")
    zoom_100(v)
    v.key("ctrl+5")
    s = v.wait(lambda s: s["sel"] == 1, what="Ctrl+5 selects a square")
    l, b, r, t = s["rect"]
    v.key("ctrl+equal")
    v.wait(lambda s: s["rect"] == (l - 5, b - 5, r + 5, t + 5), what="Ctrl+= grows it by 5")
    v.key("ctrl+5")
    v.wait(lambda s: s["sel"] == 0, what="Ctrl+5 clears it")


def case_window_keys(v):
    s = v.settle()
    first = s["active"]
    v.key("2")
    s = v.wait(lambda s: s["active"] != first and s["focus"] == s["active"],
               what="2 goes to the next window, the keys with it")
    v.home(s)
    v.key("r")
    v.wait(lambda s: s["zoom"] == 0, what="the next window takes the keys")
    v.key("1")
    v.wait(lambda s: s["active"] == first and s["focus"] == first, what="1 goes back")


def case_mask_polygon(v):
    s = zoom_100(v)
    v.focus_window_under_pointer()
    v.menu_item("alt+v", "Mask")
    v.wait(lambda s: s["mode"] == 3, what="mask mode")
    ids = v.x_out("search", "--sync", "--onlyvisible", "--name", "^Mask  - ").split()
    # "Path" is the third button of the first row of tools, at the top right: walk down
    # the right column until the tool is chosen (the row below holds another tool).
    geo = dict(l.split("=", 1) for l in v.x_out("getwindowgeometry", "--shell", ids[0]).split())
    wx, wy, ww = int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"])
    for y in range(6, 80, 4):
        v.move(wx + ww * 5 // 6, wy + y)
        v.x("click", 1)
        if v.settle()["masktool"] == 2:
            break
    v.wait(lambda s: s["masktool"] == 2, what="the path tool")
    cx, cy = v.centre
    for dx, dy in ((0, 0), (80, 0), (80, 60), (0, 60)):
        v.move(cx + dx, cy + dy)
        v.x("click", 1)
        time.sleep(0.05)
    s = v.settle()
    expect(s["tool"] == 5 and s["mask"] == 0, "an open polygon: the path tool at work, nothing masked", s)
    v.move(cx - 20, cy + 30)
    v.x("click", 3)
    s = v.wait(lambda s: s["tool"] == -1, what="the right click closes the polygon")
    s = v.settle()
    expect(s["popup"] == 0, "the right click that closes the polygon opens no popup", s)
    expect(4000 < s["mask"] < 6500, "the closed polygon (about 80 x 60 pixels) is masked", s)


def case_drop_file(v):
    """A file dragged from another program onto the main window opens in a new window."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from xdnd_drop import drop_files
    copy = os.path.join(os.path.dirname(v.path), "dropped.fits")
    shutil.copy(v.sample, copy)
    x, y = v.centre
    if not drop_files(x, y, [copy]):
        raise Failure("the viewer did not take the drop; state: %s" % v.state())
    v.wait(lambda s: s["windows"] == 2 and s["active"] == 1, what="the dropped file in a new window")


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}
TWO_WINDOWS = {"window_keys"}


def drive(binary, files, tmp, case, fn):
    """Starts the viewer on files, runs fn(viewer) and reports the case; the exit code."""
    v = Viewer(binary, files, tmp)
    try:
        fn(v)
    except Failure as e:
        print("FAIL %s: %s" % (case, e))
        return 1
    finally:
        v.close()
    print("ok %s" % case)
    return 0


def run(cases, two_windows=(), script="real_input.py"):
    """Runs the case named on the command line; topic scripts pass their own cases."""
    if len(sys.argv) != 4 or sys.argv[3] not in cases:
        sys.exit("usage: %s ORLU_BINARY SAMPLE_FITS CASE (%s)" % (script, ", ".join(cases)))
    binary, sample, case = sys.argv[1:]
    if not shutil.which("xdotool"):
        sys.exit("xdotool is missing: run scripts/setup")
    with tempfile.TemporaryDirectory() as tmp:
        files = [sample]
        if case in two_windows:
            second = os.path.join(tmp, "second.fits")
            shutil.copy(sample, second)
            files.append(second)
        return drive(binary, files, tmp, case, cases[case])


if __name__ == "__main__":
    sys.exit(run(CASES, TWO_WINDOWS))

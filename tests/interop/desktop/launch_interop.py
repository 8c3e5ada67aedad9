#!/usr/bin/python3
"""The desktop entry of an installed Orlu opens FITS files in the installed program, as a
double click in a file manager does: `cmake --install` into a temporary prefix, then `gio
launch` of the installed entry (its Exec line, through PATH) under the X server this runs
in. A second launch hands its file to the running copy. A screenshot of the result is kept.

usage: launch_interop.py CMAKE BUILD_DIR SAMPLE_FITS SCREENSHOT_PNG"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

APP_ID = "org.tarvix.Orlu"


class Failure(Exception):
    pass


def read_state(path):
    try:
        with open(path) as f:
            return dict(item.partition("=")[::2] for item in f.read().split())
    except FileNotFoundError:
        return {}


def wait_state(path, pred, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        s = read_state(path)
        if s and pred(s):
            return s
        time.sleep(0.05)
    raise Failure("timed out waiting for %s; last state: %s" % (what, read_state(path)))


def viewers_with(state_path):
    """The orlu processes started with this state file (ours, found through their environment)."""
    pids = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % d, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/comm" % d) as f:
                comm = f.read().strip()
        except OSError:
            continue
        if comm == "orlu" and ("ORLU_STATE_FILE=" + state_path).encode() in env:
            pids.append(int(d))
    return pids


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    cmake, build, sample, shot = sys.argv[1:]
    for tool in ("gio", "import"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/setup")
    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "prefix")
        r = subprocess.run([cmake, "--install", build, "--prefix", prefix], capture_output=True,
                           text=True, timeout=300)
        if r.returncode != 0:
            sys.exit("cmake --install failed:\n" + r.stdout + r.stderr)
        state = os.path.join(tmp, "state")
        env = dict(os.environ)
        env.update({
            "PATH": os.path.join(prefix, "bin") + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "ORLU_STATE_FILE": state,
            "ORLU_INSTANCE_NAME": "orlu-launch-%d" % os.getpid(),
            "XDG_CONFIG_HOME": os.path.join(tmp, "config"),
            "XDG_DOCUMENTS_DIR": os.path.join(tmp, "documents"),
            "XDG_DATA_HOME": os.path.join(prefix, "share"),
            "SAMP_HUB": "std-lockurl:file://" + os.path.join(tmp, "no-hub"),
            "QT_QPA_PLATFORM": "xcb",
        })
        first = os.path.join(tmp, "M 42.fits")
        second = os.path.join(tmp, "second.fit")
        shutil.copy(sample, first)
        shutil.copy(sample, second)
        entry = os.path.join(prefix, "share/applications", APP_ID + ".desktop")
        try:
            subprocess.run(["gio", "launch", entry, first], env=env, check=True, timeout=30)
            s = wait_state(state, lambda s: s.get("windows") == "1", 30, "the first file opened")
            pids = viewers_with(state)
            if len(pids) != 1:
                raise Failure("expected one installed viewer, found %s" % pids)
            exe = os.readlink("/proc/%d/exe" % pids[0])
            if exe != os.path.join(prefix, "bin", "orlu"):
                raise Failure("the entry ran %s, not the installed program" % exe)
            # A second launch: the file reaches the running copy, which opens it.
            subprocess.run(["gio", "launch", entry, second], env=env, check=True, timeout=30)
            wait_state(state, lambda s: s.get("windows") == "2", 30, "the handed-over file opened")
            time.sleep(1)
            if viewers_with(state) != pids:
                raise Failure("the second launch left another viewer: %s" % viewers_with(state))
            time.sleep(0.5)
            subprocess.run(["import", "-window", "root", shot], check=True, timeout=30)
        except Failure as e:
            print("FAIL", e)
            return 1
        finally:
            for pid in viewers_with(state):
                os.kill(pid, signal.SIGTERM)
            end = time.monotonic() + 5
            while viewers_with(state) and time.monotonic() < end:
                time.sleep(0.1)
            for pid in viewers_with(state):
                os.kill(pid, signal.SIGKILL)
    print("ok: the desktop entry opened both files in one installed viewer; screenshot", shot)
    return 0


if __name__ == "__main__":
    sys.exit(main())

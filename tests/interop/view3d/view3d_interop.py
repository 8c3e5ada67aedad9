#!/usr/bin/env python3
"""The 3-D view's turntable sequence read by PIL, and the profile text file read by plain
Python: 36 frames named turn000.bmp … turn035.bmp and nothing else (no temporary file
left), each a 24-bit 160 × 120 picture; the first frame's pixels as the renderer made them
(row order and channel order kept); successive frames differ (the view turns). The profile
file: its title line, then one number per line that reads back to the float the tool
sampled.

Usage: view3d_interop.py ORLU_VIEW3D_TOOL
"""
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def main(tool):
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run([tool, out], capture_output=True, text=True)
        if run.returncode != 0:
            fail("the tool failed: " + run.stderr)
        names = sorted(os.listdir(out))
        frames = ["turn%03d.bmp" % k for k in range(36)]
        if names != sorted(frames + ["frame0.rgb", "profile.txt"]):
            fail("files written: %s" % names)
        pictures = []
        for name in frames:
            with Image.open(os.path.join(out, name)) as im:
                if im.format != "BMP" or im.mode != "RGB" or im.size != (160, 120):
                    fail("%s: %s %s %s" % (name, im.format, im.mode, im.size))
                pictures.append(im.tobytes())
        with open(os.path.join(out, "frame0.rgb"), "rb") as f:
            raw = f.read()
        if pictures[0] != raw:
            diff = next(i for i in range(len(raw)) if raw[i] != pictures[0][i])
            fail("the first frame differs from the renderer's pixels at byte %d (pixel %d, %d)"
                 % (diff, diff // 3 % 160, diff // 3 // 160))
        # Not all one colour: the relief is drawn.
        if len(set(raw[i:i + 3] for i in range(0, len(raw), 3))) < 20:
            fail("the first frame holds almost no colours")
        for k in range(35):
            if pictures[k] == pictures[k + 1]:
                fail("frames %d and %d are the same" % (k, k + 1))
        with open(os.path.join(out, "profile.txt")) as f:
            lines = f.read().split("\n")
        if lines[0] != "; Quorvane graph file" or lines[-1] != "":
            fail("profile file framing: %r ... %r" % (lines[0], lines[-1]))
        values = [float(t) for t in lines[1:-1]]
        expected = [float(t) for t in run.stdout.split()]
        if len(values) != len(expected) or len(values) < 50:
            fail("profile: %d values written, %d sampled" % (len(values), len(expected)))
        for k, (a, b) in enumerate(zip(values, expected)):
            # The shortest form reads back to the same float.
            if struct.pack("<f", a) != struct.pack("<f", b):
                fail("profile sample %d: %r in the file, %r sampled" % (k, a, b))
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])

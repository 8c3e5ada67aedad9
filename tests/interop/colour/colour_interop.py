#!/usr/bin/python3
"""Colour step interop: a colour cube (red, green, blue planes) written by astropy is
processed by `orlu-cli run` and read back by astropy.

- "Hue and Saturation" with the saturation unchanged turns the hue on the colour hexagon and
  keeps the largest channel and the chroma: for non-negative colours that is a rotation of
  the HSV hue, which Python's colorsys computes independently.
- "White balance" with user gains and biases moves each plane by its own gain and bias onto
  green's bias: a check that the planes keep their order and the eight values their places.

Usage: colour_interop.py ORLU_CLI
Run with Debian's /usr/bin/python3 (python3-astropy, python3-numpy).
"""
import colorsys
import os
import shutil
import sys
import tempfile
import warnings

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import cli_step  # noqa: E402

warnings.simplefilter("ignore")

CLI = sys.argv[1] if len(sys.argv) > 1 else "orlu-cli"
TMP = tempfile.mkdtemp(prefix="orlu_colour_interop_")
FAILURES = []


def check(cond, text):
    if not cond:
        FAILURES.append(text)


def hue_turned(cube, degrees):
    out = np.empty_like(cube, dtype=np.float64)
    for y in range(cube.shape[1]):
        for x in range(cube.shape[2]):
            h, s, v = colorsys.rgb_to_hsv(*(float(c) for c in cube[:, y, x]))
            out[:, y, x] = colorsys.hsv_to_rgb((h + degrees / 360.0) % 1.0, s, v)
    return out


rng = np.random.default_rng(24)
cube = rng.uniform(10, 1000, (3, 23, 31)).astype(np.float32)
# Pure and grey colours too: their hue sits on a sector edge or is undefined.
cube[:, 0, 0] = (800, 0, 0)
cube[:, 0, 1] = (0, 0, 300)
cube[:, 0, 2] = (250, 250, 250)
cube[:, 0, 3] = (400, 400, 0)

for degrees in (75, -140, 120, 300):
    got = cli_step.processed(CLI, TMP, cube, "Hue and Saturation: %g  0  0  0  0" % degrees, 93,
                             np.float64)
    want = hue_turned(cube, degrees)
    err = np.max(np.abs(got - want) / (1 + np.abs(want)))
    check(got.shape == cube.shape and err < 1e-5, f"hue {degrees}: worst relative error {err}")

got = cli_step.processed(CLI, TMP, cube, "White balance: 6  1.5  1  0.5  6  10  20  30", 51,
                         np.float64)
gains, biases = (1.5, 1.0, 0.5), (10.0, 20.0, 30.0)
want = np.stack([(cube[k].astype(np.float64) - biases[k]) * gains[k] + biases[1]
                 for k in range(3)])
err = np.max(np.abs(got - want) / (1 + np.abs(want)))
check(err < 1e-6, f"white balance: worst relative error {err}")

shutil.rmtree(TMP, ignore_errors=True)
for f in FAILURES:
    print("FAIL:", f)
sys.exit(1 if FAILURES else 0)

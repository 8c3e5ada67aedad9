#!/usr/bin/python3
"""Pixel arithmetic interop: two float images written by astropy, a two-image step replayed
by `orlu-cli run` (the second image named in the step), the result read back by astropy and
compared with numpy's arithmetic on the same float32 samples: exact where the operation is
one float operation per sample, within float rounding where it scales.

Usage: arith_interop.py ORLU_CLI
Run with Debian's /usr/bin/python3 (python3-astropy, python3-numpy).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import cli_step  # noqa: E402

warnings.simplefilter("ignore")

CLI = sys.argv[1] if len(sys.argv) > 1 else "orlu-cli"
TMP = tempfile.mkdtemp(prefix="orlu_arith_interop_")
FAILURES = []


def second(name, data):
    path = os.path.join(TMP, name)
    fits.PrimaryHDU(data.astype(np.float32)).writeto(path, overwrite=True)
    return path


def check(what, got, want, rtol=0.0):
    want = want.astype(np.float32)
    ok = np.array_equal(got, want) if rtol == 0 else np.allclose(got, want, rtol=rtol, atol=0)
    if not ok:
        bad = np.argwhere(~np.isclose(got, want, rtol=max(rtol, 1e-12), atol=0))[:3]
        FAILURES.append(f"{what}: first differences at {bad.tolist()}: "
                        f"{[float(got[tuple(i)]) for i in bad]} vs {[float(want[tuple(i)]) for i in bad]}")


def merged(image, other_path, params):
    """A merge replayed from a macro line: operators, constants and the operation."""
    mac = os.path.join(TMP, "merge.mac")
    with open(mac, "w", encoding="utf-8") as f:
        f.write("# Quorvane 8 Macro\nname=merge\nstep=89;;%s;%s\n" % (",".join(map(str, params)), other_path))
    src = os.path.join(TMP, "m.fits")
    fits.PrimaryHDU(image.astype(np.float32)).writeto(src, overwrite=True)
    out = os.path.join(TMP, "mout")
    os.makedirs(out, exist_ok=True)
    r = subprocess.run([CLI, "run", mac, src, "--out", out], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"merge: {r.stderr}")
    with fits.open(os.path.join(out, "m_run.fits")) as h:
        return h[0].data.astype(np.float32)


def main():
    rng = np.random.default_rng(24)
    h, w = 37, 53
    a = rng.uniform(-500, 3000, (h, w)).astype(np.float32)
    b = rng.uniform(1, 2000, (h, w)).astype(np.float32)
    bp = second("b.fits", b)
    a64, b64 = a.astype(np.float64), b.astype(np.float64)
    one = {
        ("Add image", 61): a + b,
        ("Subtract", 62): a - b,
        ("Minimum", 65): np.minimum(a, b),
        ("Maximum", 66): np.maximum(a, b),
        ("Distance", 67): np.abs(a - b),
    }
    for (name, code), want in one.items():
        check(name, cli_step.processed(CLI, TMP, a, '%s "%s"' % (name, bp), code), want)
    scaled = {
        ("Multiply", 63, ""): a64 * b64 / b64.mean(),
        ("Divide", 64, ""): b64.mean() * a64 / b64,
        ("Average", 68, "  30"): 0.3 * a64 + 0.7 * b64,
    }
    for (name, code, params), want in scaled.items():
        check(name, cli_step.processed(CLI, TMP, a, '%s "%s"%s' % (name, bp, params), code), want, 1e-6)
    # Merge: #1 as (v + 10) x 2, #2 as (w - 1) / 4, then "Divide": A·o/u with A the mean of u.
    u = (b64 - 1) / 4
    check("Merge divide", merged(a, bp, [1, 10, 3, 2, 2, 1, 4, 4, 4]),
          u.mean() * (a64 + 10) * 2 / u, 1e-6)
    check("Merge add", merged(a, bp, [1, 0, 1, 0, 1, 0, 1, 0, 1]), a + b)
    # Normalization scale: a reference that is the image scaled and shifted is matched.
    sky = rng.normal(1000, 30, (h, w)).astype(np.float32)
    ref = second("ref.fits", 2 * sky.astype(np.float64) + 50)
    check("Normalization scale", cli_step.processed(CLI, TMP, sky, 'Normalization scale "%s"' % ref, 88),
          2 * sky.astype(np.float64) + 50, 1e-3)
    if FAILURES:
        print("\n".join(FAILURES))
        return 1
    print("ok arith interop")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        shutil.rmtree(TMP, ignore_errors=True)

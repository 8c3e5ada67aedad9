#!/usr/bin/python3
"""Repair interop: float images written by astropy are processed by `orlu-cli run` (repair
row and column, destripe along X and Y, deinterlace, deblooming) and read back by astropy;
the pixels must equal plain numpy versions of the same rules.

The images are small enough that the plane statistics these steps start from read every
sample (up to 5000 for the quantiles, 10000 for the sorted sample), so numpy sees the same
levels: the quantiles drop the repeats of the minimum and take the value at trunc(p·j).
Deinterlace draws its pairs from the linear congruential generator seeded 61821.

Usage: repair_interop.py ORLU_CLI
Run with Debian's /usr/bin/python3 (python3-astropy, python3-numpy).
"""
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
TMP = tempfile.mkdtemp(prefix="orlu_repair_interop_")
FAILURES = []


def processed(image, body, code):
    return cli_step.processed(CLI, TMP, image, body, code, np.float32)


def check(name, got, want, rtol=0.0):
    """Exact (after rounding to float) without rtol; else within rtol of the larger of 1 and
    the value, for rules whose arithmetic is ordered differently here."""
    if rtol == 0:
        want = np.asarray(want).astype(np.float32).astype(np.float64)
    tol = rtol * np.maximum(1.0, np.abs(want))
    bad = np.argwhere(~(np.abs(got.astype(np.float64) - want) <= tol))
    if len(bad):
        y, x = bad[0]
        FAILURES.append(f"{name}: {len(bad)} pixels differ, first at x={x} y={y}: "
                        f"{got[y, x]} vs numpy {want[y, x]}")
    print(f"{name}: {'ok' if not len(bad) else 'DIFFERS'}")


def changes(name, want, image):
    """The fixture must give the rule something to do, or its check proves nothing."""
    if not np.any(np.asarray(want, np.float32) != image):
        FAILURES.append(f"{name}: the fixture leaves the image unchanged")
    return want


def mirror(c, n):
    if c < 0:
        c = -c
    if c >= n:
        c = 2 * n - c - 2
    return min(max(c, 0), n - 1)


def quantile(image, p):
    s = np.sort(image.ravel().astype(np.float32))
    kept = np.concatenate([s[:1], s[s > s[0]]])
    return float(kept[min(int(p * len(kept)), len(kept) - 1)])


def repair(image, k, row):
    out = image.astype(np.float64).copy()
    src = image.astype(np.float64)
    pad = np.pad(src, 1)  # the outside value, 0 by default
    if row:
        out[k, :] = (pad[k, 1:-1] + pad[k + 2, 1:-1]) / 2
    else:
        out[:, k] = (pad[1:-1, k] + pad[1:-1, k + 2]) / 2
    return out


def destripe(image, along_x, p1, p2):
    img = image if along_x else image.T
    q98, q90 = quantile(img, 0.98), quantile(img, 0.9)
    out = img.astype(np.float64).copy()
    if not q98 * 0.999999 > q90:
        return out if along_x else out.T
    n = img.shape[1]
    a, e = min(max(p1, 0), n - 1), min(max(p2, 0), n - 1)
    if p1 == 0 and p2 >= n - 1:
        e = 0
    a, e = min(a, e), max(a, e)
    j = np.arange(n)
    band = ((j <= round(0.333 * n)) | (j >= round(0.666 * n))) if a == e else ((j >= a) & (j <= e))
    levels = []
    for line in img:
        v = np.sort(line[band & (line < np.float32(q98))])
        if len(v) == 0:
            levels.append(float(line[(a + e) // 2]))
        elif len(v) == 2:
            levels.append(float(np.float32((float(v[0]) + float(v[1])) / 2)))
        else:
            levels.append(float(v[(len(v) - 1) // 2]))
    levels = np.array(levels)
    delta = levels.mean() - levels
    v = img.astype(np.float64)
    shifted = v + delta[:, None]
    f = (v - q90) / (q98 - q90)
    r = np.where(v > q90, f * v + (1 - f) * shifted, shifted)
    r = np.where(r < 0, 0.0, r)
    out = np.where(v >= q98, v, r)
    return out if along_x else out.T


def deinterlace(image):
    h, w = image.shape
    n = min(10000, w * h)
    state = 61821

    def draw(m):
        nonlocal state
        state = (state * 134775813 + 1) & 0xFFFFFFFF
        return (state * m) >> 32

    odd, even = [], []
    for _ in range(n):
        x = draw(w)
        y = draw(h - 1)
        a, b = float(image[y, x]), float(image[y + 1, x])
        (odd if y % 2 else even).append(a)
        (even if y % 2 else odd).append(b)
    odd.sort()
    even.sort()
    i30, i95 = min(round(0.3 * n), n - 1), min(round(0.95 * n), n - 1)
    o30, o95, e30, e95 = odd[i30], odd[i95], even[i30], even[i95]
    out = image.astype(np.float64).copy()
    d = (out[1::2] - o30) / (o95 - o30 + 0.001)
    out[1::2] = d * e95 + (1 - d) * e30
    return out


def debloom(image, saturation):
    h, w = image.shape
    s = np.sort(image.ravel())
    n = len(s)
    bright = s[int(0.95 * n)]
    level = np.float32(saturation) if saturation > 0 else s[int(0.999 * n)]
    out = image.copy()
    for y, x in np.argwhere(image >= bright):
        v = image[y, x]
        a = sorted(image[mirror(y + dy, h), mirror(x + dx, w)]
                   for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
        if v >= level:
            out[y, x] = a[0] if a[1] >= bright else a[1]
        elif a[3] >= level:
            far = any(image[mirror(y + dy, h), mirror(x + dx, w)] >= level
                      for dx, dy in ((2, 0), (-2, 0), (0, 2), (0, -2)))
            if a[2] >= level or far:
                out[y, x] = a[0] if a[1] >= level else a[1]
    return out


def main():
    rng = np.random.default_rng(23)
    noisy = rng.uniform(100, 900, (47, 61)).astype(np.float32)
    for k in (0, 5, 46):
        check(f"repair row {k}", processed(noisy, f"Repair row: {k}", 8),
              changes("repair row", repair(noisy, k, True), noisy))
    for k in (0, 30, 60):
        check(f"repair column {k}", processed(noisy, f"Repair column: {k}", 9),
              changes("repair column", repair(noisy, k, False), noisy))

    # Stripes along rows (X) and columns (Y) with stars above the upper quantile.
    rows = noisy * 0.2 + (np.arange(47) % 6 * 25.0)[:, None]
    cols = noisy * 0.2 + (np.arange(61) % 4 * 40.0)[None, :]
    for image in (rows, cols):
        image[rng.random(image.shape) < 0.05] += 3000
    for along_x, image in ((True, rows), (False, cols)):
        name, code = ("Destripe X", 90) if along_x else ("Destripe Y", 91)
        for p1, p2 in ((0, 0), (5, 20), (20, 5), (0, 200)):
            want = changes(name, destripe(image.astype(np.float32), along_x, p1, p2), image)
            check(f"{name} {p1}..{p2}", processed(image, f"{name}: {p1}  {p2}", code), want,
                  1e-6)

    fields = rng.uniform(0, 1000, (48, 64)).astype(np.float32)
    fields[1::2] = fields[1::2] * 0.6 + 40
    check("deinterlace", processed(fields, "Deinterlace", 13),
          changes("deinterlace", deinterlace(fields), fields), 1e-5)

    bloom = rng.uniform(0, 500, (60, 80)).astype(np.float32)
    yy, xx = np.mgrid[0:60, 0:80]
    for cx, cy, r in ((10, 10, 3), (50, 30, 5), (79, 59, 2), (30, 0, 2)):
        d = np.hypot(xx - cx, yy - cy)
        bloom[d <= r] = 60000
        bloom[(d > r) & (d <= r + 1.5)] += 20000
    for sat in (-1, 50000, 10000):
        check(f"deblooming {sat}", processed(bloom, f"Deblooming: {sat}", 14),
              changes("deblooming", debloom(bloom, sat), bloom))
    shutil.rmtree(TMP, ignore_errors=True)
    if FAILURES:
        print("\n".join(FAILURES))
        sys.exit(1)


if __name__ == "__main__":
    main()

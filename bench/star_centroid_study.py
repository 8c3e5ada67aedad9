#!/usr/bin/python3
"""Where the "Find stars" centroid error comes from, on the star_table.py field.

usage: bench/star_centroid_study.py   (after bench/star_table.py, which leaves the field,
the truth and the lists in /tmp)

Prints:
 1. the recentring rule of the measurement (peak walk, 5 x 5 box centroid, disc centroid of
    radius aperture/2 around the rounded box centroid, weights above sky + 2 noise) redone
    here in numpy from each of our stars' integer position, against the centroid the program
    wrote: any difference is a fault of the implementation, not of the rule;
 2. ours and sep over the SAME truth stars (recalled by both), overall and by S/N, so that
    recall and S/N cut differences drop out;
 3. the same without stars that have another truth star within 6 px (blends, wrong matches);
 4. the rule on the noise-free field (same stars, same starting pixels, no noise): its bias
    alone, and how much of a sub-pixel offset from the disc's integer centre it reports;
    for comparison only, the same disc weights without the integer-centred window (the disc
    recentred on its own result), to show what part the window takes;
 5. recall when asking for 3000 and for 6000 stars: the stars only the larger request
    recalls, where they rank in its brightest-first list, and the found stars that match no
    truth star.
"""
import os
import sys

import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import star_match  # noqa: E402

TMP = "/tmp/orlu_bench_starfield_"
APERTURE = 6  # the dialog's default D_APE


def fold(c, n):
    if 0 <= c < n:
        return c
    if n <= 1:
        return 0
    period = 2 * (n - 1)
    a = abs(c) % period
    return period - a if a >= n else a


class Rule:
    """The measurement's recentring, step by step, on a 2-D array (rows, columns)."""

    def __init__(self, img, is_float=False):
        self.img = img
        self.h, self.w = img.shape
        self.is_float = is_float
        m = (self.w + self.h) // 2
        self.step = 1 if m <= 100 else min(max(m // 1500 * 2 + 3, 3), 15)

    def mirror(self, c, r):
        return self.img[fold(r, self.h), fold(c, self.w)]

    def value_or(self, c, r, default):
        if 0 <= c < self.w and 0 <= r < self.h:
            return self.img[r, c]
        return default

    def local_sky(self, x, y):
        s = self.step
        a = sorted(self.mirror(x + i * s, y + j * s)
                   for j in range(-10, 11) for i in range(-10, 11) if i * i + j * j > 5)
        n = len(a)
        at = lambda q: a[min(max(int(np.rint(n * q)), 0), n - 1)]  # noqa: E731
        b = float(at(0.5))
        noise = (float(at(0.667)) - float(at(0.333))) * 0.5
        noise += 0.00001 if self.is_float and b <= 1 and noise <= 1 else 1
        return b, noise

    def run_above(self, x, y, dx, dy, t):
        n = 0
        while n < 15:
            c, r = x + (n + 1) * dx, y + (n + 1) * dy
            if not (0 <= c < self.w and 0 <= r < self.h) or not (self.img[r, c] >= t):
                break
            n += 1
        return n

    def peak_walk(self, x, y, t):
        for _ in range(3):
            c0 = 1 + self.run_above(x, y, 1, 1, t)
            c1 = 1 + self.run_above(x, y, -1, -1, t)
            c2 = 1 + self.run_above(x, y, 1, -1, t)
            c3 = 1 + self.run_above(x, y, -1, 1, t)
            p, q = c0 - c1, c2 - c3
            if abs(p) < 2 and abs(q) < 2:
                break
            if abs(q) < abs(p) and abs(p) >= 2:
                x += int(p / 2)
                y += int(p / 2)
            elif abs(q) >= 2:
                x += int(q / 2)
                y -= int(q / 2)
        return x, y

    def box_centroid(self, x, y, h):
        vals = [(c, r, float(self.mirror(c, r)))
                for r in range(y - h, y + h + 1) for c in range(x - h, x + h + 1)]
        m = sum(v for _, _, v in vals) / len(vals)
        sw = sx = sy = 0.0
        for c, r, v in vals:
            w = v - m
            if w >= 0:
                sw += w
                sx += w * c
                sy += w * r
        return (sx / sw, sy / sw) if sw > 0 else (float(x), float(y))

    def disc(self, xc, yc, r, t):
        """Weights v - t >= 0 over the pixels within r of (xc, yc) (real centre allowed)."""
        R = int(np.ceil(r + 1))
        cx, cy = int(np.floor(xc)), int(np.floor(yc))
        sw = sx = sy = 0.0
        for row in range(cy - R, cy + R + 2):
            for col in range(cx - R, cx + R + 2):
                if (col - xc) ** 2 + (row - yc) ** 2 > r * r:
                    continue
                w = float(self.value_or(col, row, t)) - t
                if w >= 0:
                    sw += w
                    sx += w * col
                    sy += w * row
        return (sx / sw, sy / sw) if sw > 0 else (xc, yc)

    def recentre(self, x, y, aperture=APERTURE, iterate_disc=0):
        b, noise = self.local_sky(x, y)
        v = float(self.value_or(x, y, 0.0))
        x, y = self.peak_walk(x, y, b + 0.9 * (v - b) - 2 * noise)
        h = min(max((aperture - 1) // 2, 1), 2)
        xc, yc = self.box_centroid(x, y, h)
        cx, cy = int(np.rint(xc)), int(np.rint(yc))
        xc, yc = self.disc(float(cx), float(cy), aperture / 2, b + 2 * noise)
        for _ in range(iterate_disc):
            xc, yc = self.disc(xc, yc, aperture / 2, b + 2 * noise)
        return xc, yc


def render(truth, shape, sky=1000.0):
    img = np.full(shape, sky)
    h, w = shape
    for x, y, _, fwhm, peak in truth:
        s = fwhm / 2.3548200450309493
        x0, x1 = max(int(x) - 12, 0), min(int(x) + 12, w - 1)
        y0, y1 = max(int(y) - 12, 0), min(int(y) + 12, h - 1)
        xx = np.arange(x0, x1 + 1) - x
        yy = np.arange(y0, y1 + 1) - y
        img[y0:y1 + 1, x0:x1 + 1] += peak * np.exp(
            -0.5 * (yy[:, None] ** 2 + xx[None, :] ** 2) / (s * s))
    return img


def rms(d):
    return float(np.sqrt(np.mean(np.square(d)))) if len(d) else float("nan")


def main():
    img = fits.getdata(TMP + "u16.fits").astype(np.float64)
    _, truth = star_match.read_list(TMP + "truth.txt", skip_first=False)
    _, ours = star_match.read_list(TMP + "ours.txt")
    _, sep = star_match.read_list(TMP + "sep.txt")
    mo, ms = star_match.match(truth, ours), star_match.match(truth, sep)
    print(f"matched: ours {mo['hit']}/{mo['wanted']} rms {mo['rms']:.4f}; "
          f"sep {ms['hit']}/{ms['wanted']} rms {ms['rms']:.4f}")

    # 1. The rule redone from each matched star's integer position.
    rule = Rule(img)
    fi = mo["found_index"]
    redo = np.array([rule.recentre(int(ours[k, 2]), int(ours[k, 3])) for k in fi])
    diff = np.hypot(redo[:, 0] - ours[fi, 0], redo[:, 1] - ours[fi, 1])
    print(f"\n1. numpy rule vs program on {len(fi)} stars: max |d| {diff.max():.5f} px, "
          f"{int((diff > 1e-3).sum())} differ by more than 0.001 px")

    # 2. Same truth stars for both.
    to = dict(zip(mo["truth_index"], mo["dist"]))
    ts = dict(zip(ms["truth_index"], ms["dist"]))
    common = sorted(set(to) & set(ts))
    do = np.array([to[i] for i in common])
    ds = np.array([ts[i] for i in common])
    print(f"\n2. same {len(common)} truth stars: ours {rms(do):.4f}, sep {rms(ds):.4f}")
    sn = truth[common, 2]
    print("   S/N bin        n   ours    sep")
    for lo, hi in ((10, 30), (30, 100), (100, 300), (300, 1000), (1000, 1e9)):
        sel = (sn > lo) & (sn <= hi)
        print(f"   {lo:>5}-{hi if hi < 1e9 else 'inf':<6} {int(sel.sum()):5d} "
              f"{rms(do[sel]):.4f} {rms(ds[sel]):.4f}")

    # 3. Without close pairs.
    tx, ty = truth[:, 0], truth[:, 1]
    crowded = np.array([np.sum(np.hypot(tx - tx[i], ty - ty[i]) < 6) > 1 for i in common])
    print(f"\n3. without the {int(crowded.sum())} stars with a neighbour within 6 px: "
          f"ours {rms(do[~crowded]):.4f}, sep {rms(ds[~crowded]):.4f}")
    shared = len(fi) - len(set(fi.tolist()))
    print(f"   truth stars sharing one found star with another: ours {shared}, "
          f"sep {len(ms['found_index']) - len(set(ms['found_index'].tolist()))}")

    # 4. The rule without noise, from the same starting pixels.
    clean = Rule(render(truth, img.shape))
    start = [(int(ours[k, 2]), int(ours[k, 3])) for k in fi]
    ti = mo["truth_index"]
    bias = np.array([clean.recentre(x, y) for x, y in start])
    db = np.hypot(bias[:, 0] - tx[ti], bias[:, 1] - ty[ti])
    print(f"\n4. the rule on the noise-free field: rms {rms(db):.4f} px "
          f"(noisy field: {rms(mo['dist']):.4f})")
    # The bias grows with the distance of the truth from the integer centre the disc is
    # drawn around.
    off = np.hypot(tx[ti] - np.rint(bias[:, 0]), ty[ti] - np.rint(bias[:, 1]))
    for lo, hi in ((0, 0.2), (0.2, 0.4), (0.4, 0.8)):
        sel = (off >= lo) & (off < hi)
        print(f"   truth {lo:.1f}-{hi:.1f} px from the disc centre: n {int(sel.sum()):4d} "
              f"noise-free rms {rms(db[sel]):.4f}, noisy rms {rms(mo['dist'][sel]):.4f}")
    # Reported offset from the disc centre against the true one (least squares through 0):
    # 1 would be unbiased; below 1 the window pulls the centroid towards its centre.
    for axis, t in ((0, tx[ti]), (1, ty[ti])):
        c = np.rint(bias[:, axis])
        slope = np.sum((bias[:, axis] - c) * (t - c)) / np.sum((t - c) ** 2)
        print(f"   {'xy'[axis]}: the noise-free centroid reports {slope:.3f} of the true "
              f"offset from the disc centre")
    it = np.array([clean.recentre(x, y, iterate_disc=3) for x, y in start])
    di = np.hypot(it[:, 0] - tx[ti], it[:, 1] - ty[ti])
    itn = np.array([rule.recentre(x, y, iterate_disc=3) for x, y in start])
    dn = np.hypot(itn[:, 0] - tx[ti], itn[:, 1] - ty[ti])
    print(f"   for comparison, the disc recentred on its own result 3 times: noise-free "
          f"{rms(di):.4f}, noisy {rms(dn):.4f}")

    # 5. Asking for 3000 and for 6000.
    _, ours2 = star_match.read_list(TMP + "ours2x.txt")
    m2 = star_match.match(truth, ours2)
    only2 = sorted(set(m2["truth_index"].tolist()) - set(mo["truth_index"].tolist()))
    rank = {t: k for t, k in zip(m2["truth_index"].tolist(), m2["found_index"].tolist())}
    ranks = np.array([rank[t] for t in only2])
    print(f"\n5. recall asking 3000: {mo['recall']:.4f}, asking 6000: {m2['recall']:.4f}")
    if len(ranks):
        print(f"   {len(only2)} stars recalled only when asking 6000; their rank in that "
              f"brightest-first list: {int((ranks < 3000).sum())} within the first 3000, "
              f"median S/N {np.median(truth[only2, 2]):.0f}")
    for name, lst in (("3000", ours), ("6000", ours2)):
        idx, dist = star_match.nearest(lst[:, 0], lst[:, 1], tx, ty)
        print(f"   asking {name}: {len(lst)} found, {int((dist > star_match.RADIUS).sum())} "
              f"with no truth star within {star_match.RADIUS} px")


if __name__ == "__main__":
    main()

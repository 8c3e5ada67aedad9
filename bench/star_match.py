"""Scores a found star list against the truth list of the benchmark field.

One rule for every finder in the table: a truth star with S/N above 10 is recalled when the
nearest found position lies within 1.5 px; the centroid RMS is taken over those nearest
distances. All positions are 0-based pixel centres.
"""
import numpy as np

RADIUS = 1.5
SN_MIN = 10.0


def read_list(path, skip_first=True):
    """Rows of numbers from a list file: the peers' files start with their time in seconds
    (skip_first); '#' lines are comments. Returns (first line as float or None, 2-D array)."""
    first = None
    rows = []
    with open(path) as f:
        for i, line in enumerate(f):
            if skip_first and i == 0:
                first = float(line.split()[0])
                continue
            if line.startswith("#") or not line.strip():
                continue
            rows.append([float(v) for v in line.split()])
    width = max((len(r) for r in rows), default=2)
    arr = np.full((len(rows), width), np.nan)
    for i, r in enumerate(rows):
        arr[i, : len(r)] = r
    return first, arr


def nearest(tx, ty, fx, fy):
    """Index of and distance to the nearest found star for every truth star (-1, inf when
    nothing was found)."""
    n = len(tx)
    idx = np.full(n, -1, np.int64)
    dist = np.full(n, np.inf)
    if len(fx) == 0:
        return idx, dist
    order = np.argsort(fx)
    sx, sy = fx[order], fy[order]
    # Only found stars within RADIUS in x can match: a window in the x-sorted list.
    lo = np.searchsorted(sx, tx - RADIUS, "left")
    hi = np.searchsorted(sx, tx + RADIUS, "right")
    for i in range(n):
        if hi[i] <= lo[i]:
            continue
        d = np.hypot(sx[lo[i]:hi[i]] - tx[i], sy[lo[i]:hi[i]] - ty[i])
        k = int(np.argmin(d))
        idx[i] = order[lo[i] + k]
        dist[i] = d[k]
    return idx, dist


def match(truth, found):
    """truth: array with columns x, y, S/N; found: array with columns x, y (more ignored).
    Returns dict(recall, rms, wanted, hit, truth_index, found_index, dist) over the truth
    stars with S/N above SN_MIN; the index arrays list the recalled pairs."""
    bright = np.nonzero(truth[:, 2] > SN_MIN)[0]
    idx, dist = nearest(truth[bright, 0], truth[bright, 1], found[:, 0], found[:, 1])
    ok = dist <= RADIUS
    hit = int(ok.sum())
    return {
        "wanted": len(bright),
        "hit": hit,
        "recall": hit / len(bright) if len(bright) else 0.0,
        "rms": float(np.sqrt(np.mean(dist[ok] ** 2))) if hit else 0.0,
        "truth_index": bright[ok],
        "found_index": idx[ok],
        "dist": dist[ok],
    }
